#include "detect/ArrayDetect.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <numeric>
#include <set>
#include <unordered_map>

#include "detect/DiskEvidence.h"
#include "detect/MemberSampler.h"
#include "detect/SectorBytes.h"
#include "disk/FileReadSeek.h"
#include "disk/FileReadSeekRaid.h"
#include "disk/FileReadSeekVHD.h"
#include "disk/Galois.h"
#include "disk/ImageFormat.h"
#include "disk/RaidGeometry.h"

namespace quenlow::detect {

namespace {

using disk::MdSuperblock;

// Sampling: the head of every member (where tables, boot sectors, MFT, FATs and group
// descriptors live), windows spread over the members for the parity test, and a budget of
// further blocks for the best candidates.
constexpr int64_t kHeadSectors = 8192;       // 4 MiB
constexpr int64_t kDeepHeadSectors = 65536;  // 32 MiB
// Volumes a partition table names past the heads: the first pass also sees the first
// sectors of each (as many as a head holds) under every data count and stripe unit searched,
// for this many volumes and at most this many blocks of each member, the extended boot
// records of a chain found in this many rounds.
constexpr size_t kWindowVolumes = 16;
constexpr int kWindowRounds = 8;
constexpr int64_t kWindowBlocks = 1024;       // 64 MiB
constexpr int64_t kDeepWindowBlocks = 4096;   // 256 MiB
constexpr int kParityWindows = 16;
constexpr int kDeepParityWindows = 64;
constexpr int64_t kFarBlocks = 2048;         // 128 MiB
constexpr int64_t kDeepFarBlocks = 8192;     // 512 MiB
constexpr size_t kFinalists = 64;
// Sectors each candidate's scoring may look at: on the heads, then further for the finalists.
constexpr int64_t kHeadProbes = 6000;
constexpr int64_t kFarProbes = 60000;
// Member sectors from the offsets on whose rows' parity is checked for the finalists.
constexpr int64_t kParityCheckSectors = 2048;
constexpr size_t kReported = 10;
// Member orders searched in full up to this many members; beyond it the given order and its
// rotations only.
constexpr size_t kMaxPermutedMembers = 6;
// Less than this is no evidence at all.
constexpr int64_t kMinScore = 12;
// Rows of data two members must share before they count as copies of each other.
constexpr int64_t kMinEqualRows = 8;
constexpr int64_t kStripes[] = {128, 64, 256, 32, 512, 16, 1024, 8, 2048};
constexpr int kLayouts[] = {3, 2, 1, 4};

std::unique_ptr<disk::readWriteInterface> openReader(const std::string& name, bool vhd, std::string* error) {
    std::unique_ptr<disk::readWriteInterface> reader = disk::makeImageReader(name, vhd, nullptr);
    if (!reader->open(name)) {
        *error = reader->lastError().empty() ? name + ": cannot be opened" : reader->lastError();
        return nullptr;
    }
    return reader;
}

}  // namespace

void examineMd(disk::readWriteInterface& reader, MemberReport& member) {
    const int64_t bytes = reader.sizeBytes();
    std::vector<uint8_t> buffer(MdSuperblock::kReadBytes);
    for (MdSuperblock::Version version : MdSuperblock::kVersions) {
        const int64_t at = MdSuperblock::location(version, bytes);
        if (at < 0) continue;
        std::fill(buffer.begin(), buffer.end(), 0);
        if (reader.readRun(at, buffer.data(), MdSuperblock::kReadBytes / 512) != MdSuperblock::kReadBytes / 512) continue;
        auto sb = MdSuperblock::parse(buffer, version);
        if (!sb) continue;
        // 0.90 and 1.0 may name the same place on small members; one finding each.
        member.md.push_back({*sb, sb->problems(bytes)});
    }
    // The newest sound superblock is the member's (an old one of another version may remain).
    for (size_t i = 0; i < member.md.size(); ++i) {
        if (!member.md[i].problems.empty()) continue;
        if (member.trustedMd < 0 ||
            member.md[i].superblock.updateTime > member.md[static_cast<size_t>(member.trustedMd)].superblock.updateTime)
            member.trustedMd = static_cast<int>(i);
    }
}

std::string MemberReport::metadata() const {
    if (trustedMd >= 0) return "md";
    if (imsmTrusted()) return "IMSM";
    if (ddfTrusted()) return "DDF";
    return ldm ? "LDM" : "none";
}

std::string DetectReport::sourceText() const {
    switch (source) {
    case Source::Md: return "md";
    case Source::Imsm: return "IMSM";
    case Source::Ddf: return "DDF";
    case Source::Data: return "data";
    case Source::None: break;
    }
    return "";
}

namespace {

std::vector<std::string> untrustedNotes(const std::vector<MemberReport>& members);
std::string driveSerial(const std::string& path);

}  // namespace

std::vector<std::string> metadataNotes(const std::vector<MemberReport>& members) { return untrustedNotes(members); }

namespace {

// Every md superblock, IMSM or DDF record that is not to be trusted, and why; members whose
// metadata is of another kind than the others'.
std::vector<std::string> untrustedNotes(const std::vector<MemberReport>& members) {
    std::vector<std::string> out;
    for (const auto& m : members)
        for (const auto& f : m.md)
            if (!f.problems.empty()) {
                std::string why;
                for (const auto& p : f.problems) why += (why.empty() ? "" : "; ") + p;
                out.push_back(m.name + ": md " + f.superblock.versionText() + " superblock not trusted (" + why +
                              "); taken as carrying no metadata");
            }
    for (const auto& m : members) {
        for (const auto& p : m.imsm ? m.imsm->problems : std::vector<std::string>{})
            out.push_back(m.name + ": IMSM metadata: " + p);
        if (m.imsm && !m.imsmTrusted() && m.imsm->checksumGood())
            out.push_back(m.name + ": IMSM metadata describes no usable volume; not trusted");
        for (const auto& p : m.ddf ? m.ddf->problems : std::vector<std::string>{})
            out.push_back(m.name + ": DDF metadata: " + p);
        if (m.ddf && !m.ddfTrusted()) out.push_back(m.name + ": DDF metadata not trusted (no configuration of this disk)");
    }
    // A member whose metadata is not the kind the others carry.
    std::map<std::string, size_t> kinds;
    for (const auto& m : members)
        if (!m.missing && m.metadata() != "none") ++kinds[m.metadata()];
    if (kinds.size() > 1) {
        std::string most = kinds.begin()->first;
        for (const auto& [kind, count] : kinds)
            if (count > kinds[most]) most = kind;
        for (const auto& m : members)
            if (!m.missing && m.metadata() != "none" && m.metadata() != most)
                out.push_back(m.name + ": carries " + m.metadata() + " metadata where the others carry " + most);
    }
    return out;
}

std::string driveSerial(const std::string& path) {
    // The names udev gives whole drives, "<bus>-<model>_<serial>": the serial follows the
    // last '_'; IMSM keeps its last 16 characters.
    namespace fsys = std::filesystem;
    std::error_code error;
    const fsys::path target = fsys::canonical(path, error);
    if (error || target.string().rfind("/dev/", 0) != 0) return "";
    for (const auto& entry : fsys::directory_iterator("/dev/disk/by-id", error)) {
        const std::string name = entry.path().filename().string();
        const size_t cut = name.rfind('_');
        if (name.find("-part") != std::string::npos || cut == std::string::npos) continue;
        std::error_code ignored;
        if (fsys::canonical(entry.path(), ignored) != target) continue;
        const std::string serial = name.substr(cut + 1);
        return serial.size() > 16 ? serial.substr(serial.size() - 16) : serial;
    }
    return "";
}

std::string quoteArgument(const std::string& text) {
    const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("/._-+:,=@", c) != nullptr;
    });
    if (plain) return text;
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

int layoutFromMd(uint32_t mdLayout) {
    switch (mdLayout) {
    case MdSuperblock::LeftAsymmetric: return 2;
    case MdSuperblock::RightAsymmetric: return 1;
    case MdSuperblock::LeftSymmetric: return 3;
    case MdSuperblock::RightSymmetric: return 4;
    default: return 0;
    }
}

std::string commandLine(const Candidate& candidate, const std::vector<MemberReport>& members, bool vhd) {
    const ArrayParameters& p = candidate.parameters;
    std::string out = vhd ? "--vhd" : "";
    for (int index : p.order) {
        if (!out.empty()) out += ' ';
        out += "-m " + (index < 0 || members[static_cast<size_t>(index)].missing
                            ? std::string("MISSING")
                            : quoteArgument(members[static_cast<size_t>(index)].name));
    }
    out += " -l " + (p.level == disk::RaidGeometry::kLinear ? std::string("linear") : std::to_string(p.level));
    if (p.level == 5 || p.level == 6) out += " --layout " + std::to_string(p.layout);
    if (p.level == 10) out += " --layout " + disk::raid10LayoutName(p.raid10Layout);
    out += " -s " + std::to_string(p.stripeSectors) + " -o ";
    for (size_t i = 0; i < p.offsets.size(); ++i) out += (i ? "," : "") + std::to_string(p.offsets[i]);
    return out;
}

// Whether the array reads whole without the roles `byRole` lacks (-1): RAID-5 makes up for
// one, RAID-6 for two, RAID-1 for all but one, RAID-10 where every chunk keeps a copy.
bool wholeWithout(const ArrayParameters& p, size_t disks, const std::vector<int>& byRole) {
    std::vector<bool> gone(disks);
    size_t count = 0;
    for (size_t r = 0; r < disks; ++r) count += (gone[r] = byRole[r] < 0) ? 1 : 0;
    switch (p.level) {
    case 5: return count <= 1;
    case 6: return count <= 2;
    case 1: return count < disks;
    case 10: {
        const disk::RaidGeometry g{10, 3, static_cast<int64_t>(disks), 1, p.raid10Layout};
        // Which members hold a chunk's copies repeats every `disks` chunks.
        for (int64_t chunk = 0; chunk < static_cast<int64_t>(disks); ++chunk) {
            bool kept = false;
            for (int32_t c = 0; c < g.copies(); ++c) kept = kept || !gone[static_cast<size_t>(g.locateCopy(chunk, c).member)];
            if (!kept) return false;
        }
        return true;
    }
    default: return count == 0;
    }
}

std::optional<DetectReport> assembleFromMd(std::vector<MemberReport> members) {
    DetectReport report;
    report.members = std::move(members);
    auto& list = report.members;
    report.notes = untrustedNotes(list);
    // Arrays by UUID, in the order their first member was given.
    std::vector<std::array<uint8_t, 16>> uuids;
    std::map<std::array<uint8_t, 16>, std::vector<size_t>> groups;
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].trustedMd < 0) continue;
        const auto& sb = list[i].md[static_cast<size_t>(list[i].trustedMd)].superblock;
        if (!groups.count(sb.uuid)) uuids.push_back(sb.uuid);
        groups[sb.uuid].push_back(i);
    }
    if (uuids.empty()) return std::nullopt;
    // The array most members belong to; the others are named and left out.
    auto chosen = uuids.front();
    for (const auto& u : uuids)
        if (groups[u].size() > groups[chosen].size()) chosen = u;
    const std::vector<size_t>& group = groups[chosen];
    const auto& first = list[group.front()].md[static_cast<size_t>(list[group.front()].trustedMd)].superblock;
    if (uuids.size() > 1) {
        for (const auto& u : uuids) {
            if (u == chosen) continue;
            std::string names;
            for (size_t i : groups[u]) names += (names.empty() ? "" : ", ") + list[i].name;
            disk::MdSuperblock other;
            other.uuid = u;
            report.notes.push_back("members of different arrays were given together: " + names + " belong to array " +
                                   other.uuidText() + ", not to " + first.uuidText() + "; they are left out");
        }
    }
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].trustedMd < 0 && !list[i].missing)
            report.notes.push_back(list[i].name + ": carries no md superblock of array " + first.uuidText() +
                                   "; left out");

    // The newest superblock speaks for the array.
    uint64_t newest = 0;
    size_t speaker = group.front();
    for (size_t i : group) {
        const auto& sb = list[i].md[static_cast<size_t>(list[i].trustedMd)].superblock;
        if (sb.events > newest || (sb.events == newest && i == group.front())) {
            newest = sb.events;
            speaker = i;
        }
    }
    const auto& array = list[speaker].md[static_cast<size_t>(list[speaker].trustedMd)].superblock;
    report.source = DetectReport::Source::Md;
    const std::string label = "md " + array.versionText() + " array " + array.uuidText() + " (" + array.levelText() +
                              (array.layoutText().empty() ? "" : ", " + array.layoutText()) + ", chunk " +
                              std::to_string(array.chunkBytes / 1024) + " KiB, " + std::to_string(array.raidDisks) +
                              " raid disks)";
    Candidate c;
    ArrayParameters& p = c.parameters;
    p.stripeSectors = static_cast<int64_t>(array.chunkBytes / 512);
    const size_t disks = array.raidDisks;
    // Mirrors and spans have no chunk (or a rounding only): any stripe reads them.
    if (array.level == 1 || array.level == disk::RaidGeometry::kLinear) p.stripeSectors = 128;
    p.level = array.level;
    p.layout = layoutFromMd(array.layout);
    p.raid10Layout = static_cast<int32_t>(array.layout);
    const disk::RaidGeometry shape{p.level, p.layout, static_cast<int64_t>(disks), p.stripeSectors, p.raid10Layout};
    const bool parity = array.level == 5 || array.level == 6;
    const bool endSuperblock = array.version == MdSuperblock::Version::V090 || array.version == MdSuperblock::Version::V10;
    if ((parity && p.layout == 0) || (array.level != 0 && array.level != 1 && !parity && array.level != 10 &&
                                      array.level != disk::RaidGeometry::kLinear) ||
        (array.level != disk::RaidGeometry::kLinear && !shape.usable()) ||
        (array.level == 10 && disk::raid10LayoutName(p.raid10Layout).empty())) {
        report.verdict = label + ": this level or layout cannot be assembled here";
        return report;
    }
    if (array.level == disk::RaidGeometry::kLinear && endSuperblock) {
        // The span would run each member to its end, through the superblock kept there.
        report.verdict = label + ": a span whose superblocks lie at the members' ends cannot be assembled here";
        return report;
    }
    std::vector<int> byRole(disks, -1);
    std::vector<size_t> stale;
    for (size_t i : group) {
        const auto& sb = list[i].md[static_cast<size_t>(list[i].trustedMd)].superblock;
        if (sb.role >= disks) {
            report.notes.push_back(list[i].name + ": a " +
                                   std::string(sb.role == MdSuperblock::kRoleFaulty ? "faulty member" : "spare") +
                                   " of the array; left out");
            continue;
        }
        if (sb.events < newest) {
            stale.push_back(i);
            continue;
        }
        int& slot = byRole[sb.role];
        if (slot >= 0) {
            report.notes.push_back(list[i].name + ": role " + std::to_string(sb.role) + " is also held by " +
                                   list[static_cast<size_t>(slot)].name + "; left out");
            continue;
        }
        slot = static_cast<int>(i);
    }
    const auto lacking = [&] { return static_cast<size_t>(std::count(byRole.begin(), byRole.end(), -1)); };
    for (size_t i : stale) {
        const auto& sb = list[i].md[static_cast<size_t>(list[i].trustedMd)].superblock;
        const std::string events = "events " + std::to_string(sb.events) + " where the others have " +
                                   std::to_string(newest);
        // Left out when the others rebuild its role: RAID-5 with no other role lacking.
        const bool suffice = byRole[sb.role] < 0 && wholeWithout(p, disks, byRole);
        if (suffice || byRole[sb.role] >= 0) {
            report.notes.push_back(list[i].name + ": stale (" + events + "); left out, its role is rebuilt from the others");
        } else {
            report.notes.push_back(list[i].name + ": stale (" + events + "); used all the same, the others do not suffice "
                                   "without it: what changed since it dropped out reads wrong");
            byRole[sb.role] = static_cast<int>(i);
        }
    }
    for (size_t r = 0; r < disks; ++r) {
        p.order.push_back(byRole[r]);
        // A MISSING member's rows are rebuilt from the others at their own offsets: it
        // takes the array's.
        p.offsets.push_back(byRole[r] < 0 ? static_cast<int64_t>(array.dataOffset)
                                          : static_cast<int64_t>(list[static_cast<size_t>(byRole[r])]
                                                                     .md[static_cast<size_t>(list[static_cast<size_t>(byRole[r])].trustedMd)]
                                                                     .superblock.dataOffset));
        if (byRole[r] < 0) report.notes.push_back("role " + std::to_string(r) + " has no member: MISSING");
    }
    p.dataSectors = static_cast<int64_t>(array.dataSectors);
    c.confidence = "certain";
    c.evidence.push_back(label);
    report.candidates.push_back(c);
    const size_t gone = lacking();
    if (!wholeWithout(p, disks, byRole)) {
        report.verdict = label + ": " + std::to_string(gone) + " of its " + std::to_string(disks) +
                         " members are not here; it cannot be assembled whole";
        report.confidence = "certain";
        return report;
    }
    report.decided = true;
    report.confidence = "certain";
    report.verdict = "from the " + label;
    return report;
}

