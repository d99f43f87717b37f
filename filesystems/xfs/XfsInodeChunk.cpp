/*
 * Parses an allocation group's inode header and the 16-byte records of its inode B+tree. valid
 * checks the header against the group it was read for and, on v5 volumes, its CRC.
 * XfsInodeChunk::inUse combines a chunk's sparse holes with its free mask to tell which of its 64
 * inodes are live.
 */
#include "filesystems/xfs/XfsInodeChunk.h"

#include "platform/ByteReader.h"
#include "platform/Crc32c.h"

namespace quenlow::fs {

XfsAgInodeHeader XfsAgInodeHeader::parse(std::span<const uint8_t> sector) {
    const platform::ByteReader in(sector);
    XfsAgInodeHeader h;
    h.magic = in.be32(0);
    h.sequence = in.be32(8);
    h.length = in.be32(12);
    h.root = in.be32(20);
    h.levels = in.be32(24);
    h.storedCrc = in.le32(kCrcOffset);
    return h;
}

bool XfsAgInodeHeader::valid(std::span<const uint8_t> sector, uint32_t group, bool v5) const {
    if (magic != kMagic || sequence != group) return false;
    return !v5 || platform::crc32cSkipping(sector, kCrcOffset) == storedCrc;
}

XfsInodeChunk XfsInodeChunk::parse(std::span<const uint8_t> record, bool sparse) {
    const platform::ByteReader in(record);
    XfsInodeChunk c;
    c.firstInode = in.be32(0);
    // Without sparse chunks the holes mask stays 0, so no inode counts as a hole.
    if (sparse) c.holes = in.be16(4);
    c.freeMask = in.be64(8);
    return c;
}

}  // namespace quenlow::fs
