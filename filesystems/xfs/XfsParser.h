#pragma once
// The XFS parser (version 4 and 5 volumes): the superblock (a group's copy when the primary
// is damaged), the inodes in use as the groups' inode B+trees list them, read chunk by chunk,
// and the naming walk from the root folder through every directory form. One row per name;
// devices, pipes and sockets are listed but not saved; symbolic links are saved as files
// holding their target. Deep mode adds the inodes no folder names: those in use, and the
// deleted ones a search of the groups for inode chunks finds, under the names their folders
// still hold in unused space where those are left, else in ORPHAN_ENTRY.

#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "filesystems/VolumeParser.h"
#include "filesystems/xfs/XfsDirectory.h"
#include "filesystems/xfs/XfsInode.h"
#include "filesystems/xfs/XfsVolume.h"

namespace quenlow::fs {

class XfsParser : public VolumeParser {
public:
    explicit XfsParser(const ParserSetup& setup);

    ParseOutcome parse(WorkControl& control, Feedback& feedback, Mode mode) override;

    bool setName(EntryRef, const std::string&) override { return false; }
    EntryTexts entryTexts(EntryRef entry) override;
    EntryTimes times(EntryRef entry) override;
    Result<EntryData> openData(EntryRef entry, Feedback& feedback) override;

    // The rows of the listing: references run from 1 to this.
    size_t entryCount() const { return entryTable_.size(); }
    // An entry's inode number (0 for the made-up "ROOT" row and unknown references).
    uint64_t inodeOf(EntryRef entry) const;
    const XfsVolume& volume() const { return volume_; }

private:
    // What the listing keeps of each inode named, row for row with the entry table.
    struct Record {
        uint64_t inode = 0;
        uint16_t mode = 0;
        platform::UnixTime accessed, modified, changed, created;
        bool hasCreated = false;
        bool wiped = false;  // freed: its type is gone, its data fork is read as a file's
    };
    // An inode in use, read once from its chunk (a folder keeps its bytes for its entries).
    struct Known {
        uint64_t number = 0;
        XfsInode inode;
        std::vector<uint8_t> bytes;
        // Found by the chunk search, not in use by the inode B+trees (until a folder names it:
        // a group whose inode header failed lists none in use).
        mutable bool free = false;
        bool wiped = false;  // free and its type cleared (XFS clears it when the inode is freed)
        // The walk's marks: a name was given to it; (a folder) its entries were read.
        mutable bool named = false, walked = false;
    };

    void readChunks(const std::vector<XfsGroupChunk>& chunks, WorkControl& control, Feedback& feedback);
    // Keeps one inode of a chunk when it is sound.
    void keep(uint64_t number, std::span<const uint8_t> bytes);
    // Deep mode: the inodes of every block in the groups that holds inodes only, those the
    // trees do not list in use kept as free ones.
    void scanChunks(WorkControl& control, Feedback& feedback);
    void keepFree(uint64_t number, std::span<const uint8_t> bytes);
    const Known* listed(uint64_t number) const;
    const Known* known(uint64_t number);
    // The folder's entries; with `freed`, the names its blocks still hold of removed entries.
    std::vector<XfsDirEntry> listFolder(const Known& folder, std::vector<XfsDirEntry>* freed);
    void walk(WorkControl& control, Feedback& feedback, bool orphans);
    // Walks the folders of `queue` and every folder below them, adding a row per name.
    void descend(std::vector<std::pair<const Known*, RowIndex>> queue, WorkControl& control);
    // A row and its record; `k` null: a made-up folder.
    RowIndex addRow(std::string name, RowIndex parent, const Known* k);
    void fault(std::string text);

    ParserSetup setup_;
    XfsVolume volume_;
    std::vector<Record> records_;
    std::vector<Known> known_;   // sorted by number
    std::deque<Known> strays_;   // named inodes the trees did not list, read on their own
    std::vector<std::string> faults_;
    uint64_t faultCount_ = 0;
    TreeItem rootItem_ = kNoItem;
    bool deep_ = false;
    VolumeHealth health_;
};

}  // namespace quenlow::fs