void examineRaidMetadata(disk::readWriteInterface& reader, MemberReport& member) {
    const int64_t bytes = reader.sizeBytes();
    const uint64_t sectors = bytes > 0 ? static_cast<uint64_t>(bytes) / 512 : 0;
    const disk::MemberSectorRead read = [&reader, sectors](uint64_t sector, size_t count, uint8_t* out) {
        if (sector > sectors || count > sectors - sector || count > 65536) return false;
        const auto want = static_cast<uint32_t>(count);
        return reader.readRun(static_cast<int64_t>(sector) * 512, out, want) == want;
    };
    member.imsm = disk::ImsmMetadata::read(read, sectors);
    member.ddf = disk::DdfMetadata::read(read, sectors);
    if (member.imsm) member.serial = driveSerial(member.name);
}

namespace {

// How many members the level does without in any case (RAID-10: one fewer than its copies).
size_t lossAllowed(const ArrayParameters& p, size_t members) {
    switch (p.level) {
    case 1: return members > 0 ? members - 1 : 0;
    case 5: return 1;
    case 6: return 2;
    case 10: {
        const int copies = (p.raid10Layout & 0xFF) * ((p.raid10Layout >> 8) & 0xFF);
        return copies > 1 ? static_cast<size_t>(copies - 1) : 0;
    }
    default: return 0;
    }
}

// The array positions `byPosition` leaves without a member, named in the notes; the verdict
// when too many are gone for `level`. True when the array can be assembled.
bool positionsFilled(DetectReport& report, const std::vector<int>& byPosition, const ArrayParameters& p,
                     const std::string& label) {
    const auto gone = static_cast<size_t>(std::count(byPosition.begin(), byPosition.end(), -1));
    for (size_t r = 0; r < byPosition.size(); ++r)
        if (byPosition[r] < 0) report.notes.push_back("position " + std::to_string(r) + " has no member: MISSING");
    report.confidence = "certain";
    if (gone > lossAllowed(p, byPosition.size())) {
        report.verdict = label + ": " + std::to_string(gone) + " of its " + std::to_string(byPosition.size()) +
                         " members are not here; it cannot be assembled whole";
        return false;
    }
    report.decided = true;
    report.verdict = "from the " + label;
    return true;
}

// Members whose metadata says their data is out of date (`stale` per position, with `why`):
// left out where the others rebuild or copy them, else used and named.
void leaveOutStale(DetectReport& report, std::vector<int>& byPosition, const std::vector<bool>& stale,
                   const ArrayParameters& p, const std::string& why) {
    for (size_t r = 0; r < byPosition.size() && r < stale.size(); ++r) {
        if (!stale[r] || byPosition[r] < 0) continue;
        const std::string name = report.members[static_cast<size_t>(byPosition[r])].name;
        const auto gone = static_cast<size_t>(std::count(byPosition.begin(), byPosition.end(), -1));
        if (gone < lossAllowed(p, byPosition.size())) {
            report.notes.push_back(name + ": " + why + "; left out, its position is rebuilt from the others");
            byPosition[r] = -1;
        } else {
            report.notes.push_back(name + ": " + why + "; used all the same, the others do not suffice without it: "
                                   "what changed since it dropped out reads wrong");
        }
    }
}

// Our level and layout for md's, or false (with the verdict said) when we assemble none.
bool levelFromMd(int mdLevel, uint32_t mdLayout, ArrayParameters& p, DetectReport& report, const std::string& label) {
    if (mdLevel == 0 || mdLevel == 1) {
        p.level = mdLevel;
        return true;
    }
    // md's RAID-6 places P as its RAID-5 algorithm of the same number places parity.
    if ((mdLevel == 5 || mdLevel == 6) && layoutFromMd(mdLayout) != 0) {
        p.level = mdLevel;
        p.layout = layoutFromMd(mdLayout);
        return true;
    }
    if (mdLevel == 10 && !disk::raid10LayoutName(static_cast<int32_t>(mdLayout)).empty()) {
        p.level = 10;
        p.raid10Layout = static_cast<int>(mdLayout);
        return true;
    }
    report.verdict = label + ": this level or layout cannot be assembled here";
    return false;
}

// The members that carry trusted metadata of one set, grouped by `key`; the set most of them
// belong to comes first. Members of the other sets and members without it are named.
template <typename Key>
std::vector<size_t> largestSet(DetectReport& report, const std::string& kind, bool (MemberReport::*trusted)() const,
                               Key (*key)(const MemberReport&), std::string (*keyText)(const Key&)) {
    auto& list = report.members;
    std::vector<Key> keys;
    std::map<Key, std::vector<size_t>> groups;
    for (size_t i = 0; i < list.size(); ++i) {
        if (!(list[i].*trusted)()) continue;
        const Key k = key(list[i]);
        if (!groups.count(k)) keys.push_back(k);
        groups[k].push_back(i);
    }
    if (keys.empty()) return {};
    Key chosen = keys.front();
    for (const auto& k : keys)
        if (groups[k].size() > groups[chosen].size()) chosen = k;
    for (const auto& k : keys) {
        if (k == chosen) continue;
        std::string names;
        for (size_t i : groups[k]) names += (names.empty() ? "" : ", ") + list[i].name;
        report.notes.push_back("members of different " + kind + " sets were given together: " + names + " belong to " +
                               keyText(k) + ", not to " + keyText(chosen) + "; they are left out");
    }
    for (const auto& m : list)
        if (!(m.*trusted)() && !m.missing)
            report.notes.push_back(m.name + ": carries no " + kind + " metadata of " + keyText(chosen) + "; left out");
    return groups[chosen];
}

// DDF physical disk states.
constexpr uint16_t kDdfFailed = 0x02, kDdfRebuilding = 0x04, kDdfMissing = 0x40;

disk::DdfMetadata::Guid ddfContainer(const MemberReport& m) { return m.ddf->containerGuid; }
std::string ddfContainerText(const disk::DdfMetadata::Guid& g) { return "DDF container " + disk::DdfMetadata::guidText(g); }
uint32_t imsmFamily(const MemberReport& m) { return m.imsm->family; }
std::string imsmFamilyText(const uint32_t& family) {
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", family);
    return std::string("IMSM family ") + hex;
}

std::string sizeLabel(uint64_t stripSectors, size_t members, uint64_t start) {
    return "strip " + std::to_string(stripSectors / 2) + " KiB, " + std::to_string(members) + " members, data from sector " +
           std::to_string(start);
}

// What the IMSM metadata fixes for the data search: the first volume's level, strip and start
// (the order too where every member's drive serial is known: then the report is finished).
std::optional<DetectReport> planFromImsm(DetectReport& report, DetectOptions& options, std::string* label,
                                         int64_t* dataSectors, std::vector<size_t>* leftOut) {
    const std::vector<size_t> group = largestSet<uint32_t>(report, "IMSM", &MemberReport::imsmTrusted, imsmFamily,
                                                           imsmFamilyText);
    if (group.empty()) return std::nullopt;
    auto& list = report.members;
    size_t speaker = group.front();
    for (size_t i : group)
        if (list[i].imsm->generation > list[speaker].imsm->generation) speaker = i;
    for (size_t i : group)
        if (list[i].imsm->generation < list[speaker].imsm->generation)
            report.notes.push_back(list[i].name + ": stale IMSM metadata (generation " +
                                   std::to_string(list[i].imsm->generation) + " where another has " +
                                   std::to_string(list[speaker].imsm->generation) + ")");
    const disk::ImsmMetadata& mpb = *list[speaker].imsm;
    const auto& vol = mpb.volumes.front();
    *label = "IMSM volume '" + vol.name + "' (" + vol.levelText() + ", " +
             sizeLabel(vol.stripSectors, vol.order.size(), vol.start) + ", " + vol.mapStateText() + ") of " +
             imsmFamilyText(mpb.family);
    for (size_t v = 1; v < mpb.volumes.size(); ++v)
        report.notes.push_back("IMSM volume '" + mpb.volumes[v].name + "' (" + mpb.volumes[v].levelText() + ", " +
                               std::to_string(mpb.volumes[v].blocksPerMember) + " sectors of each member from sector " +
                               std::to_string(mpb.volumes[v].start) + ") is not proposed; only the first volume is");
    Candidate c;
    ArrayParameters& p = c.parameters;
    // IMSM's RAID-5 is md's left-asymmetric; its RAID-10 is near-2 pairs in slot order.
    if (!levelFromMd(vol.level, vol.level == 10 ? 0x102u : 0u, p, report, *label)) {
        report.source = DetectReport::Source::Imsm;
        return report;
    }
    p.stripeSectors = vol.stripSectors;
    p.dataSectors = static_cast<int64_t>(vol.blocksPerMember);
    *dataSectors = p.dataSectors;
    if (list.size() != vol.order.size()) {
        // The order search needs every slot: a member not given must be named MISSING.
        report.source = DetectReport::Source::Imsm;
        report.verdict = *label + ": " + std::to_string(list.size()) + " members were given for its " +
                         std::to_string(vol.order.size()) + "; give one -m for each, MISSING for one that is gone";
        return report;
    }
    // Slots by drive serial number.
    std::vector<int> bySlot(vol.order.size(), -1);
    bool placed = true;
    for (size_t i = 0; i < list.size() && placed; ++i) {
        if (list[i].missing) continue;
        const int disk = mpb.diskWithSerial(list[i].serial);
        const auto slot = std::find(vol.order.begin(), vol.order.end(), static_cast<uint32_t>(disk));
        placed = disk >= 0 && slot != vol.order.end() && bySlot[static_cast<size_t>(slot - vol.order.begin())] < 0 &&
                 std::find(group.begin(), group.end(), i) != group.end();
        if (placed) bySlot[static_cast<size_t>(slot - vol.order.begin())] = static_cast<int>(i);
    }
    if (vol.migrating)
        report.notes.push_back("IMSM volume '" + vol.name + "' was being migrated (a second map follows the first): "
                               "part of it may lie in the other geometry");
    // The members by slot decided: the volume's array, certain.
    const auto decided = [&](std::vector<int> bySlot, const std::string& how) {
        report.source = DetectReport::Source::Imsm;
        leaveOutStale(report, bySlot, vol.rebuilding, p, "its slot was being rebuilt: its data is out of date");
        for (int i : bySlot) {
            p.order.push_back(i);
            p.offsets.push_back(static_cast<int64_t>(vol.start));
        }
        c.confidence = "certain";
        c.evidence = {*label, how};
        report.candidates.push_back(c);
        positionsFilled(report, bySlot, p, *label);
        return report;
    };
    if (placed) return std::optional<DetectReport>(decided(bySlot, "members placed in their slots by their drive serial numbers"));
    if (p.level == 1 || p.level == 10) {
        report.source = DetectReport::Source::Imsm;
        if (p.level == 10) {
            report.verdict = *label + ": its mirrored pairs follow the slots, which only the drives' serial numbers "
                                      "tell; give the members in slot order with -l 10 --layout n2 -s " +
                             std::to_string(p.stripeSectors) + " -o " + std::to_string(vol.start) + " on each";
            return report;
        }
        // Mirrors: every member holds the whole volume, in whatever order they come.
        std::vector<int> given;
        for (size_t i = 0; i < list.size(); ++i)
            given.push_back(std::find(group.begin(), group.end(), i) != group.end() ? static_cast<int>(i) : -1);
        return std::optional<DetectReport>(decided(given, "mirrors: each member holds the whole volume"));
    }
    for (size_t slot = 0; slot < vol.rebuilding.size(); ++slot)
        if (vol.rebuilding[slot])
            report.notes.push_back("slot " + std::to_string(slot) + " of IMSM volume '" + vol.name +
                                   "' was being rebuilt: once the order is known, give its member as MISSING");
    report.notes.push_back("IMSM ties each member to its slot by the drive's serial number, which these members do "
                           "not carry: the member order is taken from the data");
    options.level = p.level;
    options.layout = p.layout;
    options.stripeSectors = p.stripeSectors;
    options.offsets.assign(list.size(), static_cast<int64_t>(vol.start));
    options.limitsFrom = "as the IMSM metadata gives";
    for (size_t i = 0; i < list.size(); ++i)
        if (!list[i].missing && std::find(group.begin(), group.end(), i) == group.end()) leftOut->push_back(i);
    return std::nullopt;
}

}  // namespace

