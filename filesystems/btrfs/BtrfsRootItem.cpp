/*
 * Decodes the root item fields the parser uses at fixed byte offsets; it fails only when fewer
 * than kMinimumSize (239) bytes are given, which is the level byte at 238 plus one.
 */
#include "filesystems/btrfs/BtrfsRootItem.h"

#include "platform/ByteReader.h"

namespace quenlow::fs {

bool BtrfsRootItem::parse(std::span<const uint8_t> bytes, BtrfsRootItem& out) {
    const platform::ByteReader in(bytes);
    if (!in.fits(0, kMinimumSize)) return false;
    out.generation = in.le64(160);
    out.rootDirid = in.le64(168);
    out.bytenr = in.le64(176);
    out.level = in.u8(238);
    return true;
}

}  // namespace quenlow::fs
