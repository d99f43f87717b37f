#pragma once
// The ext2/ext3/ext4 parser: the superblock search, the group descriptors, the naming walk
// over every folder's directory blocks (ExtNamingWalk), one ExtInodeEntry per name of an
// inode (each of a file's hard links) with its inode read once in table order, the synthetic "ROOT" record that the root
// folder's entries hang from, the child lists, the first level of the tree, the list's
// texts and each file's data as a stream (ExtDataStream). Deleted files are not looked for:
// an inode is shown only when a live directory entry names it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "filesystems/EntryIdentity.h"
#include "filesystems/FolderTree.h"
#include "filesystems/VolumeParser.h"
#include "filesystems/ext/ExtInode.h"
#include "filesystems/ext/ExtInodeEntry.h"
#include "filesystems/ext/ExtNamingWalk.h"
#include "filesystems/ext/ExtVolume.h"

namespace quenlow::fs {

inline constexpr const char* kExt2Text = "ext 2 file System";
inline constexpr const char* kExt3Text = "ext 3 file System";
inline constexpr const char* kExt4Text = "ext 4 file System";
inline constexpr int32_t kExtRootKey = 2;

class ext2Class : public VolumeParser, public EntryIdentitySource {
public:
    explicit ext2Class(const ParserSetup& setup);
    ~ext2Class() override;

    ParseOutcome parse(WorkControl& control, Feedback& feedback, Mode mode) override;

    bool setName(EntryRef, const std::string&) override { return false; }
    EntryTexts entryTexts(EntryRef entry) override;
    EntryTimes times(EntryRef entry) override;
    EntryIdentity identity(EntryRef entry) const override;
    Result<EntryData> openData(EntryRef entry, Feedback& feedback) override;

    // The records in key order, row for row with the entry table (their names are in the
    // rows); an entry's reference is its index + 1.
    const std::vector<ExtInodeEntry>& entries() const { return entries_; }
    const ExtInodeEntry* entry(EntryRef ref) const;
    const ExtVolume& volume() const { return volume_; }
    // The entry under `key`, the first of a file's names (the "ROOT" record is under
    // kExtRootKey).
    EntryRef refOfKey(int32_t key) const;

    // The permission text of a mode: "-OE -OW -OR -GE -GW -GR -UE -UW -UR" markers, run
    // together, for the bits set.
    static std::string permissionText(uint16_t mode);

private:
    void buildTable(std::vector<ExtNamed> named, Feedback& feedback);
    void link(Feedback& feedback);
    void fillTree(Feedback& feedback);

    ParserSetup setup_;
    ExtVolume volume_;
    std::vector<ExtInodeEntry> entries_;
    TreeItem rootItem_ = kNoItem;
    VolumeHealth health_;
    // Weighs one named inode for the signs of a volume read wrongly.
    void weigh(const ExtInode& inode, const ExtNamed& named);
};

}  // namespace quenlow::fs