std::optional<DetectReport> assembleFromDdf(std::vector<MemberReport> members) {
    DetectReport report;
    report.members = std::move(members);
    report.notes = untrustedNotes(report.members);
    const std::vector<size_t> group = largestSet<disk::DdfMetadata::Guid>(
        report, "DDF", &MemberReport::ddfTrusted, ddfContainer, ddfContainerText);
    if (group.empty()) return std::nullopt;
    auto& list = report.members;
    size_t speaker = group.front();
    for (size_t i : group)
        if (list[i].ddf->sequence > list[speaker].ddf->sequence) speaker = i;
    const disk::DdfMetadata& ddf = *list[speaker].ddf;
    // The virtual disk most of the given members belong to.
    const disk::DdfMetadata::Configuration* config = &ddf.configurations.front();
    size_t best = 0;
    for (const auto& c : ddf.configurations) {
        size_t count = 0;
        for (size_t i : group) count += disk::DdfMetadata::positionOf(c, list[i].ddf->thisRefnum) >= 0 ? 1 : 0;
        if (count > best) best = count, config = &c;
    }
    for (const auto& c : ddf.configurations)
        if (&c != config)
            report.notes.push_back("DDF virtual disk '" + c.name + "' (" + c.levelText() + ") is not proposed");
    report.source = DetectReport::Source::Ddf;
    const std::string label = "DDF virtual disk '" + config->name + "' (" + config->levelText() + ", " +
                              sizeLabel(config->stripSectors, config->members.size(),
                                        config->offsets.empty() ? 0 : config->offsets.front()) +
                              ") of " + ddfContainerText(ddf.containerGuid);
    Candidate c;
    ArrayParameters& p = c.parameters;
    if (config->secondaryCount > 1) {
        report.verdict = label + ": it spans " + std::to_string(config->secondaryCount) +
                         " basic virtual disks, which cannot be assembled here yet";
        return report;
    }
    if (!levelFromMd(config->mdLevel(), config->mdLayout(), p, report, label)) return report;
    p.stripeSectors = config->stripSectors;
    p.dataSectors = static_cast<int64_t>(config->memberSectors);
    std::vector<int> byPosition(config->members.size(), -1);
    for (size_t i : group) {
        const int position = disk::DdfMetadata::positionOf(*config, list[i].ddf->thisRefnum);
        if (position < 0) {
            report.notes.push_back(list[i].name + ": not a member of DDF virtual disk '" + config->name + "'; left out");
        } else if (byPosition[static_cast<size_t>(position)] >= 0) {
            report.notes.push_back(list[i].name + ": position " + std::to_string(position) + " is also held by " +
                                   list[static_cast<size_t>(byPosition[static_cast<size_t>(position)])].name +
                                   "; left out");
        } else {
            byPosition[static_cast<size_t>(position)] = static_cast<int>(i);
            if (list[i].ddf->sequence < ddf.sequence)
                report.notes.push_back(list[i].name + ": stale DDF metadata (sequence " +
                                       std::to_string(list[i].ddf->sequence) + " where another has " +
                                       std::to_string(ddf.sequence) + "); used all the same");
        }
    }
    // Disks the physical disk records call failed, missing or rebuilding hold old data.
    std::vector<bool> stale(byPosition.size(), false);
    for (size_t r = 0; r < byPosition.size(); ++r)
        for (const auto& d : ddf.disks)
            stale[r] = stale[r] || (d.refnum == config->members[r] && (d.state & (kDdfFailed | kDdfRebuilding | kDdfMissing)) != 0);
    leaveOutStale(report, byPosition, stale, p, "the DDF disk records call it failed, missing or rebuilding");
    for (size_t r = 0; r < byPosition.size(); ++r) {
        p.order.push_back(byPosition[r]);
        p.offsets.push_back(static_cast<int64_t>(config->offsets[r]));
    }
    c.confidence = "certain";
    c.evidence.push_back(label);
    report.candidates.push_back(c);
    positionsFilled(report, byPosition, p, label);
    return report;
}

