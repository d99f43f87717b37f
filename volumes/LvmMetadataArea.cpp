/*
 * Decodes a metadata area header and finds where each text copy lies in the area's circular
 * buffer. parse records the checksum, magic and locations without rejecting anything; sound
 * decides whether the header counts; textPieces splits a text that wraps past the area's end into
 * two byte pieces.
 */
#include "volumes/LvmMetadataArea.h"

#include <algorithm>

#include "platform/ByteReader.h"
#include "volumes/LvmLabel.h"

namespace quenlow::volumes {

LvmMetadataArea LvmMetadataArea::parse(std::span<const uint8_t> header) {
    if (header.size() > kHeaderSize) header = header.first(kHeaderSize);
    const platform::ByteReader in(header);
    LvmMetadataArea a;
    a.checksum = in.le32(Offset::kChecksum);
    // The checksum is checked only on a full 512-byte header, so a shorter span leaves
    // checksumHolds false.
    if (header.size() == kHeaderSize) a.checksumHolds = LvmLabel::crc32(header.subspan(Offset::kMagic)) == a.checksum;
    a.magic = in.equals(Offset::kMagic, " LVM2 x[5A%r0N*>");
    a.version = in.le32(Offset::kVersion);
    a.start = in.le64(Offset::kStart);
    a.size = in.le64(Offset::kSize);
    // (512 − 40) / 24 gives at most 19 locations; an offset of 0 ends the list earlier.
    for (size_t i = 0; i < kMaxLocations; ++i) {
        const size_t at = Offset::kLocations + i * kLocationSize;
        if (!in.fits(at, kLocationSize)) break;
        Location l{in.le64(at), in.le64(at + 8), in.le32(at + 16), in.le32(at + 20)};
        if (l.offset == 0) break;
        a.locations.push_back(l);
    }
    return a;
}

bool LvmMetadataArea::sound(uint64_t expectedStart) const {
    return checksumHolds && magic && version == 1 && start == expectedStart && size > kHeaderSize;
}

bool LvmMetadataArea::textPieces(const Location& location, std::array<Piece, 2>& pieces, size_t& count) const {
    count = 0;
    // Offsets inside the header or past the area are rejected, as are texts larger than the
    // buffer.
    if (size <= kHeaderSize || location.offset < kHeaderSize || location.offset >= size || location.size == 0 ||
        location.size > size - kHeaderSize)
        return false;
    // In a 1048576-byte area, a 1000-byte text at 1048000 gives 576 bytes there and 424 bytes at
    // 512.
    const uint64_t first = std::min(location.size, size - location.offset);
    pieces[count++] = {location.offset, first};
    if (first < location.size) pieces[count++] = {kHeaderSize, location.size - first};
    return true;
}

}  // namespace quenlow::volumes
