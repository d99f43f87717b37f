#pragma once
// The inode side of an XFS allocation group: its inode header (AGI: the root and height of
// the group's inode B+tree) and the B+tree's records, each a chunk of 64 inodes with the
// ones free and, on volumes with sparse chunks, the parts never allocated (holes).

#include <cstdint>
#include <span>

namespace quenlow::fs {

struct XfsAgInodeHeader {
    static constexpr uint32_t kMagic = 0x58414749;  // "XAGI"
    static constexpr size_t kCrcOffset = 312;
    uint32_t magic = 0;
    uint32_t sequence = 0;  // the group's number
    uint32_t length = 0;    // the group's blocks
    uint32_t root = 0;      // the inode B+tree's root block in the group
    uint32_t levels = 0;
    uint32_t storedCrc = 0;

    static XfsAgInodeHeader parse(std::span<const uint8_t> sector);
    // The magic, the group's number, and on version 5 the CRC over the sector.
    bool valid(std::span<const uint8_t> sector, uint32_t group, bool v5) const;
};

struct XfsInodeChunk {
    static constexpr size_t kBytes = 16;
    static constexpr uint32_t kInodes = 64;
    uint32_t firstInode = 0;  // the group's inode number of the chunk's first
    uint16_t holes = 0;       // sparse chunks: bit i set = inodes 4i..4i+3 were never allocated
    uint64_t freeMask = 0;    // bit i set = inode i is free

    static XfsInodeChunk parse(std::span<const uint8_t> record, bool sparse);
    bool hole(uint32_t i) const { return (holes >> (i / 4)) & 1; }
    bool inUse(uint32_t i) const { return i < kInodes && !hole(i) && !((freeMask >> i) & 1); }
};

}  // namespace quenlow::fs