namespace {

// One geometry tried on the sampled members.
struct Trial {
    ArrayParameters parameters;
    std::vector<int64_t> memberOffsets;  // per given member
};

class DataSearch {
public:
    DataSearch(MemberSampler& sampler, const DetectOptions& options) : sampler_(sampler), options_(options) {}

    // Which levels the members' contents allow, from the XOR over sampled rows: a healthy
    // RAID-5 has every row XOR to zero.
    std::vector<int> levels(const std::vector<int64_t>& offsets, const std::vector<MemberReport>& members,
                            std::vector<std::string>& notes, bool* nothing) {
        const size_t n = sampler_.size();
        size_t missing = 0;
        for (size_t m = 0; m < n; ++m) missing += sampler_.present(m) ? 0 : 1;
        int64_t shortest = -1;
        for (size_t m = 0; m < n; ++m)
            if (sampler_.present(m)) {
                const int64_t data = sampler_.sectors(m) - offsets[m];
                shortest = shortest < 0 ? data : std::min(shortest, data);
            }
        int64_t nonzero = 0, zeroXor = 0, qRows = 0;
        // Per pair of present members: rows where either holds data, and where both hold the same.
        std::vector<int64_t> pairRows(n * n, 0), pairEqual(n * n, 0);
        std::vector<const uint8_t*> row(n);
        const int windows = options_.deep ? kDeepParityWindows : kParityWindows;
        std::vector<int64_t> starts;
        for (int64_t s = 0; s < std::min<int64_t>(shortest, 2048); s += 1) starts.push_back(s);
        for (int w = 1; w <= windows && shortest > 0; ++w) {
            const int64_t at = shortest / (windows + 1) * w;
            for (int64_t s = 0; s < 128 && at + s < shortest; ++s) starts.push_back(at + s);
        }
        uint8_t acc[512];
        for (int64_t s : starts) {
            bool any = false, complete = true;
            std::fill(acc, acc + 512, 0);
            for (size_t m = 0; m < n && complete; ++m) {
                if (!sampler_.present(m)) continue;
                const uint8_t* p = sampler_.sector(m, offsets[m] + s, false);
                if (p == nullptr) {
                    complete = false;
                    break;
                }
                any = any || !zeroSector(p);
                xorBytes(acc, p, 512);
                row[m] = p;
            }
            if (!complete || !any) continue;
            ++nonzero;
            zeroXor += zeroSector(acc) ? 1 : 0;
            for (size_t a = 0; a < n; ++a)
                for (size_t b = a + 1; b < n && sampler_.present(a); ++b)
                    if (sampler_.present(b) && (!zeroSector(row[a]) || !zeroSector(row[b]))) {
                        ++pairRows[a * n + b];
                        pairEqual[a * n + b] += std::memcmp(row[a], row[b], 512) == 0 ? 1 : 0;
                    }
            // RAID-6: P is the XOR of the data, so the XOR of the whole row is Q, one of its
            // members; with a data unit or more the row holds three sectors of data or more.
            if (!zeroSector(acc) && missing == 0) {
                size_t full = 0;
                bool isMember = false;
                for (size_t m = 0; m < n; ++m) {
                    full += zeroSector(row[m]) ? 0 : 1;
                    isMember = isMember || std::memcmp(row[m], acc, 512) == 0;
                }
                qRows += isMember && full >= 3 ? 1 : 0;
            }
        }
        *nothing = nonzero == 0;
        if (nonzero == 0) return {};
        // Members equal at every sampled place they hold data: copies of each other.
        std::vector<size_t> group(n);
        std::iota(group.begin(), group.end(), size_t{0});
        for (size_t a = 0; a < n; ++a)
            for (size_t b = a + 1; b < n; ++b)
                if (pairRows[a * n + b] >= kMinEqualRows && pairEqual[a * n + b] * 100 >= pairRows[a * n + b] * 99)
                    for (size_t& g : group)
                        if (g == group[b]) g = group[a];
        groups_.clear();
        for (size_t m = 0; m < n; ++m) {
            if (!sampler_.present(m)) continue;
            auto it = std::find_if(groups_.begin(), groups_.end(), [&](const auto& g) { return group[g.front()] == group[m]; });
            if (it == groups_.end())
                groups_.push_back({m});
            else
                it->push_back(m);
        }
        if (groups_.size() > 1 && missing == 0 && staleMirror(pairRows, pairEqual, members, notes)) return {1};
        size_t copies = 0;
        for (const auto& g : groups_) copies = std::max(copies, g.size());
        if (copies >= 2 && groups_.size() == 1) {
            for (size_t m = 0; m < n; ++m)
                if (!sampler_.present(m)) groups_[0].push_back(m);
            notes.push_back("every present member holds the same data at the " + std::to_string(pairRows[groups_[0][0] * n + groups_[0][1]]) +
                            " sampled places: mirrors (RAID-1)");
            return {1};
        }
        // Near copies: groups of `copies` members each, a MISSING one filling a group short of one.
        size_t lacking = 0;
        for (const auto& g : groups_) lacking += copies - std::min(copies, g.size());
        if (copies >= 2 && copies <= 3 && n % copies == 0 && lacking == missing) {
            for (size_t m = 0, g = 0; m < n; ++m) {
                if (sampler_.present(m)) continue;
                while (groups_[g].size() == copies) ++g;
                groups_[g].push_back(m);
            }
            notes.push_back("the members hold the same data in " + std::to_string(groups_.size()) + " sets of " +
                            std::to_string(copies) + ", sets apart from each other: RAID-10 with " + std::to_string(copies) +
                            " near copies");
            return {10};
        }
        if (missing == 0 && offsetCopies(offsets, shortest, notes)) return {10};
        if (missing > 2 || (missing == 2 && n < 4)) {
            notes.push_back(std::to_string(missing) + " members are MISSING: no RAID-0, RAID-5 or RAID-6 can be rebuilt");
            return {};
        }
        // RAID-6 rebuilds two; with one gone RAID-5 does as well, and is tried first.
        if (missing == 2) return {6};
        if (missing == 1) return n >= 4 ? std::vector<int>{5, 6} : n >= 3 ? std::vector<int>{5} : std::vector<int>{};
        if (n == 2 && zeroXor == nonzero) {
            notes.push_back("the two members hold the same data: a mirror (RAID-1), each member alone is the disk");
            return {};
        }
        const double ratio = static_cast<double>(zeroXor) / static_cast<double>(nonzero);
        if (n >= 4 && qRows * 100 >= nonzero * 95) {
            notes.push_back("no sampled row XORs to zero, but in " + std::to_string(qRows) + " of " + std::to_string(nonzero) +
                            " the XOR of the row is one of its members (Q): RAID-6");
            return {6};
        }
        if (n >= 3 && ratio >= 0.98) {
            notes.push_back("every sampled row XORs to zero across the members (" + std::to_string(zeroXor) +
                            " rows): RAID-5");
            return {5};
        }
        // A member that went stale spoils the rows it holds: a good share that check still points to RAID-6.
        if (n >= 4 && qRows * 100 >= nonzero * 30) {
            notes.push_back("in " + std::to_string(qRows) + " of " + std::to_string(nonzero) +
                            " sampled rows the XOR of the row is one of its members (Q), not in the others: RAID-6 "
                            "with a member that differs, and RAID-0, both tried");
            return {6, 0};
        }
        if (n < 3 || ratio <= 0.5) {
            notes.push_back("the members' rows do not XOR to zero: RAID-0");
            return {0};
        }
        notes.push_back("some sampled rows XOR to zero, others not: RAID-0 and RAID-5 both tried");
        return {5, 0};
    }

