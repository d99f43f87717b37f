#pragma once
// The Btrfs parser: the volume (superblock, chunks), the root tree's file trees, and one
// walk per file tree from its first folder through the directory index items (each
// folder's names in the order Btrfs indexes them), a subvolume or snapshot shown as a
// folder where its parent names it. One BtrfsEntry per name, row for row with the entry
// table; a file's data is read from its extent items when it is opened (BtrfsDataStream).
// Deleted files are not looked for.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "filesystems/VolumeParser.h"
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
    // subvolumes it names go to `pending`.
    void readTree(uint64_t tree, RowIndex row, std::vector<Folder>& pending, WorkControl& control);
    void account(const BtrfsVolume::WalkReport& report);
    RowIndex addRow(EntryRow row, BtrfsEntry e);

    ParserSetup setup_;
    BtrfsVolume volume_;
    std::map<uint64_t, BtrfsRootItem> roots_;  // file trees by id
    std::vector<BtrfsEntry> entries_;
    TreeItem rootItem_ = kNoItem;
    VolumeHealth health_;
};

}  // namespace quenlow::fs
