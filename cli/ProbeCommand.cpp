// quenlow probe: each member with its image format, its proposed start offset (from an LDM private header in
// its first megabyte), its size, and the md superblocks, IMSM and DDF metadata and LVM2
// physical-volume label it carries.

#include <iostream>

#include "cli/CliContext.h"
#include "cli/Command.h"
#include "cli/MdDescription.h"
#include "cli/SizeFormat.h"
#include "cli/TerminalText.h"
#include "disk/FileReadSeek.h"
#include "disk/FileReadSeekRaid.h"
#include "disk/FileReadSeekVHD.h"
#include "disk/ImageFormat.h"
#include "volumes/LvmDiscovery.h"

namespace quenlow::cli {
namespace {

// Holds the one probe option; CLI11 sets `json` when --json is given, and the shared_ptr made at
// registration keeps it alive for the callback.
struct ProbeOptions {
    bool json = false;
};

// Refuses an empty member list or a stripe below 1 sector before any file is touched. It then
// handles each member in order: a reader of its own for size and metadata, and the shared prober
// for the proposed offset and LDM size. Each member gets a JSON item and a table row. After the
// loop, the cross-member notes are added and one of the two outputs is printed. A member that
// cannot be opened does not stop the loop; it only makes the exit status kExitFailed.
void run(CliContext& context, const ProbeOptions& options) {
    if (context.array.members.empty()) {
        context.error("--member: no members given; name each member with -m PATH (MISSING for one that is gone)");
        context.exitStatus = kExitUsage;
        return;
    }
    if (context.array.stripe <= 0) {
        context.error("--stripe: the stripe unit must be at least 1 sector");
        context.exitStatus = kExitUsage;
        return;
    }
    // Quiet: a member that cannot be read is reported once, from its own reader below.
    disk::FileReadSeekRaid prober(nullptr);
    prober.stripeSectors = context.array.stripe;
    // When the level options do not parse, run returns here without setting exitStatus itself.
    if (!context.parseLevelOptions()) return;
    prober.level = context.array.level;
    prober.memberNames.resize(context.array.members.size());
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    std::vector<std::vector<std::string>> rows;
    std::vector<detect::MemberReport> reports;
    bool failed = false;
    for (size_t i = 0; i < context.array.members.size(); ++i) {
        std::string name = memberName(context.array.members[i]);
        bool missing = disk::FileReadSeekRaid::isMissingName(name);
        // -1 marks an unknown size, for a missing member or one that did not open; both outputs
        // turn a negative size into null or "-".
        int64_t sizeBytes = -1;
        std::string problem;
        detect::MemberReport examined;
        std::optional<volumes::LvmLabel> lvm;
        uint64_t lvmSector = 0;
        examined.name = name;
        examined.missing = missing;
        // A missing member is never inspected by name; its format is shown only as null or "-".
        const disk::ImageFormat format = missing ? disk::ImageFormat::Raw : disk::imageFormatOf(name);
        if (!missing) {
            // A reader of its own tells the member's size and whether it opens at all.
            const std::unique_ptr<disk::readWriteInterface> reader = disk::makeImageReader(name, context.array.vhd, nullptr);
            if (reader->open(name)) {
                sizeBytes = reader->sizeBytes();
                detect::examineMd(*reader, examined);
                detect::examineRaidMetadata(*reader, examined);
                lvm = volumes::LvmScan::labelOn(*reader, &lvmSector);
            } else
                problem = reader->lastError();
        }
        // The prober's LDM size is zeroed so that a nonzero value after the probe means this
        // member had an LDM header. With no header, the earlier value is put back. For example,
        // `before` 4096 and a probe that leaves 0 gives ldm false and memberDataSize 4096 again.
        int64_t before = prober.memberDataSize;
        prober.memberDataSize = 0;
        // The offset probe runs for every member, even a missing or unreadable one, so every item
        // and row has a proposed offset.
        int64_t offset = context.array.vhd ? prober.probeVhdMember(name) : prober.probeMember(name);
        bool ldm = prober.memberDataSize != 0;
        int64_t ldmSize = prober.memberDataSize;
        if (!ldm) prober.memberDataSize = before;
        // The open error is reported once for this member and remembered for the exit status, but
        // the member is still listed.
        if (!problem.empty()) {
            context.error(problem);
            failed = true;
        }
        nlohmann::ordered_json item = {{"member", i}, {"path", missing ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(name)}, {"missing", missing},
                               {"format", missing ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(disk::imageFormatName(format))},
                               {"proposed_offset", offset}, {"ldm_header", ldm}};
        // Bytes become whole 512-byte sectors, truncated: 1000 bytes shows as 1.
        item["size_sectors"] = sizeBytes >= 0 ? nlohmann::ordered_json(sizeBytes / 512) : nlohmann::ordered_json(nullptr);
        item["ldm_data_sectors"] = ldm ? nlohmann::ordered_json(ldmSize) : nlohmann::ordered_json(nullptr);
        nlohmann::ordered_json md = nlohmann::ordered_json::array();
        for (const auto& f : examined.md) md.push_back(mdJson(f));
        item["md"] = md;
        item["imsm"] = imsmJson(examined);
        item["ddf"] = ddfJson(examined);
        item["lvm2_pv"] = lvm ? nlohmann::ordered_json{{"uuid", lvm->uuidText()}, {"label_sector", lvmSector},
                                                       {"label_sound", lvm->sound(lvmSector)}}
                              : nlohmann::ordered_json(nullptr);
        item["metadata"] = missing ? "missing" : examined.metadata();
        if (!problem.empty()) item["error"] = problem;
        list.push_back(item);
        // The note starts with the LDM size, else "missing" or "cannot be read", else nothing.
        // Then each md, IMSM, DDF and LVM line is joined with "; ", and empty lines are skipped.
        // For example, LDM 2048 plus one md superblock gives "LDM data 2048 sectors; " followed by
        // that md line.
        std::string note = ldm ? "LDM data " + std::to_string(ldmSize) + " sectors"
                               : (missing ? "missing" : (problem.empty() ? "" : "cannot be read"));
        for (const auto& f : examined.md) note += (note.empty() ? "" : "; ") + mdLine(f);
        const std::string lvmLine = lvm ? "LVM2 PV " + lvm->uuidText() + (lvm->sound(lvmSector) ? "" : " (label damaged)") : "";
        for (const auto& line : {imsmLine(examined), ddfLine(examined), lvmLine})
            if (!line.empty()) note += (note.empty() ? "" : "; ") + line;
        // `examined` is moved only after the JSON item and the note have been built from it.
        reports.push_back(std::move(examined));
        rows.push_back({std::to_string(i), name, missing ? "-" : disk::imageFormatName(format), std::to_string(offset),
                        sizeBytes >= 0 ? std::to_string(sizeBytes / 512) : "-",
                        sizeBytes >= 0 ? humanSize(static_cast<uint64_t>(sizeBytes)) : "-", note});
    }
    // What the members' metadata says against itself, beside the members it names.
    const auto notes = detect::metadataNotes(reports);
    for (size_t i = 0; i < list.size(); ++i) {
        nlohmann::ordered_json mine = nlohmann::ordered_json::array();
        // A note belongs to a member when it begins with "NAME: ", and that prefix is cut off: for
        // "a.img", "a.img: stale" becomes "stale". Members with the same name all get the note,
        // and a note that names no member appears only in the table output.
        for (const auto& n : notes)
            if (n.rfind(reports[i].name + ": ", 0) == 0) mine.push_back(n.substr(reports[i].name.size() + 2));
        list[i]["notes"] = mine;
    }
    // JSON prints only the member list with the notes inside it; the table prints every note,
    // whole, after the rows.
    if (options.json) {
        printJson(list);
    } else {
        printTable({"MEMBER", "PATH", "FORMAT", "PROPOSED_OFFSET", "SECTORS", "SIZE", "NOTE"}, rows);
        for (const auto& n : notes) std::cout << "note: " << terminalText(n) << '\n';
    }
    context.exitStatus = failed ? kExitFailed : kExitOk;
}

// Adds the probe subcommand; its callback runs `run` with the parsed options and the shared
// context.
Registration registration(20, [](CLI::App& app, CliContext& context) {
    auto options = std::make_shared<ProbeOptions>();
    auto* cmd = app.add_subcommand("probe", "show each member with its image format, proposed start offset and size");
    cmd->add_flag("--json", options->json, "print JSON");
    cmd->callback([&context, options] { run(context, *options); });
});

}  // namespace
}  // namespace quenlow::cli
