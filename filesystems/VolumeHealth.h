#pragma once
// What a parse could not trust, as data: the metadata it could not read (which kind of
// structure, how many, which sectors, how many entries they may have held) and the signs
// that the volume as read is not a file system at all (names that do not decode, sizes
// beyond the volume, failed record checks, folders that loop), which is what wrong array
// options give. Parsers fill it; the parse outcome carries it; each front end words it.

#include <cstdint>
#include <string>
#include <vector>

#include "disk/VolumeView.h"

namespace quenlow::fs {

// The kinds of metadata a parser reads.
enum class MetadataKind : uint8_t {
    BootSector,       // a boot sector or superblock
    MftRecords,       // NTFS: records of the Master File Table
    FatSectors,       // FAT, exFAT: sectors of the allocation table
    FolderClusters,   // FAT, exFAT: clusters of a folder
    FolderBlocks,     // ext: blocks of a directory (and their extent or indirect blocks)
    GroupDescriptors, // ext: the group descriptor table
    InodeTables,      // ext: blocks of an inode table
    CatalogNodes,     // HFS+: nodes of the catalog B-tree
    ExtentsNodes,     // HFS+: nodes of the extents-overflow B-tree
    TreeBlocks,       // Btrfs: blocks of its trees (none of whose copies reads and checks)
};

// One kind of structure that could not be read.
struct UnreadableStructures {
    MetadataKind kind = MetadataKind::BootSector;
    uint64_t count = 0;                  // structures (records, sectors, clusters, blocks, nodes)
    std::vector<disk::ByteRange> ranges; // their bytes on the volume that failed, sorted and joined
    uint64_t entriesAtMost = 0;          // entries they may have held (an upper bound)
};

class UnreadableMetadata {
public:
    // `units` structures of `kind` at volume bytes [offset, offset + length) could not be read
    // (wholly or in part); they may have held up to `entries` entries. A range already
    // recorded for the kind is not counted twice (a folder cluster read again after a
    // sub-folder adds nothing).
    void add(MetadataKind kind, uint64_t offset, uint64_t length, uint64_t units, uint64_t entries);
    // Each failed range of a read `report` of the bytes at volume offset `offset`: one
    // structure of `unitBytes` bytes for each unit touched, holding up to `entriesPerUnit`.
    // True when the read failed anywhere.
    bool addFailures(MetadataKind kind, int64_t offset, const disk::VolumeView::ReadReport& report, uint64_t unitBytes,
                     uint64_t entriesPerUnit);

    bool empty() const { return kinds_.empty(); }
    const std::vector<UnreadableStructures>& kinds() const { return kinds_; }
    // Entries that may be missing from the listing, over every kind.
    uint64_t entriesMayBeMissing() const;

private:
    std::vector<UnreadableStructures> kinds_;
};

// Signs that the volume, as read, is not one file system: what wrong array options (stripe,
// layout, member order) give. Counted by the parser over what it walked.
struct VolumeConsistency {
    uint64_t entries = 0;         // entries the signs are weighed against
    uint64_t badNames = 0;        // names that do not decode (not UTF-16, characters a name cannot hold)
    uint64_t oversized = 0;       // sizes beyond the volume
    uint64_t records = 0;         // records checked (MFT records, directory entries, inodes, nodes)
    uint64_t failedRecords = 0;   // of them, failing their own checks (number, checksum, links)
    uint64_t loops = 0;           // folders met again below themselves
    bool rootLost = false;        // the root folder is not where the volume's own header puts it

    // Whether the signs are too many for a damaged volume read with the right options: a
    // quarter of the names or records, a tenth of the sizes, a sixteenth of the entries in
    // loops, or a seventh of the entries in signs of every kind, once there are four signs
    // of a kind; or a root folder that is not there at all.
    bool inconsistent() const;
};

// How a parse went, beside its status.
struct VolumeHealth {
    UnreadableMetadata unreadable;
    VolumeConsistency consistency;
    bool complete() const { return unreadable.empty(); }
};

// The user's words for one kind: "3 MFT records could not be read: sectors 2048-2053,
// 4096-4097 (up to 3 entries may be missing)". At most `maxRanges` ranges are named.
std::string describeUnreadable(const UnreadableStructures& kind, size_t maxRanges = 8);
// The user's words for the signs: "names that do not decode: 40 of 120, ...".
std::string describeSigns(const VolumeConsistency& consistency);

}  // namespace quenlow::fs
