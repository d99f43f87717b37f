/*
 * Implements the context every command shares. error and warn print to standard error after ending
 * any progress line. validateArrayOptions runs parseLevelOptions, then levelFitsMembers and
 * parseMapfiles; openArray calls it before building a FileReadSeekRaid from the same options,
 * resolving member offsets and opening it. assembleDiskSet and openContainer form the --auto path,
 * which opens a container of an assembled disk set instead. Both opening paths silence
 * recovery.feedback while the readers open, restore it afterwards, and on success leave the disk
 * in recovery.raidDisk.
 */
#include "cli/CliContext.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <iostream>
#include <sstream>

#include "cli/TerminalText.h"
#include "disk/FileReadSeekRaid.h"
#include "disk/FileReadSeekVHD.h"
#include "disk/RaidGeometry.h"
#include "recovery/ArrayWarnings.h"
#include "recovery/DiskSet.h"

namespace quenlow::cli {

std::string memberName(const std::string& option) {
    std::string upper = option;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // "missing", "Missing" and the constant's own spelling in any case all map to
    // kMissingDiskName; every other option comes back unchanged, with its case kept.
    if (upper == "MISSING" || upper == disk::kMissingDiskName) return disk::kMissingDiskName;
    return option;
}

CliContext::CliContext() = default;
CliContext::~CliContext() = default;

void CliContext::error(const std::string& text) {
    // Ends any progress line first, so the message does not land in the middle of it.
    feedback.finishProgress();
    std::cerr << "quenlow: " << terminalText(text) << '\n';
}

void CliContext::warn(const std::string& text) { error("warning: " + text); }

CLI::Validator wholeNumber() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            int64_t value = 0;
            const char* end = text.data() + text.size();
            // from_chars accepts a leading '-' but not '+' or spaces. An empty text fails as not a
            // whole number, and "12x" fails because at stops before the end.
            auto [at, ec] = std::from_chars(text.data(), end, value);
            if (ec == std::errc::result_out_of_range) return "'" + text + "' is too large a number";
            if (ec != std::errc() || at != end) return "'" + text + "' is not a whole number";
            return {};
        },
        "");
}

