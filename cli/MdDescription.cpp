/*
 * Turns the metadata found on a member drive into the two forms the command line shows: a JSON
 * object with ordered keys, and a one-line summary. The md functions read a finding's superblock
 * and its problem list. The IMSM and DDF functions read the optional metadata a member report
 * carries, and give null or "" when it is absent. The helpers in the anonymous namespace make a
 * role or a 32-bit identifier read the same in both forms. The IMSM and DDF forms take trust from
 * the report's imsmTrusted or ddfTrusted; the md forms take it from the finding's problem list
 * being empty.
 */
#include "cli/MdDescription.h"

#include <cstdio>
#include <sstream>

namespace quenlow::cli {

namespace {

// The three special role values become words and any other role stays a plain number, so JSON
// shows a slot index as an integer; mdLine tells the two apart with is_string.
nlohmann::ordered_json roleJson(uint32_t role) {
    if (role == disk::MdSuperblock::kRoleSpare) return "spare";
    if (role == disk::MdSuperblock::kRoleFaulty) return "faulty";
    if (role == disk::MdSuperblock::kRoleJournal) return "journal";
    return role;
}

// Always exactly eight lowercase hex digits with leading zeros, e.g. 0x1a2b gives "00001a2b"; nine
// bytes leave room for the terminator, and a uint32_t never needs more than eight digits.
std::string hex8(uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

}  // namespace

nlohmann::ordered_json imsmJson(const detect::MemberReport& member) {
    if (!member.imsm) return nullptr;
    const auto& m = *member.imsm;
    nlohmann::ordered_json disks = nlohmann::ordered_json::array();
    for (const auto& d : m.disks) disks.push_back({{"serial", d.serial}, {"sectors", d.totalBlocks}, {"status", d.status}});
    nlohmann::ordered_json volumes = nlohmann::ordered_json::array();
    for (const auto& v : m.volumes)
        volumes.push_back({{"name", v.name}, {"level", v.levelText()}, {"strip_sectors", v.stripSectors},
                           {"start_sector", v.start}, {"member_sectors", v.blocksPerMember},
                           {"size_sectors", v.sizeSectors}, {"map_state", v.mapStateText()}, {"migrating", v.migrating},
                           {"order", v.order}});
    // A negative result means the member's serial matches none of the listed disks; "disk" is then
    // null instead of an index.
    const int self = m.diskWithSerial(member.serial);
    // An empty serial is given as null, not as "".
    return {{"version", m.version}, {"family", hex8(m.family)}, {"generation", m.generation},
            {"checksum_good", m.checksumGood()}, {"serial", member.serial.empty() ? nlohmann::ordered_json(nullptr)
                                                                                    : nlohmann::ordered_json(member.serial)},
            {"disk", self >= 0 ? nlohmann::ordered_json(self) : nlohmann::ordered_json(nullptr)},
            {"disks", disks}, {"volumes", volumes}, {"trusted", member.imsmTrusted()}, {"problems", m.problems}};
}

nlohmann::ordered_json ddfJson(const detect::MemberReport& member) {
    if (!member.ddf) return nullptr;
    const auto& m = *member.ddf;
    nlohmann::ordered_json configs = nlohmann::ordered_json::array();
    for (const auto& c : m.configurations) {
        nlohmann::ordered_json refs = nlohmann::ordered_json::array();
        // Member references are shown as eight-digit hex, the same form as this drive's refnum
        // below.
        for (uint32_t r : c.members) refs.push_back(hex8(r));
        // "position" is this drive's place in the configuration only when its own refnum is known,
        // else null; positionOf's result is passed on unchanged.
        configs.push_back({{"name", c.name}, {"guid", disk::DdfMetadata::guidText(c.guid)}, {"level", c.levelText()},
                           {"primary_level", c.primaryLevel}, {"qualifier", c.qualifier},
                           {"strip_sectors", c.stripSectors}, {"member_sectors", c.memberSectors},
                           {"array_sectors", c.arraySectors}, {"members", refs}, {"offsets", c.offsets},
                           {"position", m.thisKnown ? nlohmann::ordered_json(disk::DdfMetadata::positionOf(c, m.thisRefnum))
                                                    : nlohmann::ordered_json(nullptr)}});
    }
    // "disks" gives only the number of disk entries, not their details.
    return {{"revision", m.revision}, {"container", disk::DdfMetadata::guidText(m.containerGuid)},
            {"sequence", m.sequence},
            {"refnum", m.thisKnown ? nlohmann::ordered_json(hex8(m.thisRefnum)) : nlohmann::ordered_json(nullptr)},
            {"disks", m.disks.size()}, {"configurations", configs}, {"trusted", member.ddfTrusted()},
            {"problems", m.problems}};
}

std::string imsmLine(const detect::MemberReport& member) {
    if (!member.imsm) return "";
    const auto& m = *member.imsm;
    std::string out = "IMSM " + m.version + " family " + hex8(m.family) + " generation " + std::to_string(m.generation) +
                      ", " + std::to_string(m.disks.size()) + " disks";
    for (const auto& v : m.volumes)
        out += "; volume '" + v.name + "' " + v.levelText() + " strip " + std::to_string(v.stripSectors / 2) + "K, " +
               std::to_string(v.order.size()) + " members, data from sector " + std::to_string(v.start) + ", " +
               v.mapStateText();
    const int self = m.diskWithSerial(member.serial);
    // A serial that matches no disk is stated rather than left out.
    out += self >= 0 ? "; this is disk " + std::to_string(self) : "; its drive serial is not known";
    // Only the first problem is quoted; the JSON form carries the whole list.
    if (!member.imsmTrusted()) out += " (not trusted" + (m.problems.empty() ? "" : ": " + m.problems.front()) + ")";
    return out;
}

std::string ddfLine(const detect::MemberReport& member) {
    if (!member.ddf) return "";
    const auto& m = *member.ddf;
    std::string out = "DDF " + m.revision + " sequence " + std::to_string(m.sequence);
    if (m.thisKnown) out += ", disk " + hex8(m.thisRefnum);
    for (const auto& c : m.configurations) {
        out += "; '" + c.name + "' " + c.levelText() + " strip " + std::to_string(c.stripSectors / 2) + "K, " +
               std::to_string(c.members.size()) + " members";
        if (m.thisKnown) {
            // A negative result means this refnum is not among the configuration's members;
            // offsets is indexed only for a non-negative position and needs an entry at that
            // position.
            const int at = disk::DdfMetadata::positionOf(c, m.thisRefnum);
            if (at >= 0)
                out += ", position " + std::to_string(at) + " from sector " +
                       std::to_string(c.offsets[static_cast<size_t>(at)]);
        }
    }
    if (!member.ddfTrusted()) out += " (not trusted" + (m.problems.empty() ? "" : ": " + m.problems.front()) + ")";
    return out;
}

// Here "trusted" is only the absence of problems; checksum_good is reported on its own and does
// not feed it.
nlohmann::ordered_json mdJson(const detect::MdFinding& f) {
    const auto& sb = f.superblock;
    return {{"version", sb.versionText()}, {"uuid", sb.uuidText()}, {"name", sb.name},
            {"level", sb.levelText()},     {"layout", sb.layoutText()},
            {"chunk_bytes", sb.chunkBytes}, {"raid_disks", sb.raidDisks},
            {"role", roleJson(sb.role)},                 {"data_offset", sb.dataOffset},
            {"data_sectors", sb.dataSectors}, {"events", sb.events},
            {"update_time", sb.updateTime}, {"checksum_good", sb.checksumGood()},
            {"trusted", f.problems.empty()}, {"problems", f.problems}};
}

std::string mdLine(const detect::MdFinding& f) {
    const auto& sb = f.superblock;
    std::ostringstream out;
    out << "md " << sb.versionText() << " " << sb.uuidText() << " " << sb.levelText();
    // The layout is left out when the superblock gives no text for it.
    if (!sb.layoutText().empty()) out << " " << sb.layoutText();
    // chunkBytes / 1024 gives KiB, e.g. 524288 bytes print as "512K".
    out << " chunk " << sb.chunkBytes / 1024 << "K, " << sb.raidDisks << " disks, role ";
    const auto role = roleJson(sb.role);
    // A named role prints bare; a numeric one goes through dump, which gives its digits, e.g. 3.
    out << (role.is_string() ? role.get<std::string>() : role.dump());
    out << ", data from sector " << sb.dataOffset << ", events " << sb.events;
    if (!f.problems.empty()) out << " (not trusted: " + f.problems.front() + ")";
    return out.str();
}

}  // namespace quenlow::cli
