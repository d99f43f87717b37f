/*
 * Computes the CRC-32 that GPT uses and parses a GPT header, checking its own CRC. The checksum is
 * table-driven, eight bytes per step, with tables built at compile time. parse reads every field,
 * then checks the header CRC by feeding the CRC routine the bytes before the CRC field, four zeros
 * in its place, and the rest up to headerSize. sound() and entriesMatch() then judge the parsed
 * header and a separately read entry array against the values it holds.
 */
#include "volumes/GptHeader.h"

#include "platform/ByteReader.h"

namespace quenlow::volumes {

namespace {

// Tables for eight bytes at a time: kTables[k][b] is the CRC of byte b followed by k zeros.
struct Tables {
    uint32_t t[8][256];
    constexpr Tables() : t{} {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            // Eight single-bit steps over the reflected polynomial give the CRC of one byte, for
            // the one-byte table t[0].
            for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[0][i] = c;
        }
        // Each further table pushes the previous one's result through one more zero byte, so
        // t[k][b] is t[0] applied k extra times; that lets eight input bytes be folded in one
        // step.
        for (size_t k = 1; k < 8; ++k)
            for (uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    }
};
constexpr Tables kTables;

}  // namespace

uint32_t GptHeader::crc32(std::span<const uint8_t> bytes, uint32_t before) {
    const auto& t = kTables.t;
    // Inverting on the way in and on the way out makes the routine chainable: crc32(b, crc32(a))
    // equals the CRC of a followed by b, which parse relies on.
    uint32_t c = ~before;
    const uint8_t* p = bytes.data();
    const uint8_t* end = p + bytes.size();
    for (; end - p >= 8; p += 8) {
        // The first four bytes are XORed into the 32-bit running CRC, so they need the tables for
        // seven down to four trailing bytes; bytes four to seven go straight to t[3]..t[0].
        const uint32_t low = c ^ (uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24);
        c = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^ t[3][p[4]] ^
            t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    }
    for (; p < end; ++p) c = t[0][(c ^ *p) & 0xFF] ^ (c >> 8);
    return ~c;
}

GptHeader GptHeader::parse(std::span<const uint8_t> sector) {
    const platform::ByteReader in(sector);
    GptHeader h;
    h.signature = in.equals(Offset::kSignature, "EFI PART");
    h.headerSize = in.le32(Offset::kHeaderSize);
    h.headerCrc = in.le32(Offset::kHeaderCrc);
    h.currentLba = in.le64(Offset::kCurrentLba);
    h.backupLba = in.le64(Offset::kBackupLba);
    h.firstUsable = in.le64(Offset::kFirstUsable);
    h.lastUsable = in.le64(Offset::kLastUsable);
    h.entryArrayLba = in.le64(Offset::kEntryArrayLba);
    h.entryCount = in.le32(Offset::kEntryCount);
    h.entrySize = in.le32(Offset::kEntrySize);
    h.entryArrayCrc = in.le32(Offset::kEntryArrayCrc);
    // Only a headerSize of at least 92 that lies within the given bytes is checked; otherwise
    // headerCrcHolds stays false and sound() fails.
    if (h.headerSize >= kMinSize && in.fits(0, h.headerSize)) {
        static constexpr uint8_t kZeros[4] = {};
        uint32_t crc = crc32(sector.first(Offset::kHeaderCrc));
        crc = crc32(kZeros, crc);
        // With headerSize 92 this covers bytes 0..15, four zeros for the CRC field, then the 72
        // bytes from offset 20.
        h.headerCrcHolds = crc32(sector.subspan(Offset::kHeaderCrc + 4, h.headerSize - Offset::kHeaderCrc - 4), crc) == h.headerCrc;
    }
    return h;
}

bool GptHeader::sound() const {
    // A power of two that is at least 128 passes, so 128 and 256 pass but 192 fails.
    const bool entrySizeValid = entrySize >= 128 && (entrySize & (entrySize - 1)) == 0;
    return signature && headerCrcHolds && entrySizeValid;
}

bool GptHeader::entriesMatch(std::span<const uint8_t> array) const {
    return array.size() == entryArrayBytes() && crc32(array) == entryArrayCrc;
}

}  // namespace quenlow::volumes
