/*
 * Parses IMSM RAID metadata, the MPB, whose anchor is the second-to-last sector of a member and
 * whose further sectors lie just before it. read() fetches those sectors through the caller's
 * sector reader. parse() checks the signature, size and checksum before trusting anything else,
 * then reads the disk table and up to two volume records with their maps. read() finally drops
 * volumes that run past the member. Problems are collected as text in problems: a bad disk table
 * ends the parse early, and a bad volume is left out.
 */
#include "disk/ImsmMetadata.h"

#include "platform/ByteReader.h"

namespace quenlow::disk {

namespace {

using platform::ByteReader;

namespace mpb {
constexpr size_t kSignatureBytes = 32, kChecksum = 0x20, kSize = 0x24, kFamily = 0x28, kGeneration = 0x2C,
                 kAttributes = 0x34, kDisks = 0x38, kVolumes = 0x39;
constexpr uint32_t kAttrib2TbDisk = 0x04000000;  // the high halves of sizes and offsets are used
}  // namespace mpb
namespace disk {
constexpr size_t kSerial = 0, kSerialBytes = 16, kBlocksLow = 16, kStatus = 24, kBlocksHigh = 32;
}
namespace dev {
constexpr size_t kName = 0, kNameBytes = 16, kSizeLow = 16, kSizeHigh = 20, kMigrState = 88, kMap = 112;
}
namespace map {
constexpr size_t kStartLow = 0, kPerMemberLow = 4, kStrip = 12, kState = 14, kLevel = 15, kMembers = 16,
                 kFailed = 18, kStartHigh = 20, kPerMemberHigh = 24, kOrder = 48;
constexpr uint32_t kOrderRebuild = 1u << 24;
// A map is kOrder bytes of fields, then one 32-bit order entry per member: 4 members take 48 + 16
// = 64 bytes.
size_t bytes(uint8_t members) { return kOrder + size_t{members} * 4; }
}  // namespace map

constexpr uint32_t kSector = 512;

// Stops at the first zero byte or after count bytes, then trims trailing spaces from the padded
// field.
std::string text(const ByteReader& r, size_t at, size_t count) {
    std::string out;
    for (size_t i = 0; i < count && r.u8(at + i) != 0; ++i) out.push_back(static_cast<char>(r.u8(at + i)));
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// The high half counts only with useHigh: low 0x10 with high 1 gives 0x100000010, and 0x10 without
// it.
uint64_t wide(const ByteReader& r, size_t low, size_t high, bool useHigh) {
    return uint64_t{r.le32(low)} | (useHigh ? uint64_t{r.le32(high)} << 32 : 0);
}

}  // namespace

uint32_t ImsmMetadata::sectorsOf(std::span<const uint8_t> anchor) {
    const ByteReader r(anchor);
    if (!r.equals(0, kSignature)) return 0;
    // Rounds the MPB size up to whole sectors, so 1300 bytes take 3 sectors. 0 comes from a
    // missing signature or a stored size of 0.
    return (r.le32(mpb::kSize) + kSector - 1) / kSector;
}

std::optional<ImsmMetadata> ImsmMetadata::parse(std::span<const uint8_t> bytes) {
    const ByteReader r(bytes);
    if (!r.equals(0, kSignature)) return std::nullopt;
    ImsmMetadata m;
    m.version = text(r, kSignature.size(), mpb::kSignatureBytes - kSignature.size());
    m.storedChecksum = r.le32(mpb::kChecksum);
    m.mpbBytes = r.le32(mpb::kSize);
    m.family = r.le32(mpb::kFamily);
    m.generation = r.le32(mpb::kGeneration);
    m.attributes = r.le32(mpb::kAttributes);
    // A size outside these bounds leaves nothing to sum over. The stored checksum's complement is
    // recorded as computed, so the two differ.
    if (m.mpbBytes < kHeaderBytes || m.mpbBytes > kMaxBytes || m.mpbBytes > bytes.size()) {
        m.problems.push_back("its size of " + std::to_string(m.mpbBytes) + " bytes cannot be right");
        m.computedChecksum = ~m.storedChecksum;
        return m;
    }
    uint32_t sum = 0;
    // Sums the 32-bit words of the whole MPB, wrapping mod 2^32. The checksum field is among them,
    // so it is taken back out.
    for (size_t at = 0; at + 4 <= m.mpbBytes; at += 4) sum += r.le32(at);
    m.computedChecksum = sum - m.storedChecksum;
    if (!m.checksumGood()) {
        m.problems.push_back("its checksum does not match its contents; it is ignored");
        return m;
    }

    // Everything below lies inside the MPB's own bytes.
    const ByteReader in(bytes.first(m.mpbBytes));
    const bool high = (m.attributes & mpb::kAttrib2TbDisk) != 0;
    // A single byte, so at most 255 disks.
    const size_t diskCount = in.u8(mpb::kDisks);
    if (!in.fits(kHeaderBytes, diskCount * kDiskBytes)) {
        m.problems.push_back("its " + std::to_string(diskCount) + " disks do not fit in it");
        return m;
    }
    for (size_t i = 0; i < diskCount; ++i) {
        const size_t at = kHeaderBytes + i * kDiskBytes;
        Disk d;
        d.serial = text(in, at + disk::kSerial, disk::kSerialBytes);
        d.totalBlocks = wide(in, at + disk::kBlocksLow, at + disk::kBlocksHigh, high);
        d.status = in.le32(at + disk::kStatus);
        m.disks.push_back(std::move(d));
    }
    size_t at = kHeaderBytes + diskCount * kDiskBytes;
    const size_t volumeCount = in.u8(mpb::kVolumes);
    if (volumeCount > 2) m.problems.push_back("it names " + std::to_string(volumeCount) + " volumes; at most 2 are read");
    for (size_t v = 0; v < volumeCount && v < 2; ++v) {
        const size_t mapAt = at + dev::kMap;
        const uint8_t members = in.u8(mapAt + map::kMembers);
        const bool migrating = in.u8(at + dev::kMigrState) != 0;
        size_t size = dev::kMap + map::bytes(members);
        // A migrating volume carries a second map right after the first. Its member count is read
        // at its own offset, so the record's size depends on it.
        if (migrating) size += map::bytes(in.u8(at + size + map::kMembers));
        if (!in.fits(at, size)) {
            m.problems.push_back("volume " + std::to_string(v) + " runs past the end of the metadata");
            // Each volume starts where the last one ended, so one that does not fit leaves no
            // place for the rest.
            break;
        }
        Volume vol;
        vol.name = text(in, at + dev::kName, dev::kNameBytes);
        // The volume size reads its high half whatever the attribute says.
        vol.sizeSectors = wide(in, at + dev::kSizeLow, at + dev::kSizeHigh, true);
        vol.migrating = migrating;
        vol.start = wide(in, mapAt + map::kStartLow, mapAt + map::kStartHigh, high);
        vol.blocksPerMember = wide(in, mapAt + map::kPerMemberLow, mapAt + map::kPerMemberHigh, high);
        vol.stripSectors = in.le16(mapAt + map::kStrip);
        vol.mapState = in.u8(mapAt + map::kState);
        vol.rawLevel = in.u8(mapAt + map::kLevel);
        // Level 1 over more than two members is taken as RAID 10: raw 1 with 4 members gives 10,
        // while with 2 members it stays 1.
        vol.level = vol.rawLevel == 1 && members > 2 ? 10 : vol.rawLevel;
        vol.failedDisk = in.u8(mapAt + map::kFailed);
        // Advanced before the checks, so a volume left out below still moves the offset past its
        // bytes.
        at += size;
        const std::string label = "volume " + std::to_string(v) + " (" + vol.name + ")";
        std::string fault;
        if (members == 0 || members > diskCount)
            fault = "names " + std::to_string(members) + " members of " + std::to_string(diskCount) + " disks";
        else if (vol.level != 0 && vol.level != 1 && vol.level != 5 && vol.level != 10)
            fault = "has level " + std::to_string(vol.rawLevel) + ", which is not one IMSM knows";
        else if (vol.level != 1 && vol.stripSectors == 0)
            fault = "has a strip of 0 sectors";
        for (size_t s = 0; s < members && fault.empty(); ++s) {
            const uint32_t ord = in.le32(mapAt + map::kOrder + s * 4);
            // The low 24 bits name the disk; bit 24 marks the slot as rebuilding.
            const uint32_t index = ord & 0xFFFFFF;
            if (index >= diskCount)
                fault = "puts disk " + std::to_string(index) + " in slot " + std::to_string(s) + " of " +
                        std::to_string(diskCount) + " disks";
            // Still pushed for a slot that failed the check, since the volume is then dropped as a
            // whole.
            vol.order.push_back(index);
            vol.rebuilding.push_back((ord & map::kOrderRebuild) != 0);
        }
        if (!fault.empty()) {
            m.problems.push_back(label + " " + fault + "; left out");
            continue;
        }
        m.volumes.push_back(std::move(vol));
    }
    return m;
}

std::optional<ImsmMetadata> ImsmMetadata::read(const MemberSectorRead& read, uint64_t memberSectors) {
    if (memberSectors < 2) return std::nullopt;
    std::vector<uint8_t> bytes(kSector);
    // The anchor is the second-to-last sector of the member.
    if (!read(memberSectors - 2, 1, bytes.data())) return std::nullopt;
    const uint32_t sectors = sectorsOf(bytes);
    if (sectors == 0) return std::nullopt;
    // The further sectors lie before the anchor; a size past the bounds is named by parse().
    if (sectors > 1 && sectors <= kMaxBytes / kSector && sectors + 1 <= memberSectors) {
        bytes.resize(size_t{sectors} * kSector);
        // They end at the anchor and follow it in the buffer. With 1000 member sectors and 3 MPB
        // sectors, the anchor is 998, and sectors 996 and 997 are appended after it.
        if (!read(memberSectors - 1 - sectors, sectors - 1, bytes.data() + kSector)) return std::nullopt;
    }
    auto m = parse(bytes);
    if (!m) return m;
    for (auto it = m->volumes.begin(); it != m->volumes.end();) {
        // The MPB's own sectors at the end are no volume's.
        if (it->start > memberSectors || it->blocksPerMember > memberSectors - it->start) {
            m->problems.push_back("volume " + it->name + " (" + std::to_string(it->blocksPerMember) +
                                  " sectors from sector " + std::to_string(it->start) + ") runs past the member's " +
                                  std::to_string(memberSectors) + " sectors; left out");
            // erase returns the next element, so the iterator is not advanced here.
            it = m->volumes.erase(it);
        } else {
            ++it;
        }
    }
    return m;
}

int ImsmMetadata::diskWithSerial(std::string_view serial) const {
    for (size_t i = 0; i < disks.size(); ++i)
        if (!serial.empty() && disks[i].serial == serial) return static_cast<int>(i);
    return -1;
}

std::string ImsmMetadata::Volume::levelText() const {
    return level == 10 ? "raid10" : "raid" + std::to_string(level);
}

std::string ImsmMetadata::Volume::mapStateText() const {
    switch (mapState) {
    case Normal: return "normal";
    case Uninitialized: return "uninitialized";
    case Degraded: return "degraded";
    case Failed: return "failed";
    // Unknown states are shown by number.
    default: return "state " + std::to_string(mapState);
    }
}

}  // namespace quenlow::disk