    // A mirror one or more of whose members went stale: the members outside the largest set
    // of equal ones agree with each of its members at most sampled places (three in four),
    // not at all. The set's members come first, so that a current one is read; with no set
    // (two members that differ) the first given is read.
    bool staleMirror(const std::vector<int64_t>& pairRows, const std::vector<int64_t>& pairEqual,
                     const std::vector<MemberReport>& members, std::vector<std::string>& notes) {
        const size_t n = sampler_.size();
        auto agree = [&](size_t a, size_t b, int percent) {
            const size_t i = std::min(a, b) * n + std::max(a, b);
            return pairRows[i] >= kMinEqualRows && pairEqual[i] * 100 >= pairRows[i] * percent;
        };
        const auto largest = std::max_element(groups_.begin(), groups_.end(),
                                              [](const auto& a, const auto& b) { return a.size() < b.size(); });
        std::vector<size_t> read = *largest, differ;
        for (const auto& g : groups_)
            if (&g != &*largest)
                for (size_t m : g) {
                    for (size_t r : read)
                        if (!agree(m, r, 75)) return false;
                    differ.push_back(m);
                }
        std::string names, place;
        for (size_t m : differ) {
            const size_t i = std::min(m, read.front()) * n + std::max(m, read.front());
            names += (names.empty() ? "" : ", ") + members[m].name;
            place += (place.empty() ? "" : ", ") + std::to_string(pairEqual[i]) + " of " + std::to_string(pairRows[i]);
        }
        notes.push_back("the members hold the same data at most sampled places but not all: a mirror (RAID-1) whose " +
                        names + " differs (agreeing at " + place + " places, a stale copy); " +
                        (read.size() > 1 ? "one of the members that agree" : members[read.front()].name + ", given first,") +
                        " is read");
        groups_ = {read};
        groups_[0].insert(groups_[0].end(), differ.begin(), differ.end());
        return true;
    }

    // The members found to be copies of each other by levels(), MISSING ones placed.
    const std::vector<std::vector<size_t>>& copyGroups() const { return groups_; }
    bool copiesFound() const {
        return offsetStripe_ > 0 || std::any_of(groups_.begin(), groups_.end(), [](const auto& g) { return g.size() > 1; });
    }
    // RAID-10 offset copies found by levels(): the stripe unit, and the members in an order
    // whose rotations are to be tried (0: none found).
    int64_t offsetStripe() const { return offsetStripe_; }
    const std::vector<int>& offsetCycle() const { return offsetCycle_; }

    // md's offset copies: each row of chunks again in the next row, a member further on, so
    // that a member's chunk below a row equals its neighbour's in the row. Found for one
    // stripe unit, every member having one such neighbour and the neighbours making a cycle.
    bool offsetCopies(const std::vector<int64_t>& offsets, int64_t shortest, std::vector<std::string>& notes) {
        const size_t n = sampler_.size();
        offsetStripe_ = 0;
        for (int64_t s : options_.stripeSectors > 0 ? std::vector<int64_t>{options_.stripeSectors}
                                                   : std::vector<int64_t>(std::begin(kStripes), std::end(kStripes))) {
            std::vector<int64_t> rows(n * n, 0), same(n * n, 0);
            for (int64_t t = 0; t < std::min<int64_t>(shortest - s, 2048); ++t) {
                if ((t / s) % 2 != 0) continue;  // the rows whose copies lie below them
                for (size_t x = 0; x < n; ++x) {
                    const uint8_t* a = sampler_.sector(x, offsets[x] + t, false);
                    if (a == nullptr || zeroSector(a)) continue;
                    for (size_t y = 0; y < n; ++y) {
                        const uint8_t* b = y == x ? nullptr : sampler_.sector(y, offsets[y] + t + s, false);
                        if (b == nullptr) continue;
                        ++rows[x * n + y];
                        same[x * n + y] += std::memcmp(a, b, 512) == 0 ? 1 : 0;
                    }
                }
            }
            std::vector<int> next(n, -1);
            for (size_t x = 0; x < n; ++x)
                for (size_t y = 0; y < n; ++y)
                    if (rows[x * n + y] >= kMinEqualRows && same[x * n + y] * 100 >= rows[x * n + y] * 95)
                        next[x] = next[x] < 0 ? static_cast<int>(y) : -2;
            std::vector<int> cycle{0};
            while (cycle.size() <= n && next[static_cast<size_t>(cycle.back())] >= 0) cycle.push_back(next[static_cast<size_t>(cycle.back())]);
            if (cycle.size() != n + 1 || cycle.back() != 0 || std::set<int>(cycle.begin(), cycle.end()).size() != n) continue;
            cycle.pop_back();
            offsetStripe_ = s;
            offsetCycle_ = cycle;
            notes.push_back("each member's chunks below a row of " + std::to_string(s) +
                            " sectors equal its neighbour's in the row: RAID-10 with offset copies");
            return true;
        }
        return false;
    }

    Evidence score(const Trial& trial, bool far) {
        Evidence e = scoreDisk(view(trial), far, far ? kFarProbes : kHeadProbes);
        if (far && trial.parameters.level == 5) misplacedParity(trial, e);
        if (far && trial.parameters.level == 6) checkSyndromes(trial, e);
        // Members equal throughout are evidence of their own: a mirror of a disk that holds
        // nothing this search knows is still proposed.
        if ((trial.parameters.level == 1 || trial.parameters.level == 10) && copiesFound()) e.score += kMinScore;
        return e;
    }

    // The volumes the partition table shows under the trial's geometry.
    std::vector<int64_t> tableVolumes(const Trial& trial) { return detect::tableVolumes(view(trial)); }

    // The assembled disk of a trial, a sector at a time.
    SectorView view(const Trial& trial) {
        sampler_.setOffsets(trial.memberOffsets);
        rebuilt_.clear();
        auto g = std::make_shared<disk::RaidGeometry>(geometry(trial));
        return [this, &trial, g](int64_t logical) -> const uint8_t* {
            const auto& p = trial.parameters;
            const int32_t copies = g->copies();
            for (int32_t c = 0; c < copies; ++c) {
                const auto loc = g->locateCopy(logical, c);
                if (loc.member < 0) return nullptr;
                const size_t m = static_cast<size_t>(p.order[static_cast<size_t>(loc.member)]);
                if (p.level == 6 && !sampler_.present(m)) return rebuild6(trial, *g, logical);
                if (copies == 1 || sampler_.present(m))
                    return sampler_.sector(m, trial.memberOffsets[m] + loc.memberSector, p.level == 5);
            }
            return nullptr;
        };
    }

    // RAID-6: the data sector at `logical` of a member that is not here, from P where it and
    // the rest of the row's data are at hand, else from Q (and P, for two data members gone).
    const uint8_t* rebuild6(const Trial& trial, const disk::RaidGeometry& g, int64_t logical) {
        const auto& p = trial.parameters;
        const auto loc = g.locate(logical);
        const auto n = static_cast<int32_t>(p.order.size());
        if (loc.parityMember < 0 || loc.qMember < 0) return nullptr;
        std::vector<const uint8_t*> unit(static_cast<size_t>(n), nullptr);
        std::vector<int32_t> lost;  // data members
        for (int32_t r = 0; r < n; ++r) {
            const size_t m = static_cast<size_t>(p.order[static_cast<size_t>(r)]);
            if (!sampler_.present(m)) {
                if (r != loc.parityMember && r != loc.qMember) lost.push_back(r);
                continue;
            }
            unit[static_cast<size_t>(r)] = sampler_.sector(m, trial.memberOffsets[m] + loc.memberSector, false);
            if (unit[static_cast<size_t>(r)] == nullptr) return nullptr;
        }
        const uint8_t* pUnit = unit[static_cast<size_t>(loc.parityMember)];
        const uint8_t* qUnit = unit[static_cast<size_t>(loc.qMember)];
        if (lost.size() + (pUnit ? 0 : 1) + (qUnit ? 0 : 1) > 2) return nullptr;
        uint8_t pRest[512], qRest[512];
        std::memcpy(pRest, pUnit ? pUnit : kZeros, 512);
        std::memcpy(qRest, qUnit ? qUnit : kZeros, 512);
        for (int32_t r = 0; r < n; ++r) {
            const uint8_t* d = unit[static_cast<size_t>(r)];
            if (d == nullptr || r == loc.parityMember || r == loc.qMember) continue;
            xorBytes(pRest, d, 512);
            const uint8_t* times = disk::gf::productTable(disk::gf::pow2(g.syndromeSlot(loc, r)));
            for (size_t b = 0; b < 512; ++b) qRest[b] ^= times[d[b]];
        }
        auto& out = rebuilt_[logical];
        const uint8_t gx = disk::gf::pow2(g.syndromeSlot(loc, loc.member));
        if (lost.size() == 1 && pUnit != nullptr) {
            std::memcpy(out.data(), pRest, 512);
        } else if (lost.size() == 1) {
            disk::gf::multiply(out.data(), qRest, disk::gf::inverse(gx), 512);
        } else {
            // g^x Dx + g^y Dy = Qrest and Dx + Dy = Prest: Dx = (Qrest + g^y Prest) / (g^x + g^y).
            const int32_t y = lost[0] == loc.member ? lost[1] : lost[0];
            const uint8_t gy = disk::gf::pow2(g.syndromeSlot(loc, y));
            const uint8_t* byY = disk::gf::productTable(gy);
            const uint8_t* over = disk::gf::productTable(disk::gf::inverse(static_cast<uint8_t>(gx ^ gy)));
            for (size_t b = 0; b < 512; ++b) out[b] = over[qRest[b] ^ byY[pRest[b]]];
        }
        return out.data();
    }

