/*
 * Computes a running CRC-32C. On x86-64 processors with SSE4.2 it uses the processor's CRC
 * instruction, chosen once at start-up. Otherwise it folds eight bytes per step through lookup
 * tables built at compile time, then handles the tail byte by byte. crc32cSkipping builds a stored
 * checksum on top of it by feeding zeros in place of the checksum field.
 */
#include "platform/Crc32c.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace quenlow::platform {

namespace {

// Eight tables: eight bytes per step.
using Tables = std::array<std::array<uint32_t, 256>, 8>;

constexpr Tables makeTables() {
    Tables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        // Reflected bitwise division by the Castagnoli polynomial, so t[0][i] is the CRC step for
        // byte i alone.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ ((c & 1) ? 0x82F63B78u : 0);
        t[0][i] = c;
    }
    for (size_t n = 1; n < 8; ++n)
        for (uint32_t i = 0; i < 256; ++i) t[n][i] = (t[n - 1][i] >> 8) ^ t[0][t[n - 1][i] & 0xFF];
    return t;
}

constexpr Tables kTables = makeTables();

#if defined(__x86_64__)
// The processor's own CRC-32C instruction, where it has one: the same running value.
__attribute__((target("sse4.2"))) uint32_t byInstruction(uint32_t crc, const uint8_t* p, size_t n) {
    uint64_t c = crc;
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t v;
        // memcpy loads eight possibly unaligned bytes in little-endian order, the same order the
        // table loop uses.
        std::memcpy(&v, p, 8);
        c = _mm_crc32_u64(c, v);
    }
    crc = static_cast<uint32_t>(c);
    while (n-- > 0) crc = _mm_crc32_u8(crc, *p++);
    return crc;
}
const bool kHasInstruction = [] {
    // Needed before __builtin_cpu_supports when it runs during static initialization.
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse4.2") != 0;
}();
#endif

}  // namespace

uint32_t crc32cUpdate(uint32_t crc, std::span<const uint8_t> bytes) {
    const uint8_t* p = bytes.data();
    size_t n = bytes.size();
#if defined(__x86_64__)
    if (kHasInstruction) return byInstruction(crc, p, n);
#endif
    while (n >= 8) {
        const uint32_t lo = crc ^ (uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24);
        crc = kTables[7][lo & 0xFF] ^ kTables[6][(lo >> 8) & 0xFF] ^ kTables[5][(lo >> 16) & 0xFF] ^
              kTables[4][lo >> 24] ^ kTables[3][p[4]] ^ kTables[2][p[5]] ^ kTables[1][p[6]] ^ kTables[0][p[7]];
        p += 8;
        n -= 8;
    }
    while (n-- > 0) crc = (crc >> 8) ^ kTables[0][(crc ^ *p++) & 0xFF];
    return crc;
}

uint32_t crc32cSkipping(std::span<const uint8_t> bytes, size_t skip) {
    // When the field does not fit, for example skip 10 in a 12-byte span, the whole span is
    // checksummed unchanged.
    if (skip + 4 > bytes.size()) return ~crc32cUpdate(kCrc32cSeed, bytes);
    static constexpr uint8_t kZeros[4] = {};
    uint32_t crc = crc32cUpdate(kCrc32cSeed, bytes.first(skip));
    crc = crc32cUpdate(crc, kZeros);
    crc = crc32cUpdate(crc, bytes.subspan(skip + 4));
    return ~crc;
}

}  // namespace quenlow::platform
