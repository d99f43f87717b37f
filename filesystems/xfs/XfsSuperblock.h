#pragma once
// The XFS superblock: the first sector of every allocation group (the primary in group 0,
// a copy at the start of each other group). Big-endian. parse() reads the fields; sound()
// tells a superblock whose geometry can be used; crcValid() checks a version 5 superblock's
// CRC-32C over its sector.

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace quenlow::fs {

struct XfsSuperblock {
    static constexpr uint32_t kMagic = 0x58465342;  // "XFSB"
    static constexpr size_t kCrcOffset = 224;
    static constexpr size_t kMinBytes = 264;  // the fields read

    // Version 5 incompatible features read here.
    static constexpr uint32_t kIncompatFileType = 1u << 0;
    static constexpr uint32_t kIncompatSparseInodes = 1u << 1;
    static constexpr uint32_t kIncompatMetaUuid = 1u << 2;
    static constexpr uint32_t kIncompatBigTime = 1u << 3;
    static constexpr uint32_t kIncompatLargeExtentCounts = 1u << 5;
    // Version 4: file types in directory entries (features2).
    static constexpr uint32_t kFeatures2FileType = 0x200;

    uint32_t magic = 0;
    uint32_t blockSize = 0;
    uint64_t dataBlocks = 0;
    uint64_t rootInode = 0;
    uint64_t metadataInodes[5] = {};  // real-time bitmap and summary, user, group and project quotas
    uint32_t agBlocks = 0;
    uint32_t agCount = 0;
    uint16_t version = 0;  // the low four bits of the version number: 4 or 5
    uint16_t sectorSize = 0;
    uint16_t inodeSize = 0;
    uint16_t inodesPerBlock = 0;
    std::string label;
    uint8_t blockLog = 0, sectorLog = 0, inodeLog = 0, inodesPerBlockLog = 0, agBlockLog = 0;
    uint64_t inodeCount = 0;
    uint8_t dirBlockLog = 0;
    uint32_t features2 = 0;
    uint32_t incompat = 0;
    uint32_t storedCrc = 0;
    // The identity version 5 metadata carries: the volume's UUID, or the one it was made
    // with when that was changed afterwards.
    std::array<uint8_t, 16> metadataUuid{};

    static XfsSuperblock parse(std::span<const uint8_t> bytes);
    // Magic, version 4 or 5, and a geometry every walk can rely on: sizes powers of two
    // whose logs agree, groups that cover the block count, a root inode inside the groups.
    bool sound() const;
    bool v5() const { return version == 5; }
    bool fileTypes() const { return v5() ? (incompat & kIncompatFileType) != 0 : (features2 & kFeatures2FileType) != 0; }
    bool sparseInodes() const { return v5() && (incompat & kIncompatSparseInodes) != 0; }
    uint32_t dirBlockSize() const { return blockSize << dirBlockLog; }
    uint64_t volumeBytes() const { return dataBlocks * blockSize; }
    // An inode the file system keeps for itself, named by no folder.
    bool metadataInode(uint64_t number) const {
        for (uint64_t m : metadataInodes)
            if (m == number && m != 0 && m != UINT64_MAX) return true;
        return false;
    }
    // The CRC of a version 5 superblock over its sector (`bytes` holds at least sectorSize
    // bytes); always true for version 4.
    bool crcValid(std::span<const uint8_t> bytes) const;
};

}  // namespace quenlow::fs
