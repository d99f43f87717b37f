#pragma once
// CRC-32C (Castagnoli), the checksum of on-disk structures that keep one: seeded with all
// ones and inverted at the end, as the file systems store it.

#include <cstddef>
#include <cstdint>
#include <span>

namespace quenlow::platform {

// Continues a running CRC-32C (start with kCrc32cSeed) over `bytes`; not inverted.
uint32_t crc32cUpdate(uint32_t crc, std::span<const uint8_t> bytes);
inline constexpr uint32_t kCrc32cSeed = 0xFFFFFFFFu;

// The CRC-32C of `bytes` with the four bytes at `skip` taken as zeros (the field that holds
// the checksum itself), inverted: the value a structure stores.
uint32_t crc32cSkipping(std::span<const uint8_t> bytes, size_t skip);

}  // namespace quenlow::platform
