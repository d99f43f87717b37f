/*
 * Decodes a directory item: the header must fit, the name must be non-empty, and the name plus its
 * data must fit after the header. The location key sits at the start, and the lengths and type
 * follow it.
 */
#include "filesystems/btrfs/BtrfsDirEntry.h"

#include "platform/ByteReader.h"

namespace quenlow::fs {

bool BtrfsDirEntry::parse(std::span<const uint8_t> bytes, BtrfsDirEntry& out) {
    const platform::ByteReader in(bytes);
    if (!in.fits(0, kHeaderSize)) return false;
    const uint16_t dataLength = in.le16(25), nameLength = in.le16(27);
    if (nameLength == 0 || !in.fits(kHeaderSize, size_t{nameLength} + dataLength)) return false;
    out.location = BtrfsKey::parse(bytes, 0);
    out.type = in.u8(29);
    out.name.assign(reinterpret_cast<const char*>(bytes.data() + kHeaderSize), nameLength);
    return true;
}

}  // namespace quenlow::fs
