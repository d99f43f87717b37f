#pragma once
// The checksum Btrfs keeps in every superblock and tree block (and, by default, for every
// data sector): CRC-32C (Castagnoli), seeded with ~0 and inverted at the end, stored
// little-endian in the first four bytes of the 32-byte checksum field.

#include <cstddef>
#include <cstdint>
#include <span>

namespace quenlow::fs {

uint32_t crc32c(std::span<const uint8_t> bytes);

// Whether a block's first four bytes hold the CRC-32C of the rest of its bytes from byte 32
// on (a superblock's or a tree block's own checksum).
bool blockChecksumHolds(std::span<const uint8_t> block);

}  // namespace quenlow::fs