    // Rows at the members' heads whose P and Q check under the trial's geometry, and those
    // that do not; a member to which the faults of most failing rows point may be stale.
    void checkSyndromes(const Trial& trial, Evidence& e) {
        const auto& p = trial.parameters;
        const auto n = static_cast<int32_t>(p.order.size());
        const disk::RaidGeometry g = geometry(trial);
        int64_t held = 0, broke = 0;
        std::vector<int64_t> blamed(static_cast<size_t>(n), 0);
        std::vector<const uint8_t*> unit(static_cast<size_t>(n));
        for (int64_t t = 0; t < kParityCheckSectors; ++t) {
            const auto loc = g.locate(t / p.stripeSectors * (n - 2) * p.stripeSectors);
            if (loc.parityMember < 0 || loc.qMember < 0) return;
            bool complete = true, data = false;
            for (int32_t r = 0; r < n && complete; ++r) {
                const size_t m = static_cast<size_t>(p.order[static_cast<size_t>(r)]);
                unit[static_cast<size_t>(r)] = sampler_.present(m) ? sampler_.sector(m, trial.memberOffsets[m] + t, false) : nullptr;
                complete = unit[static_cast<size_t>(r)] != nullptr;
                data = data || (complete && !zeroSector(unit[static_cast<size_t>(r)]));
            }
            if (!complete || !data) continue;
            uint8_t ep[512], eq[512];
            std::memcpy(ep, unit[static_cast<size_t>(loc.parityMember)], 512);
            std::memcpy(eq, unit[static_cast<size_t>(loc.qMember)], 512);
            for (int32_t r = 0; r < n; ++r) {
                if (r == loc.parityMember || r == loc.qMember) continue;
                xorBytes(ep, unit[static_cast<size_t>(r)], 512);
                const uint8_t* times = disk::gf::productTable(disk::gf::pow2(g.syndromeSlot(loc, r)));
                for (size_t b = 0; b < 512; ++b) eq[b] ^= times[unit[static_cast<size_t>(r)][b]];
            }
            const bool pGood = zeroSector(ep), qGood = zeroSector(eq);
            if (pGood && qGood) {
                ++held;
                continue;
            }
            ++broke;
            // One member off by E: P alone fails (P's member), Q alone (Q's), or both with
            // Q off by g^slot E (that data member's).
            int32_t culprit = pGood ? loc.qMember : qGood ? loc.parityMember : -1;
            size_t b = 0;
            while (culprit < 0 && b < 512 && ep[b] == 0) ++b;
            for (int32_t r = 0; culprit < 0 && b < 512 && r < n; ++r)
                if (r != loc.parityMember && r != loc.qMember &&
                    disk::gf::mul(disk::gf::pow2(g.syndromeSlot(loc, r)), ep[b]) == eq[b])
                    culprit = r;
            if (culprit >= 0) ++blamed[static_cast<size_t>(culprit)];
        }
        e.score -= broke;
        e.held += held;
        e.broke += broke;
        if (held > 0) e.findings.push_back(std::to_string(held) + " rows whose P and Q both check");
        if (broke > 0) e.findings.push_back(std::to_string(broke) + " rows whose P or Q does not check");
        for (int32_t r = 0; r < n; ++r)
            if (broke >= kMinEqualRows && blamed[static_cast<size_t>(r)] * 2 >= broke)
                e.findings.push_back("position " + std::to_string(r) + ": " + std::to_string(blamed[static_cast<size_t>(r)]) +
                                     " failing rows point to this member; it may be stale or damaged: give it as "
                                     "MISSING to have it rebuilt");
    }

    // A row whose parity sector reads zero while its data does not (and no two of its data
    // sectors are equal) holds its parity in one of the units taken for data (that unit is
    // the XOR of the others): the layout or the order puts the parity in the wrong place.
    // Rows at the members' heads are looked at.
    void misplacedParity(const Trial& trial, Evidence& e) {
        const auto& p = trial.parameters;
        const int64_t n = static_cast<int64_t>(p.order.size());
        sampler_.setOffsets(trial.memberOffsets);
        int64_t wrong = 0, pairs = 0;
        std::vector<const uint8_t*> row(static_cast<size_t>(n));
        for (int64_t t = 0; t < kParityCheckSectors; ++t) {
            const int64_t first = t / p.stripeSectors * (n - 1) * p.stripeSectors;
            const auto loc = disk::RaidGeometry{5, p.layout, n, p.stripeSectors}.locate(first);
            if (loc.parityMember < 0) return;
            bool complete = true, data = false;
            for (int64_t slot = 0; slot < n && complete; ++slot) {
                const size_t m = static_cast<size_t>(p.order[static_cast<size_t>(slot)]);
                row[static_cast<size_t>(slot)] = sampler_.sector(m, trial.memberOffsets[m] + t, true);
                complete = row[static_cast<size_t>(slot)] != nullptr;
                if (complete && slot != loc.parityMember)
                    data = data || !zeroSector(row[static_cast<size_t>(slot)]);
            }
            // A row not wholly at hand tells nothing (its parity sector may be the one missing).
            if (!complete || !data || !zeroSector(row[static_cast<size_t>(loc.parityMember)]))
                continue;
            // Two equal data sectors (the zero second halves of two MFT records, say) XOR to
            // zero in their own right: such rows only weigh a little.
            bool pair = false;
            for (int64_t a = 0; a < n && !pair; ++a)
                for (int64_t b = a + 1; b < n && !pair; ++b)
                    pair = a != loc.parityMember && b != loc.parityMember &&
                           std::memcmp(row[static_cast<size_t>(a)], row[static_cast<size_t>(b)], 512) == 0;
            (pair ? pairs : wrong) += 1;
        }
        e.score -= wrong + pairs / 8;
        e.broke += wrong;
        if (wrong > 0) e.findings.push_back(std::to_string(wrong) + " sectors whose parity reads zero under data that does not");
    }

private:
    disk::RaidGeometry geometry(const Trial& trial) const {
        const auto& p = trial.parameters;
        disk::RaidGeometry g{p.level, p.layout, static_cast<int64_t>(p.order.size()), p.stripeSectors, p.raid10Layout};
        g.firstCopyFirst = true;
        if (p.level == 10) {
            int64_t shortest = -1;
            for (int i : p.order)
                if (sampler_.present(static_cast<size_t>(i))) {
                    const int64_t data = sampler_.sectors(static_cast<size_t>(i)) - trial.memberOffsets[static_cast<size_t>(i)];
                    shortest = shortest < 0 ? data : std::min(shortest, data);
                }
            g.memberSectors = std::max<int64_t>(0, shortest);
        }
        if (p.level == disk::RaidGeometry::kLinear)
            for (int i : p.order)
                g.spanSectors.push_back(std::max<int64_t>(0, sampler_.sectors(static_cast<size_t>(i)) -
                                                                 trial.memberOffsets[static_cast<size_t>(i)]));
        return g;
    }

