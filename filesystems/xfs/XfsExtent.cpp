/*
 * Unpacks a 16-byte big-endian record: a top bit for unwritten, 54 bits of logical block, 52 bits
 * of volume block split over both words, and 21 bits of length.
 */
#include "filesystems/xfs/XfsExtent.h"

#include "platform/ByteReader.h"

namespace quenlow::fs {

XfsExtent XfsExtent::parse(std::span<const uint8_t> record) {
    const platform::ByteReader in(record);
    const uint64_t l0 = in.be64(0), l1 = in.be64(8);
    XfsExtent e;
    e.unwritten = (l0 >> 63) != 0;
    e.logical = (l0 & ((uint64_t{1} << 63) - 1)) >> 9;
    e.physical = ((l0 & 0x1FF) << 43) | (l1 >> 21);
    e.count = static_cast<uint32_t>(l1 & 0x1FFFFF);
    return e;
}

}  // namespace quenlow::fs
