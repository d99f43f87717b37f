/*
 * Decodes one 4096-byte superblock copy into BtrfsSuperblock without judging it: parse fills every
 * field from fixed offsets, and usable() then decides whether that copy, read at a given device
 * offset, can be used by the walks.
 */
#include "filesystems/btrfs/BtrfsSuperblock.h"

#include <algorithm>

#include "filesystems/btrfs/BtrfsChecksum.h"
#include "platform/ByteReader.h"

namespace quenlow::fs {

namespace {

// The four backup roots are kBackupSize-byte records from kBackupRoots, so backup 2 starts at
// 0xB2B + 2 * 168 = 0xC7B.
struct Field {
    static constexpr size_t kFsid = 0x20, kBytenr = 0x30, kGeneration = 0x48, kRoot = 0x50, kChunkRoot = 0x58,
                            kTotalBytes = 0x70, kRootDirObjectid = 0x80, kNumDevices = 0x88, kSectorSize = 0x90,
                            kNodeSize = 0x94, kSysChunkArraySize = 0xA0, kIncompat = 0xBC, kChecksumType = 0xC4,
                            kRootLevel = 0xC6, kChunkRootLevel = 0xC7, kDevItem = 0xC9, kLabel = 0x12B,
                            kMetadataUuid = 0x23B, kSysChunkArray = 0x32B, kBackupRoots = 0xB2B;
    static constexpr size_t kLabelSize = 256, kBackupSize = 168;
};

// Zero is excluded; v & (v - 1) clears the lowest set bit, so 4096 gives 0 and 6144 does not.
bool powerOfTwo(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

}  // namespace

BtrfsSuperblock BtrfsSuperblock::parse(std::span<const uint8_t> bytes) {
    BtrfsSuperblock s;
    const platform::ByteReader in(bytes);
    // Short input returns a default superblock whose magic is false, so usable() rejects it.
    if (!in.fits(0, kSize)) return s;
    s.magic = in.equals(kMagicOffset, "_BHRfS_M");
    s.checksumType = in.le16(Field::kChecksumType);
    // Only checksum type 0 is verified over the first kSize bytes; any other type counts as
    // holding.
    s.checksumHolds = s.checksumType != 0 || blockChecksumHolds(bytes.first(kSize));
    std::copy_n(bytes.begin() + Field::kFsid, 16, s.fsid.begin());
    s.bytenr = in.le64(Field::kBytenr);
    s.generation = in.le64(Field::kGeneration);
    s.root = in.le64(Field::kRoot);
    s.chunkRoot = in.le64(Field::kChunkRoot);
    s.rootLevel = in.u8(Field::kRootLevel);
    s.chunkRootLevel = in.u8(Field::kChunkRootLevel);
    s.totalBytes = in.le64(Field::kTotalBytes);
    s.rootDirObjectid = in.le64(Field::kRootDirObjectid);
    s.numDevices = in.le64(Field::kNumDevices);
    s.sectorSize = in.le32(Field::kSectorSize);
    s.nodeSize = in.le32(Field::kNodeSize);
    s.incompat = in.le64(Field::kIncompat);
    s.devid = in.le64(Field::kDevItem);
    const auto* label = bytes.data() + Field::kLabel;
    // The label ends at the first NUL within its 256 bytes, or takes all 256 when there is none.
    s.label.assign(reinterpret_cast<const char*>(label),
                   std::find(label, label + Field::kLabelSize, 0) - label);
    if (s.incompat & kIncompatMetadataUuid)
        std::copy_n(bytes.begin() + Field::kMetadataUuid, 16, s.metadataUuid.begin());
    else
        s.metadataUuid = s.fsid;
    // The clamp keeps the copy inside the block: 0x32B + 2048 = 0xB2B, exactly where the backup
    // roots begin.
    const size_t arraySize = std::min<size_t>(in.le32(Field::kSysChunkArraySize), kSysChunkArrayMax);
    s.sysChunkArray.assign(bytes.begin() + Field::kSysChunkArray, bytes.begin() + Field::kSysChunkArray + arraySize);
    for (size_t i = 0; i < s.backups.size(); ++i) {
        const size_t at = Field::kBackupRoots + i * Field::kBackupSize;
        BtrfsBackupRoot& b = s.backups[i];
        b.treeRoot = in.le64(at), b.treeRootGeneration = in.le64(at + 8);
        b.chunkRoot = in.le64(at + 16), b.chunkRootGeneration = in.le64(at + 24);
        b.fsRoot = in.le64(at + 48), b.fsRootGeneration = in.le64(at + 56);
        b.treeRootLevel = in.u8(at + 152), b.chunkRootLevel = in.u8(at + 153), b.fsRootLevel = in.u8(at + 155);
    }
    return s;
}

// `at` is the offset the copy was read from, so a copy read at 64 KiB must record 65536 in bytenr.
bool BtrfsSuperblock::usable(uint64_t at) const {
    return magic && checksumHolds && bytenr == at && powerOfTwo(sectorSize) && sectorSize >= 4096 &&
           sectorSize <= 65536 && powerOfTwo(nodeSize) && nodeSize >= sectorSize && nodeSize <= 65536;
}

}  // namespace quenlow::fs
