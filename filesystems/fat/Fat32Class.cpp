/*
 * Recognises a FAT32 boot sector and derives the volume's geometry from it for FatVolumeParser,
 * which receives kFat32 as its variant. fat32ParserInfo registers the parser's name, type names,
 * modes and flags, and its create function builds one Fat32Class per setup. validateBootSector
 * applies acceptsBootSector before filling the geometry, and it sets no root area: it records the
 * root folder's starting cluster instead.
 */
#include "filesystems/fat/Fat32Class.h"

#include <cstring>

#include "filesystems/ParserRegistry.h"
#include "platform/ByteReader.h"
#include "volumes/BootSector.h"

namespace quenlow::fs {

namespace {
constexpr FatVolumeParser::Variant kFat32 = {kNotFat32Text, kFindingFat32Text, 4, 0x0FFFFFF8, false, true, false,
                                            "Maintaining TreeStructure for Tree Control"};
}  // namespace

ParserInfo fat32ParserInfo() {
    ParserInfo info;
    info.name = "FAT32";
    info.kind = FileSystemKind::Fat32;
    info.typeNames = {"fat32"};
    info.modes = {Mode::Standard, Mode::Advanced};
    info.restoresRecycleBin = true;
    info.expandingClearsList = true;
    info.caseInsensitiveNames = true;
    info.candidates = CandidateKind::Fat32;
    info.quietCleanSave = true;
    info.create = [](const ParserSetup& setup) { return std::make_unique<Fat32Class>(setup); };
    return info;
}

Fat32Class::Fat32Class(const ParserSetup& setup) : FatVolumeParser(setup, kFat32) {}

bool Fat32Class::acceptsBootSector(const uint8_t* b) {
    const platform::ByteReader boot(b, 512);
    // "MSDOS" or "BSD" at byte 3 is accepted outright; otherwise the boot sector reader must
    // report FAT32. The 16-bit count at 22 must be 0, the reverse of Fat16Class's test, and the
    // sector size at 11 and byte 13 must not be zero.
    bool named = std::memcmp(b + 3, "MSDOS", 5) == 0 || std::memcmp(b + 3, "BSD", 3) == 0;
    bool sound = !named && volumes::BootSector::soundFat(b).fileSystem == "FAT32";
    return (named || sound) && boot.le16(22) == 0 && boot.le16(11) != 0 && b[13] != 0;
}

bool Fat32Class::validateBootSector(const uint8_t* b, FatGeometry& g) const {
    const platform::ByteReader boot(b, 512);
    if (!acceptsBootSector(b)) return false;
    g.bytesPerSector = boot.le16(11);
    g.sectorsPerCluster = b[13];
    g.clusterBytes = uint64_t{g.bytesPerSector} * g.sectorsPerCluster;
    // The sectors-per-FAT count is the 32-bit value at 36. Take 32 reserved sectors, 2 FATs of
    // 1000 sectors and 512-byte sectors: data starts at (2 × 1000 + 32) × 512 = 1040384, directly
    // after the FATs.
    const uint64_t reserved = boot.le16(14), fats = b[16], perFat = boot.le32(36);
    g.fatStart = static_cast<int64_t>(reserved * g.bytesPerSector);
    g.fatBytes = perFat * g.bytesPerSector;
    g.fatCount = static_cast<uint32_t>(fats);
    g.dataStart = static_cast<int64_t>((fats * perFat + reserved) * g.bytesPerSector);
    // The root folder is found from the 32-bit cluster number at 44.
    g.rootCluster = boot.le32(44);
    // A nonzero 16-bit total at 19 wins; 0 there means the 32-bit total at 32 is used.
    uint64_t total = boot.le16(19) != 0 ? boot.le16(19) : boot.le32(32);
    g.bootTotalBytes = total * g.bytesPerSector;
    return true;
}

}  // namespace quenlow::fs
