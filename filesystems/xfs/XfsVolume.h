#pragma once
// An XFS volume's geometry as the walks use it: the superblock (the primary, or a group's
// copy when the primary is damaged), where a file-system block and an inode lie, the inode
// chunks the groups' inode B+trees list, and a fork's block map. Every walk is bounded: block
// numbers inside their group, tree levels falling by one, no block visited twice.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "disk/VolumeView.h"
#include "disk/WorkControl.h"
#include "filesystems/VolumeHealth.h"
#include "filesystems/xfs/XfsExtent.h"
#include "filesystems/xfs/XfsInode.h"
#include "filesystems/xfs/XfsInodeChunk.h"
#include "filesystems/xfs/XfsSuperblock.h"

namespace quenlow::fs {

// A fork's extents in logical order, and what of the map could not be read.
struct XfsMapping {
    std::vector<XfsExtent> extents;
    bool complete = true;
    std::string problem;  // the first fault met, in words
};

// An inode chunk of one group as its record gives it.
struct XfsGroupChunk {
    uint32_t group = 0;
    XfsInodeChunk chunk;
};

class XfsVolume {
public:
    explicit XfsVolume(disk::VolumeView view) : view_(view) {}

    // Reads the primary superblock; when it is not sound or fails its CRC, the first group's
    // copy that is: found from the primary's group size and block size when those are still
    // readable, else where group 1 lies when the volume holds 2 to 64 groups of equal size,
    // else by a search of the volume's first GiB at sector steps. False when none is found
    // (or the search was stopped). `note` says which copy was read when it was not the primary.
    bool findSuperblock(int64_t volumeBytes, WorkControl& control, std::string& note);

    const XfsSuperblock& superblock() const { return super_; }
    const disk::VolumeView& view() const { return view_; }
    uint32_t blockSize() const { return super_.blockSize; }

    // The volume offset of file-system block `block` (group number above the group's
    // bits), or -1 when it lies outside its group or the groups.
    int64_t blockOffset(uint64_t block) const;
    // How many of `count` blocks from `block` lie inside its group (0 when it does not).
    uint64_t blocksInGroup(uint64_t block, uint64_t count) const;
    // The volume offset of inode `number`, or -1 when it lies outside the groups.
    int64_t inodeOffset(uint64_t number) const;
    uint64_t inodeNumber(uint32_t group, uint32_t groupInode) const;
    // Reads inode `number` whole (through the block that holds it); nothing when it lies
    // outside the groups or could not be read.
    std::optional<std::vector<uint8_t>> readInode(uint64_t number) const;

    // The chunks of every group's inode B+tree in key order; groups whose header or tree
    // cannot be trusted are accounted in `health`, named in `faults` and passed over.
    std::vector<XfsGroupChunk> inodeChunks(WorkControl& control, VolumeHealth& health,
                                           std::vector<std::string>& faults) const;

    // The data fork's extents of an inode in extents or B-tree format.
    XfsMapping mapDataFork(std::span<const uint8_t> inodeBytes, const XfsInode& inode) const;

    // Reads `bytes` at volume offset `offset` (sector aligned).
    disk::VolumeView::ReadReport read(int64_t offset, uint8_t* out, size_t bytes) const {
        return view_.read(offset, out, bytes);
    }

private:
    bool adopt(const XfsSuperblock& s, std::span<const uint8_t> sector);
    void walkInodeTree(uint32_t group, uint32_t root, uint32_t levels, std::vector<XfsGroupChunk>& out,
                       VolumeHealth& health, std::vector<std::string>& faults) const;
    // A copy of the superblock at a sector of [from, to) that lies at a whole multiple of its
    // own group size.
    bool searchCopies(int64_t from, int64_t to, WorkControl& control, uint64_t& group);
    bool mapNode(uint64_t block, unsigned level, XfsMapping& map, std::unordered_set<uint64_t>& seen) const;

    disk::VolumeView view_;
    XfsSuperblock super_;
};

}  // namespace quenlow::fs
