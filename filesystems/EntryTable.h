#pragma once
// The entries one parse found, in the form every parser hands them over: one row per file
// or folder (live or deleted) and per made-up folder, with its folder, name, kind, state
// and size. The table links the folders' child lists in the file system's own order, keeps
// an entry out of the folders below it and holds the first level.
// A parser keeps what only it reads (times, attribute bits, where the data lies) in its
// own records, row for row, and finds them through the rows' references.

#include <cstdint>
#include <string>
#include <vector>


namespace quenlow::fs {

// A parser's reference to one of its entries (a pointer or a key); 0 means none.
using EntryRef = uint64_t;
inline constexpr EntryRef kNoEntry = 0;

using RowIndex = uint32_t;
inline constexpr RowIndex kNoRow = UINT32_MAX;

// Folders are walked and saved as folders, files as files; other entries (volume labels,
// devices, the made-up first record of a walk) are listed but neither shown at the first
// level nor saved.
enum class EntryKind : uint8_t { File, Folder, Other };

struct EntryRow {
    std::string name;            // UTF-8; empty: none
    RowIndex parent = kNoRow;    // the row of the folder that holds it
    EntryKind kind = EntryKind::File;
    bool deleted = false;        // shown in red
    uint64_t size = 0;           // the byte count of the Size column
    RowIndex firstChild = kNoRow;
    RowIndex nextSibling = kNoRow;
};

// How each file system orders a folder's children and which parents it trusts.
struct SiblingOrder {
    bool pushAtHead = false;     // each row goes to its list's head: reverse table order
    bool parentsFirst = false;   // a parent row after its child is taken for none
    RowIndex newestFirst = kNoRow;  // a folder whose list alone is in reverse table order
};

class EntryTable {
public:
    RowIndex add(EntryRow row) {
        rows_.push_back(std::move(row));
        return static_cast<RowIndex>(rows_.size() - 1);
    }
    size_t size() const { return rows_.size(); }
    bool empty() const { return rows_.empty(); }
    void clear();
    EntryRow& operator[](RowIndex i) { return rows_[i]; }
    const EntryRow& operator[](RowIndex i) const { return rows_[i]; }

    // A row's reference is its index + 1, so that no row has reference 0.
    static EntryRef refOf(RowIndex row) { return static_cast<EntryRef>(row) + 1; }
    // Or the table is keyed by numbers of the file system's own (HFS+ catalog IDs), one per
    // row, ascending and none 0: the references are then those numbers.
    void keyRows(std::vector<EntryRef> keys) { keys_ = std::move(keys); }
    EntryRef refAt(RowIndex row) const { return keys_.empty() ? refOf(row) : keys_[row]; }
    // The row of a reference; kNoRow for none.
    RowIndex rowAt(EntryRef ref) const;
    const EntryRow* row(EntryRef ref) const {
        const RowIndex i = rowAt(ref);
        return i == kNoRow ? nullptr : &rows_[i];
    }
    EntryRow* row(EntryRef ref) {
        const RowIndex i = rowAt(ref);
        return i == kNoRow ? nullptr : &rows_[i];
    }

    // Puts `row` into `folder` unless the folder is the row itself or lies below it; false
    // when it would make a loop.
    bool moveUnder(RowIndex row, RowIndex folder);
    // Takes the parent from every row whose chain of parents comes back to it, so that no
    // folder lies below itself; rows hanging below such a loop keep theirs.
    void leaveLoopsOut();
    // Links every row into its parent's list, in table order. Rows whose parent is
    // themselves or no row of the table stay out of every list.
    void link(SiblingOrder order);
    // Walks the lists from `starts` (in turn, each folder's list before those of the folders
    // it holds) and ends a list where it would reach a row a second time, so that every
    // row is reached at most once.
    void cutRevisits(const std::vector<RowIndex>& starts);

    EntryRef firstChild(EntryRef folder) const;
    EntryRef nextSibling(EntryRef entry) const;

    // The first level: the files and folders of `folder`'s list, then `also` (a made-up
    // folder shown beside them) unless it is already among them.
    void showChildrenOf(RowIndex folder, RowIndex also = kNoRow);
    // The first level chosen by the file system's own rule: these rows, in this order.
    void showRows(const std::vector<RowIndex>& rows);
    const std::vector<EntryRef>& firstLevel() const { return firstLevel_; }

private:
    std::vector<EntryRow> rows_;
    std::vector<EntryRef> firstLevel_;
    std::vector<EntryRef> keys_;  // empty: references are rows + 1
};

}  // namespace quenlow::fs
