/*
 * Decodes a file extent item's fixed part, then either notes where inline data lies in the item or
 * reads the four regular-extent fields. Kinds above 2, and items too short for their kind, are
 * refused.
 */
#include "filesystems/btrfs/BtrfsFileExtent.h"

#include "platform/ByteReader.h"

namespace quenlow::fs {

bool BtrfsFileExtent::parse(std::span<const uint8_t> bytes, BtrfsFileExtent& out) {
    const platform::ByteReader in(bytes);
    if (!in.fits(0, kInlineStart)) return false;
    out.ramBytes = in.le64(8);
    out.compression = in.u8(16);
    // Any nonzero encryption or other-encoding field marks the extent unreadable.
    out.encrypted = in.u8(17) != 0 || in.le16(18) != 0;
    const uint8_t kind = in.u8(20);
    if (kind > 2) return false;
    out.kind = static_cast<Kind>(kind);
    if (out.kind == Kind::Inline) {
        out.inlineOffset = kInlineStart;
        // Inline data runs from the end of the fixed part to the end of the item.
        out.inlineLength = bytes.size() - kInlineStart;
        // An uncompressed inline extent holds exactly its bytes.
        if (out.compression == kNone) out.ramBytes = out.inlineLength;
        return true;
    }
    if (!in.fits(0, kRegularSize)) return false;
    out.diskBytenr = in.le64(21);
    out.diskBytes = in.le64(29);
    out.offset = in.le64(37);
    out.numBytes = in.le64(45);
    return true;
}

}  // namespace quenlow::fs
