/*
 * Decodes Linux md superblocks from raw bytes. parse() hands version 0.90 to parse090() and the
 * 1.x versions to parse1(); each parser fills an MdSuperblock and computes a checksum to set
 * beside the stored one. location() gives the byte offset at which each version is looked for on a
 * member. problems() checks the decoded fields against that offset and the member's size. The text
 * helpers render fields for display.
 */
#include "disk/MdSuperblock.h"

#include "disk/RaidGeometry.h"

#include "platform/ByteReader.h"
#include "platform/TextConvert.h"

namespace quenlow::disk {

namespace {

using platform::ByteReader;

// Version 0.90: 32-bit words in the writer's byte order.
namespace v090 {
constexpr size_t kBytes = 4096;
// Each offset is a 32-bit word index times 4; the UUID is split between word 5 and the three words
// from word 13 on.
constexpr size_t kMajor = 1 * 4, kMinor = 2 * 4, kUuid0 = 5 * 4, kCtime = 6 * 4, kLevel = 7 * 4,
                 kSizeKiB = 8 * 4, kRaidDisks = 10 * 4, kUuid1 = 13 * 4, kUtime = 32 * 4, kChecksum = 38 * 4,
                 kEvents = 39 * 4, kLayout = 64 * 4, kChunkBytes = 65 * 4, kThisDisk = 992 * 4;
// Offsets inside this member's own disk descriptor, which starts at kThisDisk.
constexpr size_t kDiskRaidDisk = 3 * 4, kDiskState = 4 * 4;
constexpr uint32_t kStateFaulty = 1, kStateActive = 2, kStateSync = 4;
// The most raid disks problems() accepts from a 0.90 superblock.
constexpr uint32_t kMaxDisks = 27;
}  // namespace v090

// Versions 1.x: little-endian.
namespace v1 {
constexpr size_t kHeader = 256;
// kRoles is where the role table starts, right after the 256-byte header, with two bytes per
// device.
constexpr size_t kMajor = 4, kUuid = 16, kName = 32, kCtime = 64, kLevel = 72, kLayout = 76, kChunkSectors = 88,
                 kRaidDisks = 92, kDataOffset = 128, kDataSize = 136, kSuperOffset = 144, kDevNumber = 160,
                 kUtime = 192, kEvents = 200, kChecksum = 216, kMaxDev = 220, kRoles = 256;
}  // namespace v1

uint32_t word(const ByteReader& r, size_t at, bool big) { return big ? r.be32(at) : r.le32(at); }

// Adds the carry above 32 bits back into the low word; the cast drops any carry from that
// addition. Example: sum 0x100000005 gives 5 + 1 = 6.
uint32_t fold(uint64_t sum) { return static_cast<uint32_t>((sum & 0xffffffffu) + (sum >> 32)); }

std::optional<MdSuperblock> parse090(std::span<const uint8_t> bytes) {
    ByteReader r(bytes);
    // All 4096 bytes are needed, since the checksum covers every word.
    if (!r.fits(0, v090::kBytes)) return std::nullopt;
    bool big = false;
    // The byte order is found from the magic: little-endian is tried first, then big-endian. Every
    // later word is read in the order that matched.
    if (r.le32(0) != MdSuperblock::kMagic) {
        if (r.be32(0) != MdSuperblock::kMagic) return std::nullopt;
        big = true;
    }
    if (word(r, v090::kMajor, big) != 0 || word(r, v090::kMinor, big) != 90) return std::nullopt;
    MdSuperblock sb;
    sb.version = MdSuperblock::Version::V090;
    sb.bigEndian = big;
    // The first UUID word comes from kUuid0 and the other three from kUuid1 on. Each word is then
    // stored most significant byte first, so 0x12345678 becomes 12 34 56 78 whatever the writer's
    // order.
    const uint32_t uuidWords[4] = {word(r, v090::kUuid0, big), word(r, v090::kUuid1, big),
                                   word(r, v090::kUuid1 + 4, big), word(r, v090::kUuid1 + 8, big)};
    for (size_t i = 0; i < 4; ++i)
        for (size_t b = 0; b < 4; ++b) sb.uuid[i * 4 + b] = static_cast<uint8_t>(uuidWords[i] >> (24 - 8 * b));
    sb.creationTime = word(r, v090::kCtime, big);
    sb.level = static_cast<int32_t>(word(r, v090::kLevel, big));
    // The size is stored in KiB; times 2 gives 512-byte sectors (1000 KiB gives 2000 sectors).
    sb.dataSectors = uint64_t{word(r, v090::kSizeKiB, big)} * 2;
    sb.raidDisks = word(r, v090::kRaidDisks, big);
    sb.updateTime = word(r, v090::kUtime, big);
    sb.events = big ? r.be64(v090::kEvents) : r.le64(v090::kEvents);
    sb.layout = word(r, v090::kLayout, big);
    sb.chunkBytes = word(r, v090::kChunkBytes, big);
    const uint32_t state = word(r, v090::kThisDisk + v090::kDiskState, big);
    const uint32_t raidDisk = word(r, v090::kThisDisk + v090::kDiskRaidDisk, big);
    // Faulty outranks every other bit; active or in sync takes the descriptor's raid disk number;
    // anything else counts as a spare.
    if ((state & v090::kStateFaulty) != 0)
        sb.role = MdSuperblock::kRoleFaulty;
    else if ((state & (v090::kStateActive | v090::kStateSync)) != 0)
        sb.role = raidDisk;
    else
        sb.role = MdSuperblock::kRoleSpare;
    sb.storedChecksum = word(r, v090::kChecksum, big);
    // Sums all 1024 words except the checksum word itself, then folds the sum.
    uint64_t sum = 0;
    for (size_t at = 0; at < v090::kBytes; at += 4)
        if (at != v090::kChecksum) sum += word(r, at, big);
    sb.computedChecksum = fold(sum);
    return sb;
}

std::optional<MdSuperblock> parse1(std::span<const uint8_t> bytes, MdSuperblock::Version version) {
    ByteReader r(bytes);
    if (!r.fits(0, v1::kHeader) || r.le32(0) != MdSuperblock::kMagic || r.le32(v1::kMajor) != 1)
        return std::nullopt;
    MdSuperblock sb;
    sb.version = version;
    for (size_t i = 0; i < 16; ++i) sb.uuid[i] = r.u8(v1::kUuid + i);
    for (size_t i = 0; i < 32 && r.u8(v1::kName + i) != 0; ++i) sb.name.push_back(static_cast<char>(r.u8(v1::kName + i)));
    // Only the low 40 bits are kept as seconds.
    sb.creationTime = r.le64(v1::kCtime) & 0xFFFFFFFFFFull;
    sb.level = static_cast<int32_t>(r.le32(v1::kLevel));
    sb.layout = r.le32(v1::kLayout);
    // The chunk is stored in sectors: 128 gives 65536 bytes.
    sb.chunkBytes = uint64_t{r.le32(v1::kChunkSectors)} * 512;
    sb.raidDisks = r.le32(v1::kRaidDisks);
    sb.dataOffset = r.le64(v1::kDataOffset);
    sb.dataSectors = r.le64(v1::kDataSize);
    sb.superOffset = r.le64(v1::kSuperOffset);
    sb.updateTime = r.le64(v1::kUtime) & 0xFFFFFFFFFFull;
    sb.events = r.le64(v1::kEvents);
    sb.storedChecksum = r.le32(v1::kChecksum);
    const uint32_t maxDev = r.le32(v1::kMaxDev);
    sb.maxDevices = maxDev;
    const uint32_t devNumber = r.le32(v1::kDevNumber);
    // A role table beyond the bytes read leaves the role unknown (a spare) and the checksum
    // uncomputable: problems() names the count.
    if (maxDev <= MdSuperblock::kMaxDevices) {
        // A device number past the role table leaves the member a spare.
        sb.role = devNumber < maxDev ? r.le16(v1::kRoles + size_t{devNumber} * 2) : MdSuperblock::kRoleSpare;
        // The checksum covers the header and the role table. It is summed as 32-bit words,
        // skipping the checksum word, and any 2-byte tail is added as a 16-bit value. Example:
        // maxDev 3 gives 262 bytes; the loop stops at 260 and adds the le16 at 260.
        size_t size = v1::kHeader + size_t{maxDev} * 2;
        uint64_t sum = 0;
        size_t at = 0;
        for (; at + 4 <= size; at += 4)
            if (at != v1::kChecksum) sum += r.le32(at);
        if (size - at == 2) sum += r.le16(at);
        sb.computedChecksum = fold(sum);
    } else {
        // Storing the complement makes checksumGood() false.
        sb.computedChecksum = ~sb.storedChecksum;
    }
    return sb;
}

}  // namespace

int64_t MdSuperblock::location(Version version, int64_t memberBytes) {
    const int64_t sectors = memberBytes / 512;
    int64_t sector = -1;
    switch (version) {
    case Version::V090:
        // For 0.90, the sector count is rounded down to a multiple of 128 (64 KiB), less 128. A
        // member of 1000 sectors gives 896 - 128 = 768.
        sector = (sectors & ~int64_t{127}) - 128;
        break;
    case Version::V10:
        // For 1.0, the position is 16 sectors before the end, rounded down to 8 sectors. A member
        // of 1003 sectors gives 987 & ~7 = 984.
        sector = (sectors - 16) & ~int64_t{7};
        break;
    case Version::V11:
        sector = 0;
        break;
    case Version::V12:
        sector = 8;
        break;
    }
    // All 8 sectors (4096 bytes) must fit on the member; the result is in bytes.
    if (sector < 0 || (sector + 8) * 512 > memberBytes) return -1;
    return sector * 512;
}

std::optional<MdSuperblock> MdSuperblock::parse(std::span<const uint8_t> bytes, Version version) {
    return version == Version::V090 ? parse090(bytes) : parse1(bytes, version);
}

std::string MdSuperblock::uuidText() const { return platform::hexGroups(uuid.data(), uuid.size()); }

std::string MdSuperblock::versionText() const {
    switch (version) {
    case Version::V090: return "0.90";
    case Version::V10: return "1.0";
    case Version::V11: return "1.1";
    case Version::V12: return "1.2";
    }
    return "";
}

std::string MdSuperblock::levelText() const {
    switch (level) {
    case -1: return "linear";
    case 0: return "raid0";
    case 1: return "raid1";
    case 4: return "raid4";
    case 5: return "raid5";
    case 6: return "raid6";
    case 10: return "raid10";
    default: return "level " + std::to_string(level);
    }
}

std::string MdSuperblock::layoutText() const {
    if (level == 10) {
        const std::string name = raid10LayoutName(static_cast<int32_t>(layout));
        // An unnamed RAID-10 layout falls back to its number.
        return name.empty() ? "layout " + std::to_string(layout) : name;
    }
    // Only RAID-5 and RAID-6 have parity layout names; other levels get "".
    if (level != 5 && level != 6) return "";
    switch (layout) {
    case LeftAsymmetric: return "left-asymmetric";
    case RightAsymmetric: return "right-asymmetric";
    case LeftSymmetric: return "left-symmetric";
    case RightSymmetric: return "right-symmetric";
    default: return "layout " + std::to_string(layout);
    }
}

std::vector<std::string> MdSuperblock::problems(int64_t memberBytes) const {
    std::vector<std::string> out;
    if (!checksumGood()) out.push_back("its checksum does not match its contents");
    // A 0.90 superblock is limited to v090::kMaxDisks, and 1.x to what its role table can hold.
    const uint32_t maxDisks = version == Version::V090 ? v090::kMaxDisks : kMaxDevices;
    if (raidDisks == 0 || raidDisks > maxDisks)
        out.push_back("it names " + std::to_string(raidDisks) + " raid disks");
    const bool striped = level == 0 || level == 4 || level == 5 || level == 6 || level == 10;
    // A 1.x role table must fit in the bytes read and hold a slot for every raid disk.
    if (version != Version::V090 && (maxDevices > kMaxDevices || maxDevices < raidDisks))
        out.push_back("its role table of " + std::to_string(maxDevices) + " entries cannot be right");
    if (striped && chunkBytes == 0) out.push_back("its chunk size is 0");
    if (striped && chunkBytes % 512 != 0) out.push_back("its chunk size is not a whole number of sectors");
    // The role is only bounded when it is a slot number rather than a special role.
    if (role != kRoleSpare && role != kRoleFaulty && role != kRoleJournal && role >= raidDisks)
        out.push_back("this member's role " + std::to_string(role) + " lies beyond its " +
                      std::to_string(raidDisks) + " raid disks");
    // A member of unknown or zero size counts as 0 sectors, so any data area is reported.
    const uint64_t memberSectors = memberBytes > 0 ? static_cast<uint64_t>(memberBytes) / 512 : 0;
    // Checking the offset first keeps the subtraction from wrapping, with no dataOffset +
    // dataSectors sum to overflow.
    if (dataOffset > memberSectors || dataSectors > memberSectors - dataOffset)
        out.push_back("its data area (" + std::to_string(dataSectors) + " sectors from sector " +
                      std::to_string(dataOffset) + ") runs past the member's " + std::to_string(memberSectors) +
                      " sectors");
    // Only 1.x superblocks record superOffset. It is compared with location() converted to
    // sectors.
    if (version != Version::V090) {
        const int64_t at = location(version, memberBytes);
        if (at < 0 || superOffset != static_cast<uint64_t>(at) / 512)
            out.push_back("it says it lies at sector " + std::to_string(superOffset) + ", not where it was found");
    }
    return out;
}

}  // namespace quenlow::disk
