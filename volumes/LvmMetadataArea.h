#pragma once
// An LVM2 metadata area: a 512-byte header at the area's start, then a circular buffer
// holding the volume group's text. The header (little-endian) keeps a checksum of its
// bytes from the magic on (LvmLabel::crc32), the magic " LVM2 x[5A%r0N*>", version 1, the
// area's own absolute start and its size in bytes, then raw locations ended by an offset
// of 0: where a copy of the text starts (bytes from the area's start), its size, the
// checksum of its bytes and flags (bit 0: ignored). The first location is the committed
// copy. A text that runs past the area's end goes on right after the header sector.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quenlow::volumes {

struct LvmMetadataArea {
    struct Offset {
        static constexpr size_t kChecksum = 0;   // 32-bit, over bytes 4 to 511
        static constexpr size_t kMagic = 4;      // 16 bytes
        static constexpr size_t kVersion = 20;   // 32-bit
        static constexpr size_t kStart = 24;     // 64-bit: absolute byte offset of this header
        static constexpr size_t kSize = 32;      // 64-bit: bytes of the area, header included
        static constexpr size_t kLocations = 40; // 24 bytes each
    };
    static constexpr size_t kHeaderSize = 512;
    static constexpr size_t kLocationSize = 24;
    static constexpr size_t kMaxLocations = (kHeaderSize - Offset::kLocations) / kLocationSize;
    static constexpr uint32_t kIgnored = 1;

    struct Location {
        uint64_t offset = 0;   // bytes from the area's start
        uint64_t size = 0;     // bytes of text
        uint32_t checksum = 0;
        uint32_t flags = 0;
        bool ignored() const { return (flags & kIgnored) != 0; }
    };
    // A piece of a text: `length` bytes at `offset` from the area's start.
    struct Piece {
        uint64_t offset = 0;
        uint64_t length = 0;
    };

    uint32_t checksum = 0;
    bool checksumHolds = false;
    bool magic = false;
    uint32_t version = 0;
    uint64_t start = 0;
    uint64_t size = 0;
    std::vector<Location> locations;

    static LvmMetadataArea parse(std::span<const uint8_t> header);

    // Checksum, magic and version hold, the area starts at `expectedStart` and is larger
    // than its header.
    bool sound(uint64_t expectedStart) const;
    // Where the text of `location` lies: one piece, or two when it wraps; none when it does
    // not fit in the area's buffer.
    bool textPieces(const Location& location, std::array<Piece, 2>& pieces, size_t& count) const;
};

}  // namespace quenlow::volumes