bool CliContext::parseLevelOptions() {
    auto usage = [this](const std::string& text) {
        error(text);
        exitStatus = kExitUsage;
        return false;
    };
    // A whole number however written ("5", "05"), or -1.
    auto number = [](const std::string& text) {
        int value = -1;
        const auto [at, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        // "05" gives 5. A negative number, trailing text or an overflow gives -1, which matches no
        // level.
        return ec == std::errc() && at == text.data() + text.size() && value >= 0 ? value : -1;
    };
    const std::string& l = array.levelText;
    if (l == "linear") array.level = disk::RaidGeometry::kLinear;
    else if (const int n = number(l); n == 0 || n == 1 || n == 5 || n == 6 || n == 10) array.level = n;
    else if (!l.empty()) return usage("--level: give 0, 1, 5, 6, 10 or linear");
    std::string t = array.layoutText;
    if (t.empty()) return true;
    // Normalises a numeric layout, so "03" is checked as "3".
    if (const int n = number(t); n >= 0) t = std::to_string(n);
    const bool parity = array.level == 5 || array.level == 6;
    if (array.level == 10) {
        // A numeric layout goes through the same name lookup here; a negative result means it is
        // not an md RAID-10 layout name.
        array.raid10Layout = disk::raid10LayoutFromName(t);
        if (array.raid10Layout < 0) return usage("--layout: give n2, n3, f2 or o2 with -l 10 (md's RAID-10 layouts)");
        return true;
    }
    if (t.size() != 1 || t[0] < '1' || t[0] > '4') {
        // A RAID-10 name such as "f2" gets the specific message only when some level was given;
        // with no level the generic message is used.
        if (disk::raid10LayoutFromName(t) >= 0 && array.level != kLevelNotGiven)
            return usage("--layout: " + t + " is a RAID-10 layout; it goes with -l 10");
        return usage("--layout: give 1, 2, 3 or 4");
    }
    // With no level given, a layout of 1 to 4 passes here; the missing level is reported by
    // validateArrayOptions.
    if (array.level != kLevelNotGiven && !parity)
        return usage("--layout: RAID-" + (array.level == disk::RaidGeometry::kLinear ? std::string("linear") : std::to_string(array.level)) +
                     " has no parity layout; --layout goes with -l 5 or -l 6");
    array.layout = t[0] - '0';
    return true;
}

bool CliContext::levelFitsMembers() {
    auto usage = [this](const std::string& text) {
        error(text);
        exitStatus = kExitUsage;
        return false;
    };
    if (array.level == 5 && array.members.size() < 3) return usage("--member: RAID-5 needs at least three members");
    if (array.level == 6 && array.members.size() < 4) return usage("--member: RAID-6 needs at least four members");
    if (array.level == 10) {
        const disk::RaidGeometry g{10, 3, static_cast<int64_t>(array.members.size()), 1, array.raid10Layout};
        // RaidGeometry::refusal() decides the RAID-10 case; any non-empty text means the member
        // count does not fit the layout.
        if (const std::string why = g.refusal(); !why.empty())
            return usage("--member: " + why + " (layout " + disk::raid10LayoutName(array.raid10Layout) + ", " +
                         std::to_string(array.members.size()) + " given)");
    }
    return true;
}

bool CliContext::validateArrayOptions() {
    auto usage = [this](const std::string& text) {
        error(text);
        exitStatus = kExitUsage;
        return false;
    };
    if (!parseLevelOptions()) return false;
    // Checked before the level so that an empty command line names --member first.
    if (array.members.empty()) return usage("--member: no members given; name each member with -m PATH (MISSING for one that is gone)");
    if (std::all_of(array.members.begin(), array.members.end(),
                    [](const std::string& m) { return memberName(m) == disk::kMissingDiskName; }))
        return usage("--member: every member is MISSING: there is nothing to read");
    if (array.level == kLevelNotGiven) return usage("--level: give 0, 1, 5, 6, 10 or linear");
    // The default parity layout of 3 applies only to RAID-5 and RAID-6; other levels keep
    // kLayoutNotGiven.
    if ((array.level == 5 || array.level == 6) && array.layout == kLayoutNotGiven) array.layout = 3;
    if (array.stripe <= 0) return usage("--stripe: the stripe unit must be at least 1 sector");
    if (!levelFitsMembers()) return false;
    // Written as a negation so that a NaN, for which both comparisons are false, is rejected too.
    if (!(array.readTimeout >= 0 && array.readTimeout <= 86400))
        return usage("--read-timeout: give the seconds a read may last, 0 (wait for ever) to 86400");
    std::vector<std::string> mapfiles;
    // The parsed list is thrown away; only its checks matter here. openArray parses the list again
    // into the disk.
    return parseMapfiles(mapfiles);
}

bool CliContext::parseMapfiles(std::vector<std::string>& mapfiles) {
    mapfiles.clear();
    for (const std::string& item : array.mapfiles) {
        auto usage = [&](const std::string& text) {
            error("--mapfile " + item + ": " + text);
            exitStatus = kExitUsage;
            return false;
        };
        const size_t equals = item.find('=');
        // For example, "2=disk2.map" passes, while "=f", "2=" and "2" are refused.
        if (equals == std::string::npos || equals == 0 || equals + 1 == item.size())
            return usage("give INDEX=FILE, INDEX the member's place in the array counting from 0");
        size_t index = 0;
        const char* end = item.data() + equals;
        // from_chars into size_t rejects a sign, so "-1" reads as not a member index.
        auto [at, ec] = std::from_chars(item.data(), end, index);
        if (ec != std::errc() || at != end) return usage("'" + item.substr(0, equals) + "' is not a member index");
        if (index >= array.members.size())
            return usage("there is no member " + item.substr(0, equals) + ": the members are 0 to " +
                         std::to_string(array.members.size() - 1));
        if (memberName(array.members[index]) == disk::kMissingDiskName)
            return usage("member " + std::to_string(index) + " is MISSING: a mapfile goes with a member that is read");
        // The vector grows on demand and fills any gaps with "", so it can end shorter than the
        // member list.
        if (mapfiles.size() <= index) mapfiles.resize(index + 1);
        // A second mapfile for the same index is refused instead of replacing the first.
        if (!mapfiles[index].empty()) return usage("member " + std::to_string(index) + " has a mapfile already");
        mapfiles[index] = item.substr(equals + 1);
    }
    return true;
}

bool CliContext::parseOffsets(std::vector<int64_t>& offsets) {
    // Items are appended without clearing offsets. A trailing comma ends the list without adding
    // an empty item, but an empty item between commas makes stoll throw and is reported.
    std::stringstream in(array.offsets);
    std::string item;
    while (std::getline(in, item, ',')) {
        try {
            size_t used = 0;
            long long v = std::stoll(item, &used);
            // A partly numeric item such as "12s", or a negative one, is turned into the same
            // error path as an unreadable one.
            if (used != item.size() || v < 0) throw std::invalid_argument(item);
            offsets.push_back(v);
        } catch (const std::exception&) {
            error("--offsets: '" + item + "' is not a sector number");
            exitStatus = kExitUsage;
            return false;
        }
    }
    return true;
}

bool CliContext::resolveOffsets(disk::FileReadSeekRaid& raid, std::vector<int64_t>& offsets) {
    offsets.clear();
    // Every member is probed, as when it is put in the member list: the probe proposes its
    // offset and learns the data-area size from an LDM header.
    std::vector<int64_t> proposed;
    // Every member is probed even when --offsets is given, because the probe is also where the
    // disk learns the LDM data size.
    for (const auto& m : array.members) {
        std::string name = memberName(m);
        proposed.push_back(array.vhd ? raid.probeVhdMember(name) : raid.probeMember(name));
    }
    if (!array.offsets.empty()) {
        if (!parseOffsets(offsets)) return false;
        // An explicit list must give exactly one offset per member, in member order.
        if (offsets.size() != array.members.size()) {
            error("--offsets: " + std::to_string(offsets.size()) + " offsets for " +
                  std::to_string(array.members.size()) + " members");
            exitStatus = kExitUsage;
            return false;
        }
        return true;
    }
    offsets = proposed;
    return true;
}

bool CliContext::assembleDiskSet() {
    // The set is assembled only once; later calls reuse it, whatever the members now say.
    if (diskSet) return true;
    if (array.members.empty()) {
        error("--member: no members given; name each disk of the set with -m PATH (in any order)");
        exitStatus = kExitUsage;
        return false;
    }
    std::vector<std::string> paths;
    for (const auto& m : array.members) {
        if (memberName(m) == disk::kMissingDiskName) {
            // Under --auto the set finds absent disks itself, so naming one MISSING is a usage
            // error.
            error("--member: --auto assembles the disks given; a MISSING member is found missing by itself");
            exitStatus = kExitUsage;
            return false;
        }
        paths.push_back(m);
    }
    diskSet = std::make_unique<recovery::DiskSet>(recovery::DiskSet::assemble(paths));
    for (const auto& e : diskSet->errors) warn(e);
    // The command fails only when every path gave an error; a partly readable set goes on with
    // warnings.
    if (diskSet->errors.size() == paths.size()) {
        exitStatus = kExitFailed;
        return false;
    }
    for (const auto& a : diskSet->arrays)
        for (const auto& note : a.notes) warn(a.name + ": " + note);
    for (const auto& g : diskSet->volumeGroups)
        for (const auto& w : g.warnings) warn(g.name + ": " + w);
    for (const auto& note : diskSet->notes) warn(note);
    return true;
}

bool CliContext::openContainer(size_t index) {
    std::string why;
    Feedback* readerFeedback = recovery.feedback;
    // The reader's own feedback is swapped for silence while the container opens; the failure is
    // reported once below, naming the path.
    recovery.feedback = &silentFeedback();
    auto raid = diskSet->openContainer(index, &recovery, &why, [this](disk::FileReadSeekRaid& disk) {
        // This setup callback configures each FileReadSeekRaid the container opens, with the same
        // give-up warning and read timeout as openArray.
        disk.onMemberGivenUp = [this, d = &disk](size_t m) {
            warn(recovery::memberGivenUpText(d->health(), m, recovery::stoppedAnswering(*d, m)));
        };
        disk.readTimeout = std::chrono::milliseconds(static_cast<int64_t>(array.readTimeout * 1000));
    });
    // Restored before the result is checked, so both outcomes leave the caller's feedback in
    // place.
    recovery.feedback = readerFeedback;
    if (!raid) {
        error(diskSet->containers[index].path + ": " + (why.empty() ? std::string("cannot be opened") : why));
        exitStatus = kExitFailed;
        return false;
    }
    for (const auto& w : recovery::arrayWarnings(raid->health())) warn(w);
    recovery.raidDisk = std::move(raid);
    return true;
}

bool CliContext::openArray() {
    if (array.autoAssemble) {
        error("--auto: this command reads one array given by -l and -m; with --auto give a volume (see `volumes --auto`)");
        exitStatus = kExitUsage;
        return false;
    }
    if (!validateArrayOptions()) return false;
    // The readers' own failure texts ("invalid handle ...") are the wizard's message boxes;
    // here the reason, naming the path, is printed once below.
    Feedback* readerFeedback = recovery.feedback;
    recovery.feedback = &silentFeedback();
    auto raid = std::make_unique<disk::FileReadSeekRaid>(&recovery);
    for (const auto& m : array.members) raid->memberNames.push_back(memberName(m));
    raid->level = array.level;
    // Levels without parity still get layout 3, because kLayoutNotGiven is only a marker for the
    // options.
    raid->parityLayout = array.level == 5 || array.level == 6 ? array.layout : 3;
    raid->raid10Layout = array.raid10Layout;
    raid->stripeSectors = array.stripe;
    raid->vhdMembers = array.vhd ? 1 : 0;
    // The result can be ignored because validateArrayOptions has already run the same checks.
    parseMapfiles(raid->mapfiles);  // checked above
    raid->onMemberGivenUp = [this, disk = raid.get()](size_t m) {
        warn(recovery::memberGivenUpText(disk->health(), m, recovery::stoppedAnswering(*disk, m)));
    };
    raid->readTimeout = std::chrono::milliseconds(static_cast<int64_t>(array.readTimeout * 1000));
    std::vector<int64_t> offsets;
    const bool resolved = resolveOffsets(*raid, offsets);
    raid->partitionOffsets = offsets;
    // The disk is opened only when the offsets resolved; the short-circuit skips open() otherwise.
    const bool opened = resolved && raid->open();
    recovery.feedback = readerFeedback;
    // resolveOffsets has already printed its error and set the status.
    if (!resolved) return false;
    if (!opened) {
        using Refusal = disk::FileReadSeekRaid::Refusal;
        const Refusal why = raid->refusal();
        std::string text = raid->lastError().empty() ? std::string("file not opened..") : raid->lastError();
        error((why == Refusal::Stripe ? "--stripe: " : "") + text);
        // Refusals caused by the given settings count as usage errors (2); any other failure to
        // open counts as 1.
        exitStatus = why == Refusal::Parameters || why == Refusal::Stripe || why == Refusal::Mapfile ? kExitUsage
                                                                                                     : kExitFailed;
        return false;
    }
    for (const auto& w : recovery::arrayWarnings(raid->health())) warn(w);
    recovery.raidDisk = std::move(raid);
    return true;
}

void CliContext::reportMemberReads() {
    // Does nothing when no array has been opened.
    if (recovery.raidDisk == nullptr) return;
    for (const auto& line : recovery::memberReadLines(recovery.raidDisk->readCounts(), recovery.raidDisk->health()))
        warn(line);
}

void printJson(const nlohmann::json& value) {
    // The replace handler substitutes invalid UTF-8 instead of letting dump() throw; terminalJson
    // then escapes the text for the terminal.
    std::cout << terminalJson(value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace)) << '\n';
}

void printJson(const nlohmann::ordered_json& value) {
    std::cout << terminalJson(value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)) << '\n';
}

void printTable(const std::vector<std::string>& header,
                const std::vector<std::vector<std::string>>& rows) {
    writeTable(std::cout, header, rows);
}

}  // namespace quenlow::cli
