#include "filesystems/btrfs/BtrfsChecksum.h"

#include <array>

#include "platform/ByteReader.h"

namespace quenlow::fs {

namespace {

constexpr std::array<uint32_t, 256> makeTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
        table[i] = c;
    }
    return table;
}
constexpr std::array<uint32_t, 256> kTable = makeTable();

}  // namespace

uint32_t crc32c(std::span<const uint8_t> bytes) {
    uint32_t c = ~0u;
    for (uint8_t b : bytes) c = kTable[(c ^ b) & 0xFF] ^ (c >> 8);
    return ~c;
}

bool blockChecksumHolds(std::span<const uint8_t> block) {
    if (block.size() <= 32) return false;
    return platform::ByteReader(block).le32(0) == crc32c(block.subspan(32));
}

}  // namespace quenlow::fs
