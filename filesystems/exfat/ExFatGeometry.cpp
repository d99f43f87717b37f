/*
 * Decodes an exFAT boot sector into byte offsets and sizes, falling back to the backup copy when
 * needed. Also gives the boot region checksum and the main-versus-backup comparison, both of which
 * leave out the fields only the main sector keeps current.
 */
#include "filesystems/exfat/ExFatGeometry.h"

#include "platform/ByteReader.h"

namespace quenlow::fs {

ExFatGeometry::Verdict ExFatGeometry::read(const disk::VolumeView& view, int64_t recordBytes) {
    fromBackup = false;
    const Verdict main = readAt(view, 0, recordBytes);
    // Otherwise the copy is tried at 6144, 12288, 24576 and 49152 bytes. A copy counts only when
    // it states the sector size it was read with.
    if (main == Verdict::Ok) return main;
    // The backup region begins at sector 12, in the sector size the copy itself states.
    for (int64_t shift = 9; shift <= 12; ++shift)
        if (readAt(view, 12 << shift, recordBytes) == Verdict::Ok && bytesPerSector == (int64_t{1} << shift)) {
            fromBackup = true;
            return Verdict::Ok;
        }
    // When no backup is found, sector 0's own verdict is kept, so Unreadable still tells a failed
    // read apart from a sector that is not exFAT.
    return main;
}

ExFatGeometry::Verdict ExFatGeometry::readAt(const disk::VolumeView& view, int64_t offset, int64_t recordBytes) {
    uint8_t s[512] = {};
    if (!view.read(offset, s, sizeof s).ok()) return Verdict::Unreadable;
    return decode(s, recordBytes) ? Verdict::Ok : Verdict::NotExfat;
}

bool ExFatGeometry::decode(std::span<const uint8_t> s, int64_t recordBytes) {
    const platform::ByteReader boot(s);
    if (!boot.equals(3, "EXFAT")) return false;
    const unsigned sectorShift = boot.u8(108), clusterShift = boot.u8(109);
    // Shifts of 9 and 3, for example, give 512-byte sectors, 8 sectors per cluster and 4096-byte
    // clusters. A sum of 25 is the 32 MiB cap.
    if (sectorShift < 9 || sectorShift > 12 || sectorShift + clusterShift > 25) return false;
    bytesPerSector = int64_t{1} << sectorShift;
    sectorsPerCluster = int64_t{1} << clusterShift;
    clusterBytes = bytesPerSector * sectorsPerCluster;
    fatStart = static_cast<int64_t>(boot.le32(80)) * bytesPerSector;
    dataStart = static_cast<int64_t>(boot.le32(88)) * bytesPerSector;
    rootCluster = boot.le32(96);
    volumeBytes = recordBytes;
    if (volumeBytes <= 0) {
        uint64_t sectors = boot.le64(72);
        // At most 2^50 sectors of at most 4096 bytes stays within 2^62, so larger sector counts
        // are pinned at 2^62 rather than overflowing.
        volumeBytes = sectors > (uint64_t{1} << 50) ? int64_t{1} << 62 : static_cast<int64_t>(sectors) * bytesPerSector;
    }
    maxCluster = static_cast<uint64_t>(volumeBytes / clusterBytes);
    if (maxCluster > 0xFFFFFFF7) maxCluster = 0xFFFFFFF7;  // the values above name no cluster
    return true;
}

namespace {

bool keptInMainOnly(size_t i) {
    return i == ExFatGeometry::kVolumeFlags || i == ExFatGeometry::kVolumeFlags + 1 || i == ExFatGeometry::kPercentInUse;
}

}  // namespace

uint32_t ExFatGeometry::bootRegionChecksum(std::span<const uint8_t> sectors) {
    uint32_t sum = 0;
    // The same rotate-right-and-add as the entry set checksum, but 32 bits wide. Indices count
    // from the span's start, so `sectors` must begin at the boot sector.
    for (size_t i = 0; i < sectors.size(); ++i)
        if (!keptInMainOnly(i)) sum = ((sum & 1) != 0 ? 0x80000000u : 0u) + (sum >> 1) + sectors[i];
    return sum;
}

bool ExFatGeometry::sameBootSector(std::span<const uint8_t> main, std::span<const uint8_t> backup) {
    if (main.size() != backup.size()) return false;
    for (size_t i = 0; i < main.size(); ++i)
        if (main[i] != backup[i] && !keptInMainOnly(i)) return false;
    return true;
}

}  // namespace quenlow::fs
