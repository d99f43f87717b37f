/*
 * Keeps the rows of a parse and shapes them into a tree. Parents may be repaired with moveUnder()
 * and leaveLoopsOut(); link() then builds each folder's firstChild/nextSibling list, and
 * cutRevisits() trims lists so a walk reaches each row once. link() must run before cutRevisits(),
 * showChildrenOf() and firstChild()/nextSibling(), which walk its lists. References are row + 1,
 * or the keys once keyRows() is called.
 */
#include "filesystems/EntryTable.h"

#include <algorithm>

namespace quenlow::fs {

void EntryTable::clear() {
    rows_.clear();
    firstLevel_.clear();
    keys_.clear();
}

RowIndex EntryTable::rowAt(EntryRef ref) const {
    // Without keys, reference 5 is row 4; 0 or a reference past the rows gives kNoRow.
    if (keys_.empty()) return ref == kNoEntry || ref > rows_.size() ? kNoRow : static_cast<RowIndex>(ref - 1);
    // The keys must be ascending for this binary search.
    auto it = std::lower_bound(keys_.begin(), keys_.end(), ref);
    return it == keys_.end() || *it != ref || ref == kNoEntry ? kNoRow : static_cast<RowIndex>(it - keys_.begin());
}

bool EntryTable::moveUnder(RowIndex row, RowIndex folder) {
    if (row >= rows_.size() || folder >= rows_.size()) return false;
    RowIndex n = folder;
    // At most size + 1 steps, so a loop above the folder that leaves out the row cannot hold the
    // walk; it also stops at a row whose parent is itself or none.
    for (size_t steps = 0; steps <= rows_.size(); ++steps) {
        if (n == row) return false;
        if (n >= rows_.size()) break;
        RowIndex up = rows_[n].parent;
        if (up == n) break;
        n = up;
    }
    rows_[row].parent = folder;
    return true;
}

void EntryTable::leaveLoopsOut() {
    // Each walk up from an unseen row marks its path; a walk that meets its own path found
    // a loop, and only the rows of that loop lose their parent.
    enum : uint8_t { kUnseen, kOnPath, kDone, kInLoop };
    std::vector<uint8_t> state(rows_.size(), kUnseen);
    std::vector<RowIndex> path;
    // Rows 0→1, 1→2, 2→1: the walk from 0 meets row 1 on its path, so rows 1 and 2 lose their
    // parents and row 0 keeps its own. A row that is its own parent is a loop of one. Each row
    // joins one path only, so the work is linear.
    for (RowIndex start = 0; start < rows_.size(); ++start) {
        path.clear();
        RowIndex i = start;
        while (i < rows_.size() && state[i] == kUnseen) {
            state[i] = kOnPath;
            path.push_back(i);
            i = rows_[i].parent;
        }
        const bool loop = i < rows_.size() && state[i] == kOnPath;
        // Marked done before the loop, so a later walk reaching these rows stops without taking it
        // for a loop.
        for (RowIndex k : path) state[k] = kDone;
        if (loop)
            for (auto it = std::find(path.begin(), path.end(), i); it != path.end(); ++it) state[*it] = kInLoop;
    }
    for (RowIndex i = 0; i < rows_.size(); ++i)
        if (state[i] == kInLoop) rows_[i].parent = kNoRow;
}

void EntryTable::link(SiblingOrder order) {
    for (EntryRow& r : rows_) r.firstChild = r.nextSibling = kNoRow;
    // Appending keeps each list's last row, so that linking stays linear.
    std::vector<RowIndex> last(order.pushAtHead ? 0 : rows_.size(), kNoRow);
    for (RowIndex i = 0; i < rows_.size(); ++i) {
        const RowIndex p = rows_[i].parent;
        // With parentsFirst, a child listed before its parent stays out of every list.
        if (p >= rows_.size() || p == i || (order.parentsFirst && p > i)) continue;
        // Children at rows 1, 3 and 5 of folder 0 link as 1, 3, 5 when appended and 5, 3, 1 when
        // pushed at the head.
        if (order.pushAtHead || p == order.newestFirst) {
            rows_[i].nextSibling = rows_[p].firstChild;
            rows_[p].firstChild = i;
            continue;
        }
        if (last[p] == kNoRow)
            rows_[p].firstChild = i;
        else
            rows_[last[p]].nextSibling = i;
        last[p] = i;
    }
}

void EntryTable::cutRevisits(const std::vector<RowIndex>& starts) {
    std::vector<bool> seen(rows_.size(), false);
    std::vector<RowIndex> folders;
    for (RowIndex s : starts) {
        if (s >= rows_.size() || seen[s]) continue;  // a start reached from one before it
        seen[s] = true;
        folders.assign(1, s);
        for (size_t k = 0; k < folders.size(); ++k) {
            RowIndex* link = &rows_[folders[k]].firstChild;
            while (*link < rows_.size()) {
                const RowIndex c = *link;
                // Ending the list at the revisited row also leaves out every row after it in this
                // list.
                if (seen[c]) {
                    *link = kNoRow;
                    break;
                }
                seen[c] = true;
                // Only folders with children are walked further; seen is shared by all starts, so
                // a later start never reaches a row an earlier one did.
                if (rows_[c].kind == EntryKind::Folder && rows_[c].firstChild < rows_.size()) folders.push_back(c);
                link = &rows_[c].nextSibling;
            }
        }
    }
}

EntryRef EntryTable::firstChild(EntryRef folder) const {
    const EntryRow* r = row(folder);
    // An unknown reference or an empty list gives kNoEntry.
    return r == nullptr || r->firstChild >= rows_.size() ? kNoEntry : refAt(r->firstChild);
}

EntryRef EntryTable::nextSibling(EntryRef entry) const {
    const EntryRow* r = row(entry);
    return r == nullptr || r->nextSibling >= rows_.size() ? kNoEntry : refAt(r->nextSibling);
}

void EntryTable::showChildrenOf(RowIndex folder, RowIndex also) {
    firstLevel_.clear();
    bool alsoShown = false;
    if (folder < rows_.size()) {
        for (RowIndex c = rows_[folder].firstChild; c < rows_.size(); c = rows_[c].nextSibling) {
            // Other entries are never shown at the first level.
            if (rows_[c].kind == EntryKind::Other) continue;
            firstLevel_.push_back(refAt(c));
            alsoShown = alsoShown || c == also;
        }
    }
    if (!alsoShown && also < rows_.size()) firstLevel_.push_back(refAt(also));
}

void EntryTable::showRows(const std::vector<RowIndex>& rows) {
    firstLevel_.clear();
    for (RowIndex r : rows)
        if (r < rows_.size()) firstLevel_.push_back(refAt(r));
}

}  // namespace quenlow::fs