    MemberSampler& sampler_;
    const DetectOptions& options_;
    std::vector<std::vector<size_t>> groups_;
    int64_t offsetStripe_ = 0;
    std::vector<int> offsetCycle_;
    std::unordered_map<int64_t, std::array<uint8_t, 512>> rebuilt_;  // RAID-6 sectors of the current view
    static constexpr uint8_t kZeros[512] = {};
};

std::vector<std::vector<int>> memberOrders(size_t n, std::vector<std::string>& notes) {
    std::vector<int> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::vector<std::vector<int>> out;
    if (n <= kMaxPermutedMembers) {
        do out.push_back(order);
        while (std::next_permutation(order.begin(), order.end()));
    } else {
        notes.push_back(std::to_string(n) + " members: only the given order and its rotations were tried");
        for (size_t r = 0; r < n; ++r) {
            out.push_back(order);
            std::rotate(order.begin(), order.begin() + 1, order.end());
        }
    }
    return out;
}

bool sameGeometry(const ArrayParameters& a, const ArrayParameters& b) {
    return a.level == b.level && a.layout == b.layout && a.stripeSectors == b.stripeSectors && a.order == b.order &&
           a.offsets == b.offsets && a.raid10Layout == b.raid10Layout;
}

std::string levelName(int level) {
    return level == disk::RaidGeometry::kLinear ? std::string("a span (linear)") : "RAID-" + std::to_string(level);
}

// The level the user gave, when the members allow it; the data's verdict otherwise noted.
std::vector<int> givenLevel(const DetectOptions& options, const std::vector<int>& fromData, MemberSampler& sampler,
                            std::vector<std::string>& notes) {
    const int level = options.level;
    const size_t n = sampler.size();
    size_t missing = 0;
    for (size_t m = 0; m < n; ++m) missing += sampler.present(m) ? 0 : 1;
    const disk::RaidGeometry shape{level, 3, static_cast<int64_t>(n), 1,
                                   options.raid10Layout > 0 ? options.raid10Layout : 0x102};
    const bool none = level == 0 || level == disk::RaidGeometry::kLinear;
    if (missing > (level == 6 ? 2u : level == 1 ? n - 1 : level == 10 ? n / 2 : none ? 0u : 1u) ||
        (level != disk::RaidGeometry::kLinear && !shape.refusal().empty())) {
        notes.push_back(none && missing > 0 ? levelName(level) + " was given, but a member is MISSING: " +
                                                  levelName(level) + " cannot rebuild it"
                                            : levelName(level) + " was given, but these members cannot make one");
        return {};
    }
    if (std::find(fromData.begin(), fromData.end(), level) == fromData.end())
        notes.push_back("the members' data does not point to " + levelName(level) + "; it was searched as given");
    return {level};
}

// What the search was limited to, in a note.
std::string searchNote(const DetectOptions& options) {
    std::string limits;
    if (options.level != DetectOptions::kAnyLevel) limits += levelName(options.level);
    if (options.raid10Layout > 0) limits += " " + disk::raid10LayoutName(options.raid10Layout);
    if (options.layout > 0) limits += (limits.empty() ? "" : ", ") + std::string("layout ") + std::to_string(options.layout);
    if (options.stripeSectors > 0)
        limits += (limits.empty() ? "" : ", ") + std::string("stripe unit ") + std::to_string(options.stripeSectors) + " sectors";
    return limits.empty() ? "" : "searched only " + limits + ", " + options.limitsFrom;
}

using Ranges = std::vector<std::pair<int64_t, int64_t>>;

// Sorted ranges with those that overlap or touch joined.
Ranges joined(Ranges r) {
    std::sort(r.begin(), r.end());
    Ranges out;
    for (const auto& x : r) {
        if (!out.empty() && x.first <= out.back().second)
            out.back().second = std::max(out.back().second, x.second);
        else
            out.push_back(x);
    }
    return out;
}

// The member sectors (from each member's offset) that hold logical sectors [start, start +
// sectors) under any of the data counts (members per row holding data) and stripe units.
Ranges volumeWindow(int64_t start, int64_t sectors, const std::vector<int64_t>& dataCounts,
                    const std::vector<int64_t>& stripes) {
    Ranges r;
    for (int64_t d : dataCounts)
        for (int64_t s : stripes) {
            const int64_t row = s * d;
            r.emplace_back(start / row * s, ((start + sectors - 1) / row + 1) * s);
        }
    return joined(std::move(r));
}

// Windows for the volumes the trials' partition tables name past the heads, most often named
// first, as far as kWindowVolumes and the blocks allow; each member gets them from its offset
// and the budget grows by the blocks they hold. Extended boot records past the heads come
// into view one round at a time.
void openWindows(DataSearch& search, MemberSampler& sampler, const std::vector<Trial>& trials,
                 const std::vector<int64_t>& offsets, const std::vector<int64_t>& dataCounts,
                 const std::vector<int64_t>& stripes, int64_t head, int64_t maxBlocks) {
    int64_t largest = 0;
    for (size_t m = 0; m < sampler.size(); ++m) largest = std::max(largest, sampler.sectors(m));
    Ranges chosen;
    std::set<int64_t> opened;
    int64_t blocks = 0;
    for (int round = 0; round < kWindowRounds; ++round) {
        std::map<int64_t, int64_t> named;  // volume start: the trials that name it
        for (const auto& t : trials)
            for (int64_t v : search.tableVolumes(t)) ++named[v];
        std::vector<std::pair<int64_t, int64_t>> byCount(named.begin(), named.end());
        std::stable_sort(byCount.begin(), byCount.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        int64_t more = 0;
        for (const auto& [start, count] : byCount) {
            if (opened.size() >= kWindowVolumes) break;
            if (opened.count(start) != 0) continue;
            Ranges add;
            int64_t need = 0;
            for (auto [first, end] : volumeWindow(start, head, dataCounts, stripes)) {
                first = std::max(first, head);
                end = std::min(end, largest);
                if (first >= end) continue;
                add.emplace_back(first, end);
                need += (end - first) / MemberSampler::kBlockSectors + 2;
            }
            if (add.empty()) continue;
            if (blocks + more + need > maxBlocks) break;
            more += need;
            opened.insert(start);
            chosen.insert(chosen.end(), add.begin(), add.end());
        }
        if (more == 0) break;
        blocks += more;
        chosen = joined(std::move(chosen));
        std::vector<Ranges> perMember(sampler.size());
        for (size_t m = 0; m < sampler.size(); ++m)
            for (const auto& [first, end] : chosen) perMember[m].emplace_back(offsets[m] + first, offsets[m] + end);
        sampler.setWindows(std::move(perMember));
        sampler.addBudget(static_cast<int64_t>(sampler.size()) * more);
    }
}

void detectFromData(DetectReport& report, MemberSampler& sampler, const DetectOptions& options) {
    if (const std::string note = searchNote(options); !note.empty()) report.notes.push_back(note);
    const size_t n = report.members.size();
    // The offsets tried: the user's, else 0 and (when any member has one) the LDM probe's.
    std::vector<std::vector<int64_t>> offsetSets;
    if (!options.offsets.empty()) {
        offsetSets.push_back(options.offsets);
        offsetSets.back().resize(n, 0);
    } else {
        offsetSets.push_back(std::vector<int64_t>(n, 0));
        std::vector<int64_t> ldm(n, 0);
        bool any = false;
        for (size_t i = 0; i < n; ++i) {
            ldm[i] = report.members[i].ldmOffset;
            any = any || ldm[i] != 0;
        }
        if (any) offsetSets.push_back(ldm);
    }
    const int64_t head = options.deep ? kDeepHeadSectors : kHeadSectors;
    std::vector<std::pair<Trial, Evidence>> scored;
    DataSearch search(sampler, options);
    bool allNothing = true;
    for (const auto& offsets : offsetSets) {
        for (size_t m = 0; m < n; ++m)
            if (sampler.present(m) && offsets[m] >= sampler.sectors(m)) {
                report.notes.push_back(report.members[m].name + ": offset " + std::to_string(offsets[m]) +
                                       " lies past its end");
                return;
            }
        int64_t largestOffset = 0;
        for (int64_t o : offsets) largestOffset = std::max(largestOffset, o);
        sampler.limitTo(0);
        sampler.setBudget(static_cast<int64_t>(n) * ((largestOffset + head + 2048) / MemberSampler::kBlockSectors + 4 +
                                                     (options.deep ? kDeepParityWindows : kParityWindows) * 2));
        bool nothing = false;
        std::vector<int> levels = search.levels(offsets, report.members, report.notes, &nothing);
        allNothing = allNothing && nothing;
        // Copies the data showed, unless the user gave another RAID-10 layout.
        bool copies = search.copiesFound();
        if (options.raid10Layout > 0)
            copies = copies && (search.offsetStripe() > 0 ? 0x10201 : 0x100 | static_cast<int>(search.copyGroups().front().size())) ==
                                   options.raid10Layout;
        if (!nothing && options.level != DetectOptions::kAnyLevel) levels = givenLevel(options, levels, sampler, report.notes);
        const auto orders = memberOrders(n, report.notes);
        std::vector<int64_t> stripes(std::begin(kStripes), std::end(kStripes));
        if (options.stripeSectors > 0) stripes = {options.stripeSectors};
        std::vector<Trial> trials;
        std::vector<int64_t> dataCounts;
        // Members that hold no data of their own as a RAID-0 would (no MISSING one): a span,
        // whose file system runs from the end of one member into the start of the next.
        if (std::find(levels.begin(), levels.end(), 0) != levels.end() && options.level == DetectOptions::kAnyLevel &&
            std::all_of(report.members.begin(), report.members.end(), [](const MemberReport& m) { return !m.missing; }))
            levels.push_back(disk::RaidGeometry::kLinear);
        const auto& groups = search.copyGroups();
        for (int level : levels) {
            const bool parity = level == 5 || level == 6;
            dataCounts.push_back(static_cast<int64_t>(level == 5 ? n - 1 : level == 6 ? n - 2 : level == 1 ? 1
                                                      : level == 10 && !copies ? n / 2
                                                      : level == 10 ? (search.offsetStripe() > 0 ? n / 2 : groups.size()) : n));
            std::vector<int> layouts = parity ? std::vector<int>(std::begin(kLayouts), std::end(kLayouts)) : std::vector<int>{0};
            if (parity && options.layout > 0) layouts = {options.layout};
            // Mirrors and spans have no stripe unit that shows.
            const bool striped = level != 1 && level != disk::RaidGeometry::kLinear;
            std::vector<std::vector<int>> levelOrders = orders;
            if (level == 1) {
                levelOrders = {{}};
                for (const auto& g : groups)
                    for (size_t m : g) levelOrders[0].push_back(static_cast<int>(m));
            } else if (level == 10 && !copies) {
                // Given, not seen in the data: every order under the layout given.
            } else if (level == 10 && search.offsetStripe() > 0) {
                levelOrders.clear();
                std::vector<int> cycle = search.offsetCycle();
                for (size_t r = 0; r < cycle.size(); ++r, std::rotate(cycle.begin(), cycle.begin() + 1, cycle.end()))
                    levelOrders.push_back(cycle);
            } else if (level == 10) {
                // The sets of copies in every order, each set's members side by side.
                std::vector<size_t> sets(groups.size());
                std::iota(sets.begin(), sets.end(), size_t{0});
                levelOrders.clear();
                do {
                    levelOrders.emplace_back();
                    for (size_t g : sets)
                        for (size_t m : groups[g]) levelOrders.back().push_back(static_cast<int>(m));
                } while (std::next_permutation(sets.begin(), sets.end()) && levelOrders.size() < 720);
            }
            for (int layout : layouts) {
                const bool offsetCopies = level == 10 && copies && search.offsetStripe() > 0;
                for (int64_t stripe : offsetCopies ? std::vector<int64_t>{search.offsetStripe()}
                                      : striped    ? stripes
                                                   : std::vector<int64_t>{128}) {
                    for (const auto& order : levelOrders) {
                        Trial t;
                        t.parameters.level = level;
                        t.parameters.layout = layout;
                        t.parameters.stripeSectors = stripe;
                        t.parameters.order = order;
                        if (level == 10 && !groups.empty())
                            t.parameters.raid10Layout = 0x100 | static_cast<int>(groups.front().size());
                        if (offsetCopies) t.parameters.raid10Layout = 0x10201;
                        if (level == 10 && !copies) t.parameters.raid10Layout = options.raid10Layout > 0 ? options.raid10Layout : 0x102;
                        t.memberOffsets = offsets;
                        for (int i : order) t.parameters.offsets.push_back(offsets[static_cast<size_t>(i)]);
                        trials.push_back(std::move(t));
                    }
                }
            }
        }
        // The first pass sees only the heads and the windows, so every trial sees the same bytes.
        sampler.limitTo(largestOffset + head);
        sampler.setWindows({});
        openWindows(search, sampler, trials, offsets, dataCounts, stripes, head,
                    options.deep ? kDeepWindowBlocks : kWindowBlocks);
        for (auto& t : trials) {
            Evidence e = search.score(t, false);
            scored.emplace_back(std::move(t), std::move(e));
        }
    }
    if (allNothing) {
        report.verdict = "cannot tell: the members hold no evidence (all the sampled sectors are zero)";
        return;
    }
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto& a, const auto& b) { return a.second.score > b.second.score; });
    if (scored.empty() || scored.front().second.score < kMinScore) {
        if (report.verdict.empty())
            report.verdict = "cannot tell: no partition table, boot sector or file-system structure shows up under "
                             "any member order, stripe unit or layout tried" +
                             std::string(searchNote(options).empty() ? "" : " (the search was limited to what was given)");
        return;
    }
    // Second pass: the best of the first look further (mirrors, backup boot sectors,
    // superblock copies), with a budget of blocks.
    sampler.limitTo(0);
    sampler.setBudget(options.deep ? kDeepFarBlocks : kFarBlocks);
    const size_t finalists = std::min(scored.size(), kFinalists);
    for (size_t i = 0; i < finalists; ++i) scored[i].second = search.score(scored[i].first, true);
    std::stable_sort(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(finalists),
                     [](const auto& a, const auto& b) { return a.second.score > b.second.score; });
    for (size_t i = 0; i < finalists && report.candidates.size() < kReported; ++i) {
        Candidate c;
        c.parameters = scored[i].first.parameters;
        c.score = scored[i].second.score;
        c.evidence = scored[i].second.findings;
        c.held = scored[i].second.held;
        c.broke = scored[i].second.broke;
        bool seen = false;
        for (const auto& other : report.candidates) seen = seen || sameGeometry(other.parameters, c.parameters);
        if (!seen) report.candidates.push_back(std::move(c));
    }
    const int64_t best = report.candidates.front().score;
    const int64_t second = report.candidates.size() > 1 ? std::max<int64_t>(report.candidates[1].score, 0) : 0;
    for (auto& c : report.candidates) c.confidence = c.score == best ? "low" : "unlikely";
    report.source = DetectReport::Source::Data;
    report.decided = true;
    if (best == second) {
        report.confidence = "low";
        report.verdict = "ambiguous: the best candidates score the same (" + std::to_string(best) +
                         "); the first one is proposed, check the others";
    } else {
        report.confidence = best - second >= 20 && best >= 30 ? "high" : (best - second >= 5 ? "medium" : "low");
        report.verdict = "from the data: the best candidate scores " + std::to_string(best) + ", the next " +
                         std::to_string(second);
    }
    report.candidates.front().confidence = report.confidence;
    // What a RAID-6 proposal does without: the members given as MISSING, up to two.
    if (const ArrayParameters& p = report.candidates.front().parameters; p.level == 6) {
        std::string gone;
        for (size_t r = 0; r < p.order.size(); ++r)
            if (report.members[static_cast<size_t>(p.order[r])].missing) gone += (gone.empty() ? "" : ", ") + std::to_string(r);
        report.notes.push_back(gone.empty() ? "RAID-6: every member is here; any two of them may be missing, P and Q rebuild them"
                                            : "RAID-6: position " + gone + " MISSING, rebuilt from P and Q");
    }
    // Limited to what the user gave, the best may still be wrong: when its structures break
    // in a tenth of their checks or more, nothing fits.
    const Evidence& top = scored.front().second;
    if (!searchNote(options).empty() && top.broke * 10 >= top.held + top.broke) {
        report.decided = false;
        report.verdict = "cannot tell: nothing fits what was given; the best candidate's structures break in " +
                         std::to_string(top.broke) + " of " + std::to_string(top.held + top.broke) + " checks";
    }
}

}  // namespace

