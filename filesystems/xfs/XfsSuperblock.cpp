/*
 * Reads the big-endian superblock fields at their fixed offsets into an XfsSuperblock, then judges
 * them: sound() tests that the geometry agrees with itself and covers the volume, and crcValid()
 * checks a version 5 superblock's stored checksum. Callers parse first and test both before
 * trusting any field.
 */
#include "filesystems/xfs/XfsSuperblock.h"

#include "platform/ByteReader.h"
#include "platform/Crc32c.h"

namespace quenlow::fs {

XfsSuperblock XfsSuperblock::parse(std::span<const uint8_t> bytes) {
    const platform::ByteReader in(bytes);
    XfsSuperblock s;
    s.magic = in.be32(0);
    s.blockSize = in.be32(4);
    s.dataBlocks = in.be64(8);
    s.rootInode = in.be64(56);
    size_t m = 0;
    // Each offset fills the next slot of metadataInodes in turn, so the order of these offsets
    // fixes which slot holds which inode.
    for (size_t at : {size_t{64}, size_t{72}, size_t{160}, size_t{168}, size_t{232}}) s.metadataInodes[m++] = in.be64(at);
    s.agBlocks = in.be32(84);
    s.agCount = in.be32(88);
    s.version = in.be16(100) & 0xF;
    s.sectorSize = in.be16(102);
    s.inodeSize = in.be16(104);
    s.inodesPerBlock = in.be16(106);
    // At most 12 bytes, ending at the first zero byte; a label using all 12 has no terminator on
    // disk.
    for (size_t i = 0; i < 12 && in.u8(108 + i) != 0; ++i) s.label += static_cast<char>(in.u8(108 + i));
    s.blockLog = in.u8(120);
    s.sectorLog = in.u8(121);
    s.inodeLog = in.u8(122);
    s.inodesPerBlockLog = in.u8(123);
    s.agBlockLog = in.u8(124);
    s.inodeCount = in.be64(128);
    s.dirBlockLog = in.u8(192);
    s.features2 = in.be32(200);
    s.incompat = in.be32(216);
    // The checksum is the one field stored little-endian, so it is read with le32 unlike the rest.
    s.storedCrc = in.le32(kCrcOffset);
    // With the meta-UUID feature on a version 5 volume the identity comes from offset 248;
    // otherwise the volume's own UUID at offset 32 serves.
    const size_t uuidAt = s.v5() && (s.incompat & kIncompatMetaUuid) != 0 ? 248 : 32;
    for (size_t i = 0; i < s.metadataUuid.size(); ++i) s.metadataUuid[i] = in.u8(uuidAt + i);
    return s;
}

bool XfsSuperblock::sound() const {
    // True only when v is exactly two to the power log; the log < 32 test keeps the shift defined.
    // Example: blockSize 4096 with blockLog 12 passes, 4096 with 11 fails.
    auto logOf = [](uint64_t v, uint8_t log) { return log < 32 && v == (uint64_t{1} << log); };
    if (magic != kMagic || (version != 4 && version != 5)) return false;
    if (blockLog < 9 || blockLog > 16 || !logOf(blockSize, blockLog)) return false;
    if (sectorLog < 9 || sectorLog > 15 || !logOf(sectorSize, sectorLog) || sectorSize > blockSize) return false;
    if (inodeLog < 8 || inodeLog > 11 || !logOf(inodeSize, inodeLog) || inodeSize > blockSize) return false;
    // Example: 4096-byte blocks (log 12) and 512-byte inodes (log 9) require inodesPerBlockLog 3
    // and inodesPerBlock 8.
    if (inodesPerBlockLog != blockLog - inodeLog || !logOf(inodesPerBlock, inodesPerBlockLog)) return false;
    // Keeps a directory block, blockSize << dirBlockLog, at no more than 65536 bytes.
    if (dirBlockLog > 16 - blockLog) return false;
    // A group's block numbers fit its log, and the groups cover the volume's blocks.
    if (agBlocks < 5 || agBlockLog > 31 || agBlocks > (uint64_t{1} << agBlockLog) ||
        agBlocks <= (uint64_t{1} << agBlockLog) / 2)
        return false;
    // Only the last group may be short: with 4 groups of 1000 blocks, dataBlocks must lie in
    // 3001..4000. agCount is checked for zero first, so agCount - 1 cannot wrap.
    if (agCount == 0 || dataBlocks == 0 || dataBlocks > uint64_t{agCount} * agBlocks ||
        dataBlocks <= uint64_t{agCount - 1} * agBlocks)
        return false;
    // Keeps the volume's byte size below 2^62, so volumeBytes() and the signed byte offsets built
    // from blocks cannot overflow.
    if (dataBlocks > (uint64_t{1} << 62) / blockSize) return false;
    // An inode number holds its group above agBlockLog + inodesPerBlockLog bits; the root's group
    // part must name an existing group.
    const uint64_t inodeBits = uint64_t{agBlockLog} + inodesPerBlockLog;
    return inodeBits < 64 && (rootInode >> inodeBits) < agCount;
}

bool XfsSuperblock::crcValid(std::span<const uint8_t> bytes) const {
    if (!v5()) return true;
    if (bytes.size() < sectorSize) return false;
    // The checksum covers exactly one sector, with the field at kCrcOffset passed to be skipped.
    return platform::crc32cSkipping(bytes.first(sectorSize), kCrcOffset) == storedCrc;
}

}  // namespace quenlow::fs
