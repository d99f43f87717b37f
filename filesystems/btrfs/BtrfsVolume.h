#pragma once
// A Btrfs volume as the walks use it: the newest sound superblock copy, the chunk map
// (system chunk array, then the chunk tree), reads of logical addresses through it, tree
// blocks read and checked (checksum, address, file-system id, level; the other copy of DUP
// or mirrored metadata when one fails) and bounded walks over a key range of a tree.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "disk/VolumeView.h"
#include "disk/WorkControl.h"
#include "filesystems/btrfs/BtrfsChunk.h"
#include "filesystems/btrfs/BtrfsNode.h"
#include "filesystems/btrfs/BtrfsSuperblock.h"

namespace quenlow::fs {

class BtrfsVolume {
public:
    explicit BtrfsVolume(disk::VolumeView view) : view_(view) {}

    // Reads the superblock copies that lie within `volumeBytes` and takes the newest
    // usable one, then maps the chunks. False (with `error`) when no copy is usable or
    // the chunk tree cannot be read.
    bool open(int64_t volumeBytes, std::string& error);

    const BtrfsSuperblock& superblock() const { return super_; }
    uint64_t superblockOffset() const { return superOffset_; }
    const BtrfsChunkMap& chunks() const { return chunks_; }
    uint32_t sectorSize() const { return super_.sectorSize; }
    const disk::VolumeView& view() const { return view_; }

    // The byte offset on this volume of logical byte `logical` (its first copy), and in
    // `run` how many bytes follow contiguously; -1 when it is not mapped here.
    int64_t physical(uint64_t logical, uint64_t& run) const;
    // Reads `length` logical bytes, each piece from the first of its copies that reads;
    // the report's ranges are relative to `out` (unmapped bytes count as failed).
    disk::ReadReport readLogical(uint64_t logical, uint8_t* out, size_t length) const;

    struct Block {
        std::shared_ptr<const uint8_t[]> slab;  // holds this block and maybe its neighbours
        size_t at = 0;                          // where in the slab it starts
        BtrfsNode node;
        std::span<const uint8_t> bytes() const { return {slab.get() + at, node.size}; }
    };
    // The tree block at `logical`, checked against its own checksum and address, the
    // volume's id, `level` (-1: any level up to the deepest) and, when not 0, the
    // generation its parent's pointer gives; null when no copy holds.
    std::shared_ptr<const Block> readBlock(uint64_t logical, int level, uint64_t generation = 0) const;

    // What a walk met: blocks read, and those that could not be read or did not check
    // (their logical addresses), and branches cut for pointing back into the walk.
    struct WalkReport {
        uint64_t blocks = 0;
        std::vector<uint64_t> failed;
        uint64_t loops = 0;
        bool stopped = false;
    };
    // Called for each leaf item with a key in [from, to], in key order, with the item's
    // bytes; returning false ends the walk.
    using Visit = std::function<bool(const BtrfsKey& key, std::span<const uint8_t> data)>;
    // Walks the tree whose root block is at `root` (of `level`) over [from, to]. Each block
    // is read once per walk; a child whose keys leave its parent's range is not followed
    // past them. `control` (may be null) is polled between leaves.
    // `generation`, when not 0, is the one the root block must carry.
    WalkReport walk(uint64_t root, uint8_t level, const BtrfsKey& from, const BtrfsKey& to, const Visit& visit,
                    WorkControl* control = nullptr, uint64_t generation = 0) const;

    // The superblock's backup roots that name another root tree than the superblock's own,
    // newest first.
    std::vector<BtrfsBackupRoot> olderRoots() const;
    // What opening the volume had to do about damage, for the user ("the chunk tree was
    // read through ..."); empty when nothing.
    const std::string& openNote() const { return openNote_; }

    // Every tree block the metadata chunks hold that checks (checksum, address, the volume's
    // id, a sound layout), in address order: blocks of older commits as well as the current
    // trees'. Read in joined pieces; `control` (may be null) is polled between them.
    void scanTreeBlocks(const std::function<void(const Block&)>& visit, WorkControl* control) const;

    // Data checksums: the checksum tree (its root block and level, from the root tree).
    void setChecksumTree(uint64_t root, uint8_t level) {
        sumRoot_ = root;
        sumLevel_ = level;
    }
    // Whether data checksums can be verified: a checksum tree, and CRC-32C sums.
    bool verifiesData() const { return sumRoot_ != 0 && super_.checksumType == 0; }
    // (logical address of a sector, its checksum) for the sectors of [logical, logical +
    // length) the checksum tree keeps one for, in address order.
    using SectorSums = std::vector<std::pair<uint64_t, uint32_t>>;
    void findDataSums(uint64_t logical, uint64_t length, SectorSums& out) const;

private:
    bool readChunkTree(std::string& error);
    using Ahead = std::unordered_map<uint64_t, std::shared_ptr<const Block>>;
    // Checks the bytes at `at` of `slab` as the block at `logical`; null when they do not hold.
    std::shared_ptr<const Block> check(std::shared_ptr<const uint8_t[]> slab, size_t at, uint64_t logical, int level,
                                       uint64_t generation) const;
    void remember(uint64_t logical, const std::shared_ptr<const Block>& block) const;
    // Reads the blocks of `children` (logical address, generation: the leaves below one
    // node) whose first copies lie close together on the volume in joined reads, into
    // `ahead` (those that check).
    void readAhead(const std::vector<std::pair<uint64_t, uint64_t>>& logicals, Ahead& ahead) const;

    disk::VolumeView view_;
    BtrfsSuperblock super_;
    uint64_t superOffset_ = 0;
    std::string openNote_;
    BtrfsChunkMap chunks_;
    uint64_t sumRoot_ = 0;
    uint8_t sumLevel_ = 0;
    // Recently read tree blocks (saving reads the same upper nodes for every file).
    mutable std::unordered_map<uint64_t, std::shared_ptr<const Block>> cache_;
};

}  // namespace quenlow::fs
