/*
 * Recognises a volume's file system from a single 512-byte sector and returns a Verdict with its
 * family, name, status text and size. classify handles sectors that start with the 0xEB jump. Its
 * second byte sends it to the NTFS path; otherwise the OEM name picks FAT32, FAT16 or exFAT, and
 * soundFat's structural test takes over when those named rules give nothing listable. The HFS+,
 * ext, XFS and Btrfs functions each check their magic, then validate the geometry fields before
 * sizing. Most verdicts are built by sized, which turns a 512-byte sector count into whole MiB;
 * nothing is kept between calls.
 */
#include "volumes/BootSector.h"

#include <cstdint>

#include "platform/ByteReader.h"
#include "volumes/FatBootSector.h"
#include "volumes/NtfsBootSector.h"

namespace quenlow::volumes {

namespace {

// The unit of every sector count here, and the length the span helper gives the readers; Btrfs
// also multiplies by it to get a byte address.
constexpr size_t kSector = 512;
// exFAT: the volume length in sectors (64-bit) after its own header fields.
constexpr size_t kExfatVolumeLength = 72;
// HFS+ volume header: block size and total blocks (big-endian 32-bit).
constexpr size_t kHfsVersion = 2;
constexpr size_t kHfsBlockSize = 40;
constexpr size_t kHfsTotalBlocks = 44;
constexpr size_t kHfsFreeBlocks = 48;
// ext superblock (little-endian).
struct ExtField {
    // Byte offsets within the superblock; even the last, the high half of the block count at 336,
    // lies inside the 512 bytes examined.
    static constexpr size_t kInodesCount = 0, kBlocksCountLo = 4, kFirstDataBlock = 20, kLogBlockSize = 24,
                            kBlocksPerGroup = 32, kInodesPerGroup = 40, kRevLevel = 76, kInodeSize = 88,
                            kBlockGroupNr = 90, kFeatureIncompat = 96, kBlocksCountHi = 336;
    // The incompat feature bit that makes the block count 64-bit, by adding the high half read at
    // kBlocksCountHi.
    static constexpr uint32_t kIncompat64bit = 0x80;
};

// XFS superblock (big-endian).
struct XfsField {
    static constexpr size_t kBlockSize = 4, kDataBlocks = 8, kAgBlocks = 84, kAgCount = 88, kVersion = 100,
                            kBlockLog = 120;
};

// The span assumes 512 readable bytes at s; the caller must supply them.
std::span<const uint8_t> sectorBytes(const unsigned char* s) { return {s, kSector}; }

// Zero is excluded, so a zeroed size field fails every power-of-two test.
bool isPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

bool fatJump(unsigned char b) { return b == 0x3C || b == 0x58 || b == 0x76; }

// A verdict whose size is given in 512-byte sectors.
BootSector::Verdict sized(BootSector::Family family, const char* fs, const char* status,
                          uint64_t sectors) {
    BootSector::Verdict v;
    v.family = family;
    v.fileSystem = fs;
    v.status = status;
    v.sizeSectors = sectors;
    // Truncates: 4095 sectors give 1 MiB and 2047 give 0, so a volume under 1 MiB is not recorded.
    v.sizeMiB = sectors / 2048;
    v.record = v.sizeMiB > 0;
    return v;
}

}  // namespace

bool BootSector::isExfat(const unsigned char* s) {
    // The jump bytes are checked first, so the OEM name is read only from sectors with an accepted
    // jump.
    return s[0] == 0xEB && fatJump(s[1]) && FatBootSector::parse(sectorBytes(s)).oemNameStartsWith("EXFA");
}

BootSector::Verdict BootSector::classify(const unsigned char* s, Rules rules) {
    // A sector not starting with 0xEB gets an empty Verdict, family None.
    if (s[0] != 0xEB) return {};
    if (s[1] == 0x52) {
        const NtfsBootSector ntfs = NtfsBootSector::parse(sectorBytes(s));
        // Under Table rules a missing NTFS OEM name is accepted; only the scan insists on it.
        if (rules == Rules::Scan && !ntfs.ntfsOemName) return {};
        // Only 512-byte sectors are taken, so totalSectors passes to sized unchanged.
        if (ntfs.bytesPerSector != 512) return {};
        return sized(Family::Ntfs, "NTFS", "", ntfs.totalSectors);
    }
    const FatBootSector bpb = FatBootSector::parse(sectorBytes(s));
    bool msdos = bpb.oemNameStartsWith("MSDO");
    bool exfat = bpb.oemNameStartsWith("EXFA");
    if (fatJump(s[1]) && (msdos || exfat)) {
        Verdict named;
        if (exfat) {
            named = sized(Family::Fat, "FAT64", "found FAT 64...",
                          platform::ByteReader(sectorBytes(s)).le64(kExfatVolumeLength));
        } else {
            // A zero 16-bit FAT size means the FAT size lives in the 32-bit field, so the volume
            // is named FAT32 and sized by its 32-bit total.
            uint16_t perFat = bpb.sectorsPerFat16;
            if (perFat == 0) {
                named = sized(Family::Fat, "FAT32", "found FAT 32...", bpb.totalSectors32);
            } else if (perFat == 200 || perFat == 256 || (rules == Rules::Scan && perFat == 128)) {
                // A 16-bit total of 0, or of 0x8000 or more (read negative: 40000 becomes -25536),
                // falls back to the 32-bit total.
                auto small = static_cast<int16_t>(bpb.totalSectors16);
                uint64_t total = small > 0 ? static_cast<uint64_t>(small) : bpb.totalSectors32;
                named = sized(Family::Fat, "FAT16", "found FAT 16...", total);
            } else {
                // Size 0 leaves record false, so only soundFat can turn this into a listed volume.
                named = sized(Family::Fat, "UNKNOWN", "found unknown...", 0);
            }
        }
        if (named.record) return named;
        // The named rules missed it (an unusual FAT size, a 16-bit total read as negative):
        // a sound parameter block still makes it a volume.
        Verdict sound = soundFat(s);
        // When soundFat also fails, the named verdict comes back unrecorded, so callers still see
        // a FAT-family result with its name, such as UNKNOWN.
        return sound.record ? sound : named;
    }
    Verdict sound = soundFat(s);
    // Sectors with another jump byte or OEM name are recognised only by the structural test.
    return sound.record ? sound : Verdict{};
}

BootSector::Verdict BootSector::soundFat(const unsigned char* s) {
    const FatBootSector bpb = FatBootSector::parse(sectorBytes(s));
    // Requires 0xEB and 0x90 in the jump whichever caller reaches it, since soundFat is also
    // public.
    if (bpb.jump[0] != 0xEB || bpb.jump[2] != 0x90) return {};
    if (!bpb.signature) return {};
    uint32_t bytesPerSector = bpb.bytesPerSector;
    if (!isPowerOfTwo(bytesPerSector) || bytesPerSector < 512 || bytesPerSector > 4096) return {};
    uint32_t perCluster = bpb.sectorsPerCluster;
    if (!isPowerOfTwo(perCluster)) return {};
    uint32_t reserved = bpb.reservedSectors;
    uint32_t fats = bpb.fatCount;
    if (reserved < 1 || (fats != 1 && fats != 2)) return {};
    unsigned char media = bpb.media;
    // Accepts the media byte 0xF0 or 0xF8 to 0xFF.
    if (media != 0xF0 && media < 0xF8) return {};
    uint32_t rootEntries = bpb.rootEntries;
    uint64_t total = bpb.totalSectors();
    uint16_t perFat16 = bpb.sectorsPerFat16;
    uint64_t perFat = bpb.sectorsPerFat();
    if (total == 0 || perFat == 0) return {};

    // Sizes the root folder at 32 bytes per entry, rounded up to whole sectors: 512 entries in
    // 512-byte sectors take 32 sectors, and FAT32's 0 entries take 0.
    uint64_t rootSectors = (static_cast<uint64_t>(rootEntries) * 32 + bytesPerSector - 1) / bytesPerSector;
    uint64_t meta = reserved + fats * perFat + rootSectors;
    // Metadata filling the whole volume leaves no data area; this also keeps the subtraction below
    // from wrapping.
    if (meta >= total) return {};
    uint64_t clusters = (total - meta) / perCluster;
    if (clusters == 0) return {};

    const char* fs;
    const char* status;
    uint64_t entryBits;
    // The cluster count alone picks the type: up to 4084 clusters is FAT12, 4085 to 65524 FAT16,
    // 65525 and more FAT32.
    if (clusters < 4085) {
        fs = "FAT12", status = "found FAT 12...", entryBits = 12;
    } else if (clusters < 65525) {
        fs = "FAT16", status = "found FAT 16...", entryBits = 16;
    } else {
        fs = "FAT32", status = "found FAT 32...", entryBits = 32;
    }
    if (entryBits == 32) {
        // FAT32 keeps its root folder in a cluster and its FAT size in the 32-bit field.
        uint32_t rootCluster = bpb.rootCluster;
        // Clusters are numbered from 2, so a valid root cluster runs from 2 to clusters + 1.
        if (rootEntries != 0 || perFat16 != 0 || rootCluster < 2 || rootCluster >= clusters + 2) return {};
    } else if (rootEntries == 0 || perFat16 == 0) {
        return {};
    }
    // Every cluster needs its entry in the FAT.
    if (perFat * bytesPerSector * 8 < (clusters + 2) * entryBits) return {};

    // Converts to 512-byte sectors: 1000 sectors of 4096 bytes become 8000.
    return sized(Family::Fat, fs, status, total * (bytesPerSector / 512));
}

BootSector::Verdict BootSector::hfsPlusHeader(const unsigned char* s) {
    if (!hasHfsPlusSignature(s)) return {};
    const platform::ByteReader in(sectorBytes(s));
    const uint32_t blockSize = in.be32(kHfsBlockSize), blocks = in.be32(kHfsTotalBlocks);
    // Widened before multiplying so the 32-bit fields cannot wrap: 4096-byte blocks times 262144
    // give 1 GiB, 1024 MiB and 2097152 sectors.
    uint64_t size = static_cast<uint64_t>(blockSize) * blocks;
    Verdict v;
    v.family = Family::HfsPlus;
    v.fileSystem = "HFS+";
    v.status = "found HFS+...";
    v.sizeMiB = size >> 20;
    v.sizeSectors = size / 512;
    // The header lies 1024 bytes in, in the volume's sector 2.
    v.sectorInVolume = 2;
    // Three signature bytes are too little to go by (x86 code holds 48 2B 00 often enough,
    // and any 8 bytes after it make a size): the header must hold up.
    const bool sound = in.be16(kHfsVersion) == (s[1] == '+' ? 4 : 5) && isPowerOfTwo(blockSize) &&
                       blockSize >= 512 && in.be32(kHfsFreeBlocks) <= blocks;
    // The MiB cap and the three-sector minimum apply on top of soundness; an oversized header
    // still returns its sizeSectors unrecorded.
    v.record = sound && v.sizeMiB <= 0x13FFFFF && v.sizeSectors >= 3;
    return v;
}

BootSector::Verdict BootSector::extSuperblock(const unsigned char* s) {
    if (!hasExtMagic(s)) return {};
    const platform::ByteReader in(sectorBytes(s));
    const uint32_t logBlockSize = in.le32(ExtField::kLogBlockSize);
    // Above 6 the block size would pass 64 KiB (1024 << 6).
    if (logBlockSize > 6) return {};
    const uint64_t blockSize = uint64_t{1024} << logBlockSize;
    const uint32_t rev = in.le32(ExtField::kRevLevel);
    // Revision 0 has no inode size field and uses 128.
    const uint64_t inodeSize = rev == 0 ? 128 : in.le16(ExtField::kInodeSize);
    if (rev > 1 || inodeSize < 128 || inodeSize > blockSize || !isPowerOfTwo(static_cast<uint32_t>(inodeSize)))
        return {};
    const uint64_t perGroup = in.le32(ExtField::kBlocksPerGroup), inodesPerGroup = in.le32(ExtField::kInodesPerGroup);
    // One bitmap block of 8 * blockSize bits bounds the inodes a group can hold.
    if (perGroup < 8 || inodesPerGroup == 0 || inodesPerGroup > 8 * blockSize) return {};
    const uint64_t firstData = in.le32(ExtField::kFirstDataBlock);
    uint64_t blocks = in.le32(ExtField::kBlocksCountLo);
    if (in.le32(ExtField::kFeatureIncompat) & ExtField::kIncompat64bit)
        blocks |= uint64_t{in.le32(ExtField::kBlocksCountHi)} << 32;
    // The INT64_MAX bound keeps blocks * blockSize representable, so the size computed below
    // cannot overflow.
    if (firstData > 1 || blocks <= firstData || blocks > static_cast<uint64_t>(INT64_MAX) / blockSize) return {};
    // Rounds groups up: 8193 blocks, first data block 1 and 8192 per group give (8192 + 8191) /
    // 8192 = 1 group.
    const uint64_t groups = (blocks - firstData + perGroup - 1) / perGroup;
    const uint64_t inodes = in.le32(ExtField::kInodesCount);
    if (inodes == 0 || inodes > groups * inodesPerGroup) return {};
    // A backup superblock lies at the start of its group's first block; the primary 1024
    // bytes into the volume (block 1 of 1 KiB blocks, inside block 0 of larger ones).
    const uint64_t group = rev == 0 ? 0 : in.le16(ExtField::kBlockGroupNr);
    if (group >= groups) return {};
    Verdict v = sized(Family::Ext, "extX", "found ext2...", blocks * blockSize / 512);
    v.record = v.sizeSectors > 2;
    // A backup in group 1 with 8192 blocks per group, first data block 1 and 1 KiB blocks is (8192
    // + 1) * 1024 / 512 = 16386 sectors into the volume.
    v.sectorInVolume = group == 0 ? 2 : (group * perGroup + firstData) * blockSize / 512;
    return v;
}

BootSector::Verdict BootSector::xfsSuperblock(const unsigned char* s) {
    if (!hasXfsMagic(s)) return {};
    const platform::ByteReader in(sectorBytes(s));
    const uint32_t blockSize = in.be32(XfsField::kBlockSize), log = in.u8(XfsField::kBlockLog);
    // Only the low four bits of the field hold the version.
    const uint32_t version = in.be16(XfsField::kVersion) & 0xF;
    if ((version != 4 && version != 5) || log < 9 || log > 16 || blockSize != (uint32_t{1} << log)) return {};
    const uint64_t blocks = in.be64(XfsField::kDataBlocks), perGroup = in.be32(XfsField::kAgBlocks);
    const uint64_t groups = in.be32(XfsField::kAgCount);
    // The block count must end inside the last group: with 4 groups of 1000 blocks it must be 3001
    // to 4000.
    if (blocks == 0 || perGroup == 0 || groups == 0 || blocks > groups * perGroup || blocks <= (groups - 1) * perGroup ||
        blocks > static_cast<uint64_t>(INT64_MAX) / blockSize)
        return {};
    Verdict v = sized(Family::Xfs, "XFS", "found XFS...", blocks * blockSize / 512);
    v.record = v.sizeSectors > 0;
    return v;
}

uint64_t BootSector::xfsGroupBytes(const unsigned char* s) {
    // Runs the full superblock test, so an unsound sector gives 0 rather than a product of
    // unchecked fields.
    if (xfsSuperblock(s).family != Family::Xfs) return 0;
    const platform::ByteReader in(sectorBytes(s));
    return uint64_t{in.be32(XfsField::kAgBlocks)} * in.be32(XfsField::kBlockSize);
}

}  // namespace quenlow::volumes

