/*
 * Decodes DDF from one member: read() checks the anchor in the last sector, has Reader fetch both
 * headers and check them against it, picks one, then reads its four sections at sector offsets
 * from that header's own LBA and hands each to a decoder. Each decoder checks magic and CRC before
 * taking entries and records each refusal as a sentence in problems rather than failing, so a
 * partly damaged container still yields whatever checks out. Configuration names are filled in
 * last by matching virtual disk GUIDs.
 */
#include "disk/DdfMetadata.h"


#include "platform/ByteReader.h"
#include "platform/TextConvert.h"

namespace quenlow::disk {

namespace {

using platform::ByteReader;

constexpr size_t kSector = 512;
constexpr size_t kCrc = 4, kGuid = 8;

namespace header {
constexpr size_t kRevision = 32, kSequence = 40, kOpen = 48, kPrimaryLba = 96, kSecondaryLba = 104, kType = 112,
                 kRecordSectors = 134, kMaxElements = 136,
                 kPhys = 200, kVirt = 208, kConfig = 216, kData = 224;
constexpr uint8_t kAnchor = 0, kPrimary = 1, kSecondary = 2;
}  // namespace header
namespace phys {
constexpr uint32_t kMagic = 0x22222222;
constexpr size_t kEntries = 64, kEntryBytes = 64, kMax = 10, kRefnum = 24, kType = 28, kState = 30, kConfigSize = 32;
}  // namespace phys
namespace virt {
constexpr uint32_t kMagic = 0xDDDDDDDD;
constexpr size_t kEntries = 64, kEntryBytes = 64, kMax = 10, kState = 32, kName = 48, kNameBytes = 16;
}  // namespace virt
namespace config {
constexpr uint32_t kMagic = 0xEEEEEEEE;
constexpr size_t kSequence = 36, kElements = 64, kChunkShift = 66, kLevel = 67, kQualifier = 68, kSecondaryCount = 69,
                 kSecondaryPosition = 70, kSecondaryLevel = 71, kBlocks = 72, kArrayBlocks = 80, kRefnums = 512;
}  // namespace config
namespace data {
constexpr uint32_t kMagic = 0x33333333;
constexpr size_t kRefnum = 32;
}

struct CrcTable {
    uint32_t t[256];
    // Builds the 256-entry table at compile time, eight shift and conditional XOR steps per entry.
    constexpr CrcTable() : t{} {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ ((c & 1) != 0 ? 0xEDB88320u : 0);
            t[i] = c;
        }
    }
};
constexpr CrcTable kCrcTable;

// Copies the 24 GUID bytes starting at offset `at`.
DdfMetadata::Guid guidAt(const ByteReader& r, size_t at) {
    DdfMetadata::Guid g{};
    for (size_t i = 0; i < g.size(); ++i) g[i] = r.u8(at + i);
    return g;
}

bool allFF(const DdfMetadata::Guid& g) {
    for (uint8_t b : g)
        if (b != 0xFF) return false;
    return true;
}

bool crcHolds(std::span<const uint8_t> bytes) {
    // Buffers under 8 bytes cannot hold the magic and CRC fields and never pass.
    return bytes.size() >= 8 && ByteReader(bytes).be32(kCrc) == DdfMetadata::crc(bytes);
}

class Reader {
public:
    // Holds references to the read function and the result, so both must outlive it.
    Reader(const MemberSectorRead& read, uint64_t memberSectors, DdfMetadata& out)
        : read_(read), memberSectors_(memberSectors), out_(out) {}

