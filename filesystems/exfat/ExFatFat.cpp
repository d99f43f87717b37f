/*
 * Gives 32-bit FAT entries, each found at fatStart plus four times the cluster number. Entries
 * come from a direct-mapped cache of 256 blocks of 64 KiB, or in test mode from their own 512-byte
 * sector. Any unreadable part of a read is clipped to the FAT and reported.
 */
#include "filesystems/exfat/ExFatFat.h"

#include <algorithm>
#include <cstring>

namespace quenlow::fs {

ExFatFat::ExFatFat(disk::VolumeView view, const ExFatGeometry& geometry, bool driveFormatted)
    : view_(view), geometry_(geometry), driveFormatted_(driveFormatted), slots_(kSlots) {}

void ExFatFat::note(int64_t at, const disk::VolumeView::ReadReport& report) {
    if (account == nullptr || report.ok()) return;
    // A block may reach past the FAT's end: only the FAT's own sectors count.
    const int64_t end = geometry_.fatStart + 4 * static_cast<int64_t>(geometry_.maxCluster + 2);
    disk::VolumeView::ReadReport fat;
    for (const auto* list : {&report.failed, &report.pastSource})
        for (const disk::ByteRange& r : *list) {
            // Report ranges are relative to `at`, so each one is clipped to the FAT's bytes and
            // then made relative to `at` again.
            const int64_t from = std::max<int64_t>(at + static_cast<int64_t>(r.offset), geometry_.fatStart);
            const int64_t to = std::min<int64_t>(at + static_cast<int64_t>(r.end()), end);
            if (from < to) disk::addRange(fat.failed, static_cast<uint64_t>(from - at), static_cast<uint64_t>(to - from));
        }
    account->addFailures(MetadataKind::FatSectors, at, fat, 512, 0);
}

uint32_t ExFatFat::next(uint32_t cluster) {
    ++lookups_;
    if (driveFormatted_ || !geometry_.validCluster(cluster)) return kEndOfChain;
    const int64_t at = geometry_.fatStart + 4 * static_cast<int64_t>(cluster);
    uint8_t e[4];
    if (readEachSector) {
        uint8_t sector[512] = {};
        note(at / 512 * 512, view_.read(at / 512 * 512, sector, sizeof sector));
        // fatStart is a multiple of the sector size, so `at` is a multiple of 4 and an entry's
        // four bytes never cross a sector or block end.
        std::memcpy(e, sector + at % 512, 4);
    } else {
        const int64_t block = at / kBlockBytes;
        // A block shares its slot with every block 256 apart: block 300 goes to slot 44 and
        // replaces whatever block was held there.
        Slot& slot = slots_[static_cast<size_t>(block) % kSlots];
        if (slot.block != block) {
            slot.bytes.assign(kBlockBytes, 0);
            note(block * kBlockBytes, view_.read(block * kBlockBytes, slot.bytes.data(), slot.bytes.size()));
            slot.block = block;
        }
        std::memcpy(e, slot.bytes.data() + at % kBlockBytes, 4);
    }
    // Little-endian. The top byte is widened to 32 bits before the 24-bit shift, so it cannot land
    // in an int's sign bit.
    return e[0] | (e[1] << 8) | (e[2] << 16) | (static_cast<uint32_t>(e[3]) << 24);
}

}  // namespace quenlow::fs
