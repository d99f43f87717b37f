/*
 * Computes the Btrfs CRC-32C and checks a block's stored checksum against it.
 */
#include "filesystems/btrfs/BtrfsChecksum.h"

#include "platform/ByteReader.h"
#include "platform/Crc32c.h"

namespace quenlow::fs {

uint32_t crc32c(std::span<const uint8_t> bytes) {
    return ~platform::crc32cUpdate(platform::kCrc32cSeed, bytes);
}

bool blockChecksumHolds(std::span<const uint8_t> block) {
    // A block of 32 bytes or fewer has nothing to check and fails.
    if (block.size() <= 32) return false;
    return platform::ByteReader(block).le32(0) == crc32c(block.subspan(32));
}

}  // namespace quenlow::fs
