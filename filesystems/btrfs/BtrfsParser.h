#pragma once
// The Btrfs parser: the volume (superblock, chunks), the root tree's file trees, and one
// walk per file tree from its first folder through the directory index items (each
// folder's names in the order Btrfs indexes them), a subvolume or snapshot shown as a
// folder where its parent names it. One BtrfsEntry per name, row for row with the entry
// table; a file's data is read from its extent items when it is opened (BtrfsDataStream).
// Deep mode also reads every tree block the metadata chunks still hold: inodes that no
// current tree has are listed as deleted under the folder their older name item gives (when
// that folder still exists or was found deleted too), else under ORPHAN_ENTRY.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "filesystems/VolumeParser.h"
#include "filesystems/btrfs/BtrfsDataStream.h"
#include "filesystems/btrfs/BtrfsRootItem.h"
#include "filesystems/btrfs/BtrfsVolume.h"

namespace quenlow::fs {

struct BtrfsEntry {
    uint64_t tree = 0;   // the file tree (subvolume) that holds the inode
    uint64_t inode = 0;
    uint32_t mode = 0;
    uint64_t size = 0;
    uint64_t flags = 0;  // the inode's flags
    platform::UnixTime accessed, changed, modified, created;
    bool synthetic = false;  // the "ROOT" record
    bool hasInode = false;
    uint32_t old = UINT32_MAX;  // a deleted file found in deep mode: its extents' place in the parser's list

    bool isFolder() const { return (mode & 0xF000) == 0x4000; }
    // Regular files and symbolic links are saved; devices, pipes and sockets are not.
    bool isFile() const { return (mode & 0xF000) == 0x8000 || (mode & 0xF000) == 0xA000; }
};

class BtrfsParser : public VolumeParser {
public:
    explicit BtrfsParser(const ParserSetup& setup);

    ParseOutcome parse(WorkControl& control, Feedback& feedback, Mode mode) override;

    bool setName(EntryRef, const std::string&) override { return false; }
    EntryTexts entryTexts(EntryRef entry) override;
    EntryTimes times(EntryRef entry) override;
    Result<EntryData> openData(EntryRef entry, Feedback& feedback) override;

    const BtrfsEntry* entry(EntryRef ref) const;
    const BtrfsVolume& volume() const { return volume_; }

private:
    struct Folder {
        uint64_t tree, inode;
        RowIndex row;
    };
    // Reads one file tree and adds the rows below its first folder (whose row is `row`);
    // subvolumes it names go to `pending`. The first file tree, when a block of it cannot be
    // read, is read through the backup roots if one of them gives it whole.
    void readTree(uint64_t tree, RowIndex row, std::vector<Folder>& pending, WorkControl& control,
                  Feedback& feedback);
    void account(const BtrfsVolume::WalkReport& report);
    // Deep mode: the deleted files and folders of older tree blocks, below `rootRow`.
    void findDeleted(RowIndex rootRow, WorkControl& control, Feedback& feedback);
    RowIndex addRow(EntryRow row, BtrfsEntry e);

    ParserSetup setup_;
    BtrfsVolume volume_;
    std::map<uint64_t, BtrfsRootItem> roots_;  // file trees by id
    std::vector<BtrfsEntry> entries_;
    TreeItem rootItem_ = kNoItem;
    VolumeHealth health_;
    // Deep mode: the inodes of each file tree (ascending), the rows of their folders, and
    // the extents of the deleted files found.
    bool deep_ = false;
    std::map<uint64_t, std::vector<uint64_t>> live_;
    std::map<std::pair<uint64_t, uint64_t>, RowIndex> folderRows_;
    std::vector<std::vector<BtrfsExtentRecord>> oldExtents_;
    uint64_t failedBlocks_ = 0, loops_ = 0, firstFailed_ = 0;  // for the messages at the end
};

}  // namespace quenlow::fs