    // The sectors of a section, or empty with the reason named.
    std::vector<uint8_t> section(const char* what, uint64_t base, const ByteReader& h, size_t at) {
        const uint64_t offset = h.be32(at);
        const uint32_t sectors = h.be32(at + 4);
        // A zero-length section is simply absent, with no problem named.
        if (sectors == 0) return {};
        // Comparing against the room left after base + offset avoids overflow: on a 1000-sector
        // member, base 990 and offset 5 leave 5 sectors, so a 10-sector section is refused.
        if (sectors > DdfMetadata::kMaxSectionSectors || base + offset > memberSectors_ ||
            sectors > memberSectors_ - base - offset) {
            out_.problems.push_back(std::string("its ") + what + " (" + std::to_string(sectors) + " sectors at sector " +
                                    std::to_string(base + offset) + ") cannot be right; left out");
            return {};
        }
        std::vector<uint8_t> bytes(size_t{sectors} * kSector);
        if (!read_(base + offset, sectors, bytes.data())) {
            out_.problems.push_back(std::string("its ") + what + " cannot be read");
            return {};
        }
        return bytes;
    }

    // A primary or secondary header at `lba` that agrees with the anchor, or empty.
    std::vector<uint8_t> header(uint64_t lba, uint8_t type, const ByteReader& anchor) {
        // An all-ones LBA names no header and is skipped without a problem.
        if (lba == ~uint64_t{0}) return {};
        const char* name = type == header::kPrimary ? "primary header" : "secondary header";
        std::vector<uint8_t> bytes(kSector);
        // The header must lie before the last sector, which holds the anchor.
        if (lba + 1 >= memberSectors_ || !read_(lba, 1, bytes.data())) {
            out_.problems.push_back(std::string("its ") + name + " at sector " + std::to_string(lba) +
                                    " lies past the member");
            return {};
        }
        const ByteReader r(bytes);
        if (r.be32(0) != DdfMetadata::kMagic || !crcHolds(bytes)) {
            out_.problems.push_back(std::string("its ") + name + " at sector " + std::to_string(lba) +
                                    (r.be32(0) != DdfMetadata::kMagic ? " is missing" : " fails its CRC"));
            return {};
        }
        bool same = r.u8(header::kType) == type;
        // Bytes 8..40 and 96..112 must equal the anchor's, which covers the container GUID, the
        // revision and both header LBAs.
        for (size_t i = kGuid; i < header::kSequence; ++i) same = same && r.u8(i) == anchor.u8(i);
        for (size_t i = header::kPrimaryLba; i < header::kType; ++i) same = same && r.u8(i) == anchor.u8(i);
        if (!same) {
            out_.problems.push_back(std::string("its ") + name + " does not agree with the anchor");
            return {};
        }
        return bytes;
    }

private:
    const MemberSectorRead& read_;
    uint64_t memberSectors_;
    DdfMetadata& out_;
};

void decodePhysicalDisks(std::span<const uint8_t> bytes, DdfMetadata& m) {
    const ByteReader r(bytes);
    if (r.be32(0) != phys::kMagic || !crcHolds(bytes)) {
        m.problems.push_back("its physical disk records fail their CRC; left out");
        return;
    }
    // The entry count comes from the record itself; entries start at byte 64, 64 bytes each, and a
    // count beyond the buffer names a problem but keeps the entries that fit.
    const size_t count = r.be16(phys::kMax);
    for (size_t i = 0; i < count; ++i) {
        const size_t at = phys::kEntries + i * phys::kEntryBytes;
        if (!r.fits(at, phys::kEntryBytes)) {
            m.problems.push_back("its physical disk records name " + std::to_string(count) + " disks, more than fit");
            break;
        }
        DdfMetadata::PhysicalDisk d;
        d.refnum = r.be32(at + phys::kRefnum);
        if (d.refnum == 0xFFFFFFFF) continue;  // not in use
        d.guid = guidAt(r, at);
        d.type = r.be16(at + phys::kType);
        d.state = r.be16(at + phys::kState);
        d.configSectors = r.be64(at + phys::kConfigSize);
        m.disks.push_back(d);
    }
}

void decodeVirtualDisks(std::span<const uint8_t> bytes, DdfMetadata& m) {
    const ByteReader r(bytes);
    if (r.be32(0) != virt::kMagic || !crcHolds(bytes)) {
        m.problems.push_back("its virtual disk records fail their CRC; left out");
        return;
    }
    const size_t count = r.be16(virt::kMax);
    // Unlike the physical records, entries past the buffer end are dropped without a problem.
    for (size_t i = 0; i < count && r.fits(virt::kEntries + i * virt::kEntryBytes, virt::kEntryBytes); ++i) {
        const size_t at = virt::kEntries + i * virt::kEntryBytes;
        DdfMetadata::VirtualDisk v;
        v.guid = guidAt(r, at);
        // An all-0xFF GUID marks an unused entry.
        if (allFF(v.guid)) continue;
        v.state = r.u8(at + virt::kState);
        // The name takes up to 16 bytes, stops at the first NUL and then loses trailing spaces:
        // "DATA  " gives "DATA".
        for (size_t k = 0; k < virt::kNameBytes && r.u8(at + virt::kName + k) != 0; ++k)
            v.name.push_back(static_cast<char>(r.u8(at + virt::kName + k)));
        while (!v.name.empty() && v.name.back() == ' ') v.name.pop_back();
        m.virtualDisks.push_back(std::move(v));
    }
}

void decodeConfigurations(std::span<const uint8_t> bytes, size_t recordSectors, size_t maxElements, DdfMetadata& m) {
    const size_t recordBytes = recordSectors * kSector;
    // Each record keeps member reference numbers (4 bytes each) from byte 512 followed by their
    // offsets (8 bytes each), so it needs 512 + 12 bytes per element: 16 elements take 704 bytes,
    // too many for a 1-sector record.
    if (recordSectors == 0 || config::kRefnums + maxElements * 12 > recordBytes) {
        m.problems.push_back("its configuration records of " + std::to_string(recordSectors) + " sectors cannot hold " +
                             std::to_string(maxElements) + " members each; left out");
        return;
    }
    for (size_t at = 0; at + recordBytes <= bytes.size(); at += recordBytes) {
        const auto record = bytes.subspan(at, recordBytes);
        const ByteReader r(record);
        if (r.be32(0) != config::kMagic) continue;  // spare assignments, vendor records, unused
        // The index counts records from the section start, unused ones included.
        const size_t index = at / recordBytes;
        if (!crcHolds(record)) {
            m.problems.push_back("configuration record " + std::to_string(index) + " fails its CRC; left out");
            continue;
        }
        DdfMetadata::Configuration c;
        c.guid = guidAt(r, kGuid);
        c.sequence = r.be32(config::kSequence);
        c.primaryLevel = r.u8(config::kLevel);
        c.qualifier = r.u8(config::kQualifier);
        c.secondaryCount = r.u8(config::kSecondaryCount);
        c.secondaryPosition = r.u8(config::kSecondaryPosition);
        c.secondaryLevel = r.u8(config::kSecondaryLevel);
        const uint8_t shift = r.u8(config::kChunkShift);
        // Shifts of 16 or more give strip size 0; shift 7 gives 128 sectors.
        c.stripSectors = shift < 16 ? 1u << shift : 0;
        c.memberSectors = r.be64(config::kBlocks);
        c.arraySectors = r.be64(config::kArrayBlocks);
        const size_t count = r.be16(config::kElements);
        if (count == 0 || count > maxElements) {
            m.problems.push_back("configuration record " + std::to_string(index) + " names " + std::to_string(count) +
                                 " members of at most " + std::to_string(maxElements) + "; left out");
            continue;
        }
        for (size_t i = 0; i < count; ++i) {
            c.members.push_back(r.be32(config::kRefnums + i * 4));
            // Offsets follow the whole reference number array sized for maxElements, not for
            // count.
            c.offsets.push_back(r.be64(config::kRefnums + maxElements * 4 + i * 8));
        }
        bool replaced = false;
        // A record for the same virtual disk and secondary position replaces the kept one only
        // when its sequence is higher; on an equal sequence the first one stays.
        for (auto& old : m.configurations)
            if (old.guid == c.guid && old.secondaryPosition == c.secondaryPosition) {
                if (c.sequence > old.sequence) old = c;
                replaced = true;
            }
        if (!replaced) m.configurations.push_back(std::move(c));
    }
}

}  // namespace

