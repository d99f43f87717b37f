#pragma once
// A Btrfs superblock (4096 bytes; copies at 64 KiB, 64 MiB and 256 GiB of each device): the
// tree roots, the geometry, the system chunk array that maps the chunk tree, and the
// backup roots of the last four commits. Pure: decoded from bytes, nothing read.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quenlow::fs {

struct BtrfsBackupRoot {
    uint64_t treeRoot = 0, treeRootGeneration = 0;
    uint64_t chunkRoot = 0, chunkRootGeneration = 0;
    uint64_t fsRoot = 0, fsRootGeneration = 0;
    uint8_t treeRootLevel = 0, chunkRootLevel = 0, fsRootLevel = 0;
};

struct BtrfsSuperblock {
    static constexpr size_t kSize = 4096;
    static constexpr size_t kMagicOffset = 64;
    static constexpr uint64_t kCopies[3] = {uint64_t{64} << 10, uint64_t{64} << 20, uint64_t{256} << 30};
    static constexpr size_t kSysChunkArrayMax = 2048;

    bool magic = false;          // "_BHRfS_M" at byte 64
    bool checksumHolds = false;  // its own checksum (CRC-32C only; other kinds are taken as they are)
    std::array<uint8_t, 16> fsid{};
    std::array<uint8_t, 16> metadataUuid{};  // the fsid tree blocks carry
    uint64_t bytenr = 0;         // where this copy says it lies
    uint64_t generation = 0;
    uint64_t root = 0, chunkRoot = 0;
    uint8_t rootLevel = 0, chunkRootLevel = 0;
    uint64_t totalBytes = 0;
    uint64_t rootDirObjectid = 0;
    uint64_t numDevices = 0;
    uint32_t sectorSize = 0, nodeSize = 0;
    uint64_t incompat = 0;
    uint16_t checksumType = 0;   // 0 crc32c, 1 xxhash64, 2 sha256, 3 blake2b
    uint64_t devid = 0;          // this device's id (its dev_item)
    std::string label;
    std::vector<uint8_t> sysChunkArray;
    std::array<BtrfsBackupRoot, 4> backups{};

    static BtrfsSuperblock parse(std::span<const uint8_t> bytes);
    // A copy that can be used: the magic, its checksum, where it says it lies, and a
    // geometry the walks can take (sector size 4 KiB-64 KiB and node size a power of two up
    // to 64 KiB).
    bool usable(uint64_t at) const;
    static constexpr uint64_t kIncompatMetadataUuid = 1u << 10;
};

}  // namespace quenlow::fs
