/*
 * Reads the fields of an XFS inode core at fixed big-endian offsets, then judges them. parse takes
 * every field without checks; sound and crcValid decide whether the result can be used.
 * dataForkBytes bounds the data fork by where the attribute fork starts.
 */
#include "filesystems/xfs/XfsInode.h"

#include <algorithm>

#include "platform/ByteReader.h"
#include "platform/Crc32c.h"

namespace quenlow::fs {

namespace {

// Classic times are signed seconds and nanoseconds; big times one count of nanoseconds from
// the earliest classic second (-2^31).
platform::UnixTime timeAt(const platform::ByteReader& in, size_t at, bool big) {
    platform::UnixTime t;
    if (big) {
        const uint64_t ns = in.be64(at);
        // For example, ns = 2^31 * 10^9 gives seconds 0, the Unix epoch.
        t.seconds = static_cast<int64_t>(ns / 1000000000u) - (int64_t{1} << 31);
        t.nanoseconds = static_cast<int64_t>(ns % 1000000000u);
    } else {
        t.seconds = static_cast<int32_t>(in.be32(at));
        const uint32_t ns = in.be32(at + 4);
        // A nanosecond count of one second or more is out of range and read as 0.
        t.nanoseconds = ns < 1000000000u ? ns : 0;
    }
    return t;
}

}  // namespace

XfsInode XfsInode::parse(std::span<const uint8_t> bytes) {
    const platform::ByteReader in(bytes);
    XfsInode i;
    i.magic = in.be16(0);
    i.mode = in.be16(2);
    i.version = in.u8(4);
    i.format = in.u8(5);
    // Version 1 keeps a 16-bit count at offset 6; later versions keep a 32-bit count at offset 16.
    i.linkCount = i.version == 1 ? in.be16(6) : in.be32(16);
    i.size = in.be64(56);
    if (i.version >= 3) {
        i.flags2 = in.be64(120);
        i.storedCrc = in.le32(kCrcOffset);
        i.number = in.be64(152);
        for (size_t k = 0; k < i.uuid.size(); ++k) i.uuid[k] = in.u8(160 + k);
    }
    // Offsets 48 and 144 are the change and creation times read below.
    i.everUsed = in.be64(48) != 0 || (i.version >= 3 && in.be64(144) != 0);
    // With large extent counts, the data fork's count is 64 bits at offset 24; otherwise it is 32
    // bits at offset 76.
    i.dataExtents = (i.flags2 & kFlags2LargeExtentCounts) ? in.be64(24) : in.be32(76);
    i.forkOffset = in.u8(82);
    const bool big = (i.flags2 & kFlags2BigTime) != 0;
    i.accessed = timeAt(in, 32, big);
    i.modified = timeAt(in, 40, big);
    i.changed = timeAt(in, 48, big);
    if (i.version >= 3) {
        i.created = timeAt(in, 144, big);
        i.hasCreated = true;
    }
    return i;
}

bool XfsInode::sound() const {
    if (magic != kMagic || version < 1 || version > 3) return false;
    switch (type()) {
        case 0x4000: return format == Local || format == Extents || format == Btree;
        // Local data is not accepted for a regular file in this check.
        case 0x8000: return format == Extents || format == Btree;
        case 0xA000: return format == Local || format == Extents || format == Btree;
        case 0x1000: case 0x2000: case 0x6000: case 0xC000: return format == Device;
        default: return false;
    }
}

bool XfsInode::crcValid(std::span<const uint8_t> bytes) const {
    return version < 3 || platform::crc32cSkipping(bytes, kCrcOffset) == storedCrc;
}

size_t XfsInode::dataForkBytes(size_t inodeSize) const {
    const size_t literal = literalOffset();
    if (inodeSize <= literal) return 0;
    const size_t whole = inodeSize - literal;
    // With an attribute fork, the data fork ends where that fork starts. For example, a 512-byte
    // v3 inode has 336 bytes after offset 176, cut to 72 when forkOffset is 9.
    return forkOffset == 0 ? whole : std::min<size_t>(whole, size_t{forkOffset} * 8);
}

}  // namespace quenlow::fs
