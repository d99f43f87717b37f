#include "filesystems/btrfs/BtrfsChecksum.h"

#include <array>
#include <cstring>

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

uint32_t crc32cTable(std::span<const uint8_t> bytes) {
    uint32_t c = ~0u;
    for (uint8_t b : bytes) c = kTable[(c ^ b) & 0xFF] ^ (c >> 8);
    return ~c;
}

#if defined(__x86_64__)
// The processor's own CRC-32C instruction, eight bytes at a time.
__attribute__((target("sse4.2"))) uint32_t crc32cHardware(std::span<const uint8_t> bytes) {
    uint64_t c = ~0u;
    size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes.data() + i, 8);
        c = __builtin_ia32_crc32di(c, word);
    }
    auto c32 = static_cast<uint32_t>(c);
    for (; i < bytes.size(); ++i) c32 = __builtin_ia32_crc32qi(c32, bytes[i]);
    return ~c32;
}
#endif

}  // namespace

uint32_t crc32c(std::span<const uint8_t> bytes) {
#if defined(__x86_64__)
    static const bool hardware = __builtin_cpu_supports("sse4.2");
    if (hardware) return crc32cHardware(bytes);
#endif
    return crc32cTable(bytes);
}

bool blockChecksumHolds(std::span<const uint8_t> block) {
    if (block.size() <= 32) return false;
    return platform::ByteReader(block).le32(0) == crc32c(block.subspan(32));
}

}  // namespace quenlow::fs