namespace quenlow::volumes {

BootSector::Verdict BootSector::btrfsSuperblock(const unsigned char* s) {
    if (!hasBtrfsMagic(s)) return {};
    const platform::ByteReader in(sectorBytes(s));
    // The superblock's own address, its device's size (dev_item.total_bytes), sector and node sizes.
    const uint64_t bytenr = in.le64(0x30), deviceBytes = in.le64(0xC9 + 8);
    const uint32_t sectorSize = in.le32(0x90), nodeSize = in.le32(0x94);
    // The superblock must record its own address as 128 * 512 = 65536 bytes; a sector recording
    // any other address is rejected.
    if (bytenr != kBtrfsSuperblockSector * kSector || !isPowerOfTwo(sectorSize) || sectorSize < 4096 ||
        sectorSize > 65536 || !isPowerOfTwo(nodeSize) || nodeSize < sectorSize || nodeSize > 65536)
        return {};
    Verdict v = sized(Family::Btrfs, "Btrfs", "found Btrfs...", deviceBytes / kSector);
    // The device must reach past the superblock's own sector to be listed.
    v.record = v.sizeSectors > kBtrfsSuperblockSector;
    v.sectorInVolume = kBtrfsSuperblockSector;
    return v;
}

}  // namespace quenlow::volumes
