/*
 * Recognises a FAT16 boot sector and derives the volume's geometry from it for FatVolumeParser,
 * which receives kFat16 as its variant. fat16ParserInfo registers the parser's name, type names,
 * modes and flags, and its create function builds one Fat16Class per setup. acceptsBootSector is
 * the test that validateBootSector applies before it fills any field of the geometry.
 */
#include "filesystems/fat/Fat16Class.h"

#include <cstring>

#include "filesystems/ParserRegistry.h"
#include "platform/ByteReader.h"
#include "volumes/BootSector.h"

namespace quenlow::fs {

namespace {
constexpr FatVolumeParser::Variant kFat16 = {kNotFat16Text, kFindingFat16Text, 2, 0xFFF8, true, false, true,
                                            "Maintaining Tree Structure for Tree Control"};
}  // namespace

ParserInfo fat16ParserInfo() {
    ParserInfo info;
    info.name = "FAT16";
    info.kind = FileSystemKind::Fat16;
    info.typeNames = {"fat16", "fat"};
    info.modes = {Mode::Standard, Mode::Advanced};
    info.restoresRecycleBin = false;
    info.expandingClearsList = true;
    info.caseInsensitiveNames = true;
    info.candidates = CandidateKind::Fat16;
    info.quietCleanSave = true;
    info.create = [](const ParserSetup& setup) { return std::make_unique<Fat16Class>(setup); };
    return info;
}

Fat16Class::Fat16Class(const ParserSetup& setup) : FatVolumeParser(setup, kFat16) {}

bool Fat16Class::acceptsBootSector(const uint8_t* b) {
    const platform::ByteReader boot(b, 512);
    // "MSDOS" at byte 3 is accepted outright. Without it, the boot sector reader must report
    // FAT16. Either way, the 16-bit count at 22, the sector size at 11 and byte 13 must not be
    // zero. The nonzero count at 22 keeps out sectors that Fat32Class accepts, which must hold 0
    // there.
    bool named = std::memcmp(b + 3, "MSDOS", 5) == 0;
    bool sound = !named && volumes::BootSector::soundFat(b).fileSystem == "FAT16";
    return (named || sound) && boot.le16(22) != 0 && boot.le16(11) != 0 && b[13] != 0;
}

// Take 512-byte sectors, 1 reserved sector, 2 FATs of 256 sectors and 512 root entries. The FATs
// start at 512, and the root area at (2 × 256 + 1) × 512 = 262656, 16384 bytes long. Data starts
// at 279040.
bool Fat16Class::validateBootSector(const uint8_t* b, FatGeometry& g) const {
    const platform::ByteReader boot(b, 512);
    if (!acceptsBootSector(b)) return false;
    g.bytesPerSector = boot.le16(11);
    g.sectorsPerCluster = b[13];
    g.clusterBytes = uint64_t{g.bytesPerSector} * g.sectorsPerCluster;
    const uint64_t reserved = boot.le16(14), fats = b[16], perFat = boot.le16(22);
    g.fatStart = static_cast<int64_t>(reserved * g.bytesPerSector);
    g.fatBytes = perFat * g.bytesPerSector;
    g.fatCount = static_cast<uint32_t>(fats);
    g.rootStart = static_cast<int64_t>((perFat * fats + reserved) * g.bytesPerSector);
    g.rootBytes = uint64_t{boot.le16(17)} * 32;
    g.dataStart = g.rootStart + static_cast<int64_t>(g.rootBytes);
    // A nonzero 16-bit total at 19 wins; 0 there means the 32-bit total at 32 is used.
    uint64_t total = boot.le16(19) != 0 ? boot.le16(19) : boot.le32(32);
    g.bootTotalBytes = total * g.bytesPerSector;
    return true;
}

}  // namespace quenlow::fs
