/*
 * Decodes and checks XFS B+tree block headers. parse reads the magic, level and record count
 * big-endian and sets the header size and CRC offset by form and version. valid checks the magic
 * and the block's length, and on version 5 a CRC-32C over the block that skips the stored CRC.
 */
#include "filesystems/xfs/XfsBtreeBlock.h"

#include "platform/ByteReader.h"
#include "platform/Crc32c.h"

namespace quenlow::fs {

XfsBtreeBlock XfsBtreeBlock::parse(std::span<const uint8_t> block, Form form, bool v5) {
    const platform::ByteReader in(block);
    XfsBtreeBlock b;
    b.magic = in.be32(0);
    b.level = in.be16(4);
    b.records = in.be16(6);
    if (form == Form::Short) {
        // Short headers take 16 bytes, or 56 with the version 5 fields; long headers take 24, or
        // 72.
        b.headerBytes = v5 ? 56 : 16;
        b.crcOffset = 52;
    } else {
        b.headerBytes = v5 ? 72 : 24;
        b.crcOffset = 64;
    }
    // The stored CRC is read little-endian, unlike the header's other fields.
    if (v5) b.storedCrc = in.le32(b.crcOffset);
    return b;
}

bool XfsBtreeBlock::magicRight(Form form, bool v5) const {
    return magic == (form == Form::Short ? (v5 ? kInodeMagicV5 : kInodeMagicV4) : (v5 ? kMapMagicV5 : kMapMagicV4));
}

bool XfsBtreeBlock::valid(std::span<const uint8_t> block, Form form, bool v5) const {
    if (!magicRight(form, v5) || block.size() < headerBytes) return false;
    return !v5 || platform::crc32cSkipping(block, crcOffset) == storedCrc;
}

}  // namespace quenlow::fs
