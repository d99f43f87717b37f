/*
 * Turns an array's health record into sentences for the user. arrayWarnings first walks each
 * member for what is missing or short, then adds the cases that span the array: RAID-5 losing two
 * members or sectors, RAID-6 and linear losses, stale mirrors and the same file given twice.
 * memberReadLines and memberGivenUpText describe what reading cost once the array is in use. The
 * three helpers format sizes, member lists and member labels, so every message names members the
 * same way.
 */
#include "recovery/ArrayWarnings.h"

#include <cstdint>

#include "disk/FileReadSeekRaid.h"
#include "disk/RaidGeometry.h"

namespace quenlow::recovery {

namespace {

// Counts of 512-byte sectors shown in tenths of a MiB, truncated: 3072 sectors give 30720 / 2048 =
// 15 tenths, shown as "1.5 MiB".
std::string mib(int64_t sectors) {
    const int64_t tenths = sectors * 10 / 2048;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MiB";
}

// Joins positions with commas and a final "and", and picks singular or plural: {2} gives "member
// 2", {1, 3, 4} gives "members 1, 3 and 4".
std::string listOfMembers(const std::vector<size_t>& list) {
    std::string out = list.size() > 1 ? "members " : "member ";
    for (size_t i = 0; i < list.size(); ++i) {
        if (i > 0) out += i + 1 == list.size() ? " and " : ", ";
        out += std::to_string(list[i]);
    }
    return out;
}

// The name is added in parentheses only when it is not empty and is not the placeholder of a
// missing member.
std::string memberLabel(const disk::ArrayHealth& health, size_t m) {
    std::string label = "member " + std::to_string(m);
    const std::string& name = health.members[m].name;
    if (!name.empty() && !disk::FileReadSeekRaid::isMissingName(name)) label += " (" + name + ")";
    return label;
}

}  // namespace

std::vector<std::string> arrayWarnings(const disk::ArrayHealth& health) {
    std::vector<std::string> warnings;
    const size_t n = health.members.size();
    // The stripe unit in KiB, from 512-byte sectors: 128 sectors give "64 KiB".
    const std::string unit = std::to_string(health.stripeSectors * 512 / 1024) + " KiB";
    for (size_t i = 0; i < n; ++i) {
        const disk::ArrayHealth::Member& d = health.members[i];
        if (d.missing) {
            // Only RAID-0 warns member by member about a missing disk; RAID-5, RAID-6 and linear
            // losses are worded once for the whole array further down.
            if (health.level == 0)
                warnings.push_back("member " + std::to_string(i) +
                                   " is MISSING: RAID-0 keeps no parity, so its stripe units (one in " +
                                   std::to_string(n) + ", " + unit +
                                   " each) cannot be read; files lying wholly on the other members can still "
                                   "come out whole");
            continue;
        }
        // A negative firstLacking means the member holds all of its data sectors, so it gets no
        // warning.
        if (d.firstLacking < 0) continue;
        const int64_t lack = d.dataSectors - d.heldSectors;
        std::string text = memberLabel(health, i);
        // Three shapes of shortfall: nothing held at all, a single gap that runs to the member's
        // end, or gaps elsewhere; lack is the number of absent sectors in every case.
        if (d.heldSectors == 0) {
            text += " holds none of the " + std::to_string(d.dataSectors) + " data sectors each member needs";
        } else if (d.lacking.size() == 1 && d.lacking.front().second == d.dataSectors) {
            text += " is short: it holds " + std::to_string(d.firstLacking) + " of the " +
                    std::to_string(d.dataSectors) + " data sectors each member needs (" + mib(lack) +
                    " missing at its end)";
        } else {
            // The first lacking sector is counted from the member's own start, so the data area's
            // offset is added to it.
            text += " lacks " + std::to_string(lack) + " of its " + std::to_string(d.dataSectors) +
                    " data sectors (" + mib(lack) + "; the file ends before them), the first at sector " +
                    std::to_string(d.offsetSectors + d.firstLacking) + " of the member";
        }
        text += health.level == 0 ? "; RAID-0 keeps no parity, so these sectors cannot be read"
                                  : "; there it counts as missing, rebuilt from the other members where they are whole";
        warnings.push_back(std::move(text));
    }
    if (health.level == 5) {
        const std::vector<size_t> missing = health.missingMembers();
        // Two or more missing members are beyond what RAID-5 can rebuild, so only that is reported
        // and the overlap check is skipped.
        if (missing.size() >= 2) {
            warnings.push_back(listOfMembers(missing) +
                               " are MISSING: RAID-5 rebuilds one member only, so the stripe units on them cannot "
                               "be read; files lying wholly on the other members can still come out whole");
        } else if (const disk::ArrayHealth::Overlap& o = health.overlap; o.firstSector >= 0) {
            // A negative firstSector marks that there is no overlap; with two members the text
            // says "both", with more it says "all".
            warnings.push_back(listOfMembers(o.members) + (o.members.size() == 2 ? " both" : " all") +
                               " lack data from sector " + std::to_string(o.firstSector) + " of their data areas (" +
                               std::to_string(o.lostSectors) +
                               " sectors in all where two members lack theirs): RAID-5 rebuilds one member only, so "
                               "the stripe units there cannot be read");
        }
    }
    if (!health.differingMirrors.empty())
        warnings.push_back(listOfMembers(health.differingMirrors) + (health.differingMirrors.size() > 1 ? " differ" : " differs") +
                           " from the first member given: a mirror is stale. Each sector is read from the first "
                           "member given that holds it; give the freshest member first");
    // RAID-6 can lose two members and a linear span none, so RAID-6 warns only from three missing
    // members on, and linear for any missing member.
    if ((health.level == 6 && health.missingMembers().size() > 2) ||
        (health.level == disk::RaidGeometry::kLinear && !health.missingMembers().empty()))
        warnings.push_back(listOfMembers(health.missingMembers()) + (health.missingMembers().size() > 1 ? " are" : " is") + " MISSING: " +
                           (health.level == 6 ? "RAID-6 rebuilds two members only" : "a span keeps no copy") +
                           ", so the sectors on them cannot be read");
    for (const std::vector<size_t>& group : health.sameFile) {
        // A group that holds all n members is worded as "every member is" instead of a list.
        const std::string who = group.size() == n ? "every member is" : listOfMembers(group) + " are";
        warnings.push_back(who + " the same file (" + health.members[group.front()].name +
                           "); the members of an array are different disks");
    }
    return warnings;
}

std::vector<std::string> memberReadLines(const std::vector<disk::MemberReadCounts>& counts,
                                         const disk::ArrayHealth& health) {
    std::vector<std::string> lines;
    // Stops at the shorter of the two lists, so counts with no matching member are ignored.
    for (size_t m = 0; m < counts.size() && m < health.members.size(); ++m) {
        const disk::MemberReadCounts& c = counts[m];
        // A member with nothing counted gets no line.
        if (!c.any()) continue;
        std::vector<std::string> parts;
        if (c.unreadable != 0) parts.push_back(std::to_string(c.unreadable) + (c.unreadable == 1 ? " sector" : " sectors") + " unreadable");
        if (c.skipped != 0) parts.push_back(std::to_string(c.skipped) + " skipped after read errors");
        if (c.rebuilt != 0) parts.push_back(std::to_string(c.rebuilt) + " rebuilt from the other members");
        std::string line = memberLabel(health, m) + ": ";
        for (size_t i = 0; i < parts.size(); ++i) line += (i > 0 ? ", " : "") + parts[i];
        // The given-up note is joined with "; " only after counts, so a member given up with
        // nothing counted reads "member 1: given up ...".
        if (c.givenUp)
            line += std::string(parts.empty() ? "" : "; ") +
                    (c.stoppedAnswering ? "given up: it stopped answering, read as MISSING" : "given up as failing, read as MISSING");
        lines.push_back(std::move(line));
    }
    return lines;
}

std::string memberGivenUpText(const disk::ArrayHealth& health, size_t member, bool stoppedAnswering) {
    // A position beyond health's members gets a bare "member N" label rather than a lookup in the
    // list.
    std::string text = (member < health.members.size() ? memberLabel(health, member) : "member " + std::to_string(member)) +
                       (stoppedAnswering ? " stopped answering (a read did not end within the read timeout)"
                                         : " keeps failing to read") +
                       ": it is read as MISSING from now on";
    text += health.level == 5 ? " (its sectors rebuilt from the other members where they are whole)"
                              : " (RAID-0 keeps no parity: its sectors cannot be read)";
    return text;
}

bool stoppedAnswering(const disk::FileReadSeekRaid& raid, size_t member) {
    const std::vector<disk::MemberReadCounts> counts = raid.readCounts();
    // A member outside the counts list reads as not stopped.
    return member < counts.size() && counts[member].stoppedAnswering;
}

}  // namespace quenlow::recovery