uint32_t DdfMetadata::crc(std::span<const uint8_t> bytes) {
    uint32_t c = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        // The CRC field's four bytes are fed as 0xFF and the register starts at 0 with no final
        // inversion, so the result compares directly with the stored value.
        const uint8_t b = i >= kCrc && i < kCrc + 4 ? 0xFF : bytes[i];
        c = kCrcTable.t[(c ^ b) & 0xFF] ^ (c >> 8);
    }
    return c;
}

std::optional<DdfMetadata> DdfMetadata::read(const MemberSectorRead& read, uint64_t memberSectors) {
    // The anchor takes the last sector and a header must lie before it, so fewer than two sectors
    // cannot hold DDF.
    if (memberSectors < 2) return std::nullopt;
    std::vector<uint8_t> anchorBytes(kSector);
    if (!read(memberSectors - 1, 1, anchorBytes.data())) return std::nullopt;
    const ByteReader anchor(anchorBytes);
    if (anchor.be32(0) != kMagic) return std::nullopt;
    DdfMetadata m;
    m.containerGuid = guidAt(anchor, kGuid);
    // The GUID and revision are taken before the CRC check, so even a failed anchor reports them.
    for (size_t i = 0; i < 8 && anchor.u8(header::kRevision + i) != 0; ++i)
        m.revision.push_back(static_cast<char>(anchor.u8(header::kRevision + i)));
    // An anchor whose type byte is wrong is named under the same CRC problem and stops decoding
    // there.
    if (!crcHolds(anchorBytes) || anchor.u8(header::kType) != header::kAnchor) {
        m.problems.push_back("its anchor header fails its CRC");
        return m;
    }
    Reader reader(read, memberSectors, m);
    const uint64_t primaryLba = anchor.be64(header::kPrimaryLba);
    const uint64_t secondaryLba = anchor.be64(header::kSecondaryLba);
    const auto primary = reader.header(primaryLba, header::kPrimary, anchor);
    const auto secondary = reader.header(secondaryLba, header::kSecondary, anchor);
    const ByteReader p(primary), s(secondary);
    // The secondary when it is newer and was closed cleanly, or when the primary is unusable.
    const bool useSecondary = !secondary.empty() &&
                              (primary.empty() || (p.be32(header::kSequence) < s.be32(header::kSequence) && s.u8(header::kOpen) == 0) ||
                               (p.be32(header::kSequence) == s.be32(header::kSequence) && p.u8(header::kOpen) != 0 &&
                                s.u8(header::kOpen) == 0));
    // With neither header usable, the result holds only the anchor's GUID, revision and the
    // problems.
    if (primary.empty() && !useSecondary) {
        m.problems.push_back("it has no usable primary or secondary header");
        return m;
    }
    // Example: primary sequence 7 still open and secondary 7 closed picks the secondary; primary 7
    // and secondary 8 still open keeps the primary.
    const ByteReader& h = useSecondary ? s : p;
    // Section offsets count from the chosen header's own sector.
    const uint64_t base = useSecondary ? secondaryLba : primaryLba;
    m.secondaryActive = useSecondary;
    m.sequence = h.be32(header::kSequence);
    const auto physBytes = reader.section("physical disk records", base, h, header::kPhys);
    if (!physBytes.empty()) decodePhysicalDisks(physBytes, m);
    const auto virtBytes = reader.section("virtual disk records", base, h, header::kVirt);
    if (!virtBytes.empty()) decodeVirtualDisks(virtBytes, m);
    const auto confBytes = reader.section("configuration records", base, h, header::kConfig);
    // Record size and element limit come from the chosen header, not the anchor.
    if (!confBytes.empty()) decodeConfigurations(confBytes, h.be16(header::kRecordSectors), h.be16(header::kMaxElements), m);
    const auto dataBytes = reader.section("disk data", base, h, header::kData);
    if (!dataBytes.empty()) {
        const ByteReader d(dataBytes);
        // Only the first sector of the disk data section is covered by the CRC check here.
        if (d.be32(0) == data::kMagic && crcHolds(std::span<const uint8_t>(dataBytes).first(kSector))) {
            m.thisGuid = guidAt(d, kGuid);
            m.thisRefnum = d.be32(data::kRefnum);
            m.thisKnown = true;
        } else {
            m.problems.push_back("its disk data fails its CRC: which disk this is stays unknown");
        }
    }
    // Names are copied by GUID after all sections are read, so a configuration with no matching
    // virtual disk record keeps an empty name.
    for (auto& c : m.configurations)
        for (const auto& v : m.virtualDisks)
            if (v.guid == c.guid) c.name = v.name;
    return m;
}