DetectReport detectArray(const std::vector<std::string>& names, const DetectOptions& given) {
    DetectOptions options = given;
    std::vector<MemberReport> members;
    std::vector<std::unique_ptr<disk::readWriteInterface>> readers;
    for (const auto& name : names) {
        MemberReport m;
        m.name = name;
        m.missing = disk::FileReadSeekRaid::isMissingName(name) || disk::FileReadSeekRaid::isMissingName(name + " DISK");
        std::unique_ptr<disk::readWriteInterface> reader;
        if (!m.missing) {
            reader = openReader(name, options.vhd, &m.error);
            if (reader) {
                m.sizeSectors = reader->sizeBytes() / 512;
                examineMd(*reader, m);
                examineRaidMetadata(*reader, m);
                disk::FileReadSeekRaid prober(nullptr);
                m.ldmOffset = options.vhd ? prober.probeVhdMember(name) : prober.probeMember(name);
                m.ldm = prober.memberDataSize != 0;
            }
        }
        members.push_back(std::move(m));
        readers.push_back(std::move(reader));
    }
    DetectReport report;
    for (const auto& m : members)
        if (!m.error.empty()) {
            report.members = members;
            report.verdict = "cannot tell: " + m.error;
            return report;
        }
    if (auto fromMd = assembleFromMd(members)) return *fromMd;
    // DDF or IMSM, whichever more members carry.
    const auto carrying = [&](bool (MemberReport::*trusted)() const) {
        return std::count_if(members.begin(), members.end(), [&](const MemberReport& m) { return (m.*trusted)(); });
    };
    const auto ddfMembers = carrying(&MemberReport::ddfTrusted);
    if (ddfMembers > 0 && ddfMembers >= carrying(&MemberReport::imsmTrusted))
        if (auto fromDdf = assembleFromDdf(members)) return *fromDdf;
    report.members = std::move(members);
    report.notes = untrustedNotes(report.members);
    std::string imsmLabel;
    int64_t imsmData = 0;
    std::vector<size_t> leftOut;  // members of no IMSM set: the data search goes without them
    if (auto fromImsm = planFromImsm(report, options, &imsmLabel, &imsmData, &leftOut)) return *fromImsm;
    for (size_t i : leftOut) readers[i].reset();
    const size_t present = static_cast<size_t>(std::count_if(report.members.begin(), report.members.end(),
                                                             [](const MemberReport& m) { return !m.missing; }));
    if (report.members.size() < 2) {
        report.verdict = "cannot tell: one member alone carries no metadata of an array; a RAID-0 needs two members, "
                         "a RAID-5 three";
        return report;
    }
    if (present == 0) {
        report.verdict = "cannot tell: every member is MISSING";
        return report;
    }
    const std::set<int> searchable = {DetectOptions::kAnyLevel, 0, 1, 5, 6, 10, disk::RaidGeometry::kLinear};
    if (searchable.count(options.level) == 0 || options.layout < 0 || options.layout > 4 || options.stripeSectors < 0 ||
        (options.raid10Layout != 0 && disk::raid10LayoutName(options.raid10Layout).empty())) {
        report.verdict = "cannot tell: only RAID-0, 1, 5, 6, 10 and spans (layouts 1 to 4, md's RAID-10 layouts, a stripe "
                         "unit of 1 sector or more) are searched within what is given";
        return report;
    }
    if (!options.offsets.empty() && options.offsets.size() != report.members.size()) {
        report.verdict = "cannot tell: " + std::to_string(options.offsets.size()) + " offsets for " +
                         std::to_string(report.members.size()) + " members";
        return report;
    }
    MemberSampler sampler(std::move(readers));
    detectFromData(report, sampler, options);
    report.bytesRead = sampler.bytesRead();
    if (!imsmLabel.empty()) {
        report.source = DetectReport::Source::Imsm;
        report.verdict = "from the " + imsmLabel + ", the member order " +
                         (report.decided ? "from the data (" + report.verdict + ")" : "not found: " + report.verdict);
        for (auto& c : report.candidates) {
            for (int& index : c.parameters.order)
                if (index >= 0 && std::find(leftOut.begin(), leftOut.end(), static_cast<size_t>(index)) != leftOut.end())
                    index = -1;
            c.parameters.dataSectors = imsmData;
            c.evidence.insert(c.evidence.begin(), imsmLabel);
        }
    }
    if (!report.decided && report.verdict.empty())
        report.verdict = "cannot tell: nothing in the members points to one geometry";
    return report;
}

}  // namespace quenlow::detect