std::string DdfMetadata::guidText(const Guid& guid) { return platform::hexGroups(guid.data(), guid.size()); }

// Returns the first position holding refnum.
int DdfMetadata::positionOf(const Configuration& config, uint32_t refnum) {
    for (size_t i = 0; i < config.members.size(); ++i)
        if (config.members[i] == refnum) return static_cast<int>(i);
    return -1;
}

int DdfMetadata::Configuration::mdLevel() const {
    // With more than one secondary, only RAID-1 maps to md level 10; any other primary level gives
    // -1000.
    if (secondaryCount > 1) return primaryLevel == Raid1 ? 10 : -1000;
    switch (primaryLevel) {
    case Raid0: return 0;
    case Raid1: return 1;
    case Raid4: return 4;
    case Raid5: return 5;
    case Raid6: return 6;
    case Raid1E: return 10;
    // Concat maps to md's linear -1; JBOD, RAID-3, 5E and 5EE fall to -1000.
    case Concat: return -1;
    default: return -1000;
    }
}

uint32_t DdfMetadata::Configuration::mdLayout() const {
    // md's RAID-5 algorithms: 0 left-asymmetric, 1 right-asymmetric, 2 left-symmetric; for
    // RAID-6 md keeps DDF's own rotations apart (8 zero-restart, 9 N-restart, 10 N-continue).
    if (primaryLevel == Raid5) {
        if (qualifier == ParityNRestart) return 0;
        if (qualifier == ParityZeroRestart) return 1;
        if (qualifier == ParityNContinue) return 2;
        // Qualifiers not listed give 0xFFFF.
        return 0xFFFF;
    }
    if (primaryLevel == Raid6) {
        if (qualifier == ParityNRestart) return 9;
        if (qualifier == 1) return 8;
        if (qualifier == ParityNContinue) return 10;
        return 0xFFFF;
    }
    if (primaryLevel == Raid1E) return qualifier == 0 ? 0x102 : 0x201;
    // With more than one secondary and a level other than 5, 6 or 1E, the member count goes in the
    // low byte: 2 members give 0x102.
    if (secondaryCount > 1) return 0x100 | static_cast<uint32_t>(members.size());
    return 0;
}

std::string DdfMetadata::Configuration::levelText() const {
    switch (primaryLevel) {
    case Raid0: return secondaryCount > 1 ? "raid0 (spanned)" : "raid0";
    case Raid1: return secondaryCount > 1 ? "raid10" : "raid1";
    case Raid3: return "raid3";
    case Raid4: return "raid4";
    case Raid5: return "raid5";
    case Raid6: return "raid6";
    case Raid1E: return "raid1e";
    case Jbod: return "jbod";
    case Concat: return "concat";
    case Raid5E: return "raid5e";
    case Raid5EE: return "raid5ee";
    // Unknown levels are named by their decimal byte, such as "level 7".
    default: return "level " + std::to_string(primaryLevel);
    }
}

}  // namespace quenlow::disk
