// quenlow info: the array as assembled: level, layout, stripe, members, offsets and the
// virtual disk's size.

#include <iostream>

#include "cli/CliContext.h"
#include "recovery/DiskSet.h"
#include "cli/Command.h"
#include "cli/SizeFormat.h"
#include "disk/FileReadSeekRaid.h"
#include "disk/RaidGeometry.h"
#include "recovery/ArrayWarnings.h"

namespace quenlow::cli {
namespace {

// Holds only the --json flag; it chooses between a table listing and one JSON document for both
// the single-array and the --auto views.
struct InfoOptions {
    bool json = false;
};

// Gives the name of parity layouts 1 to 4. Any other number gives an empty string, which the text
// view prints between empty parentheses and the JSON view writes as "".
std::string layoutName(int layout) {
    switch (layout) {
        case 1: return "Rotating Parity 0 with Data Restart.";
        case 2: return "Rotating Parity N with Data Restart.";
        case 3: return "Rotating Parity N with Data Continuation.";
        case 4: return "Rotating Parity 0 with Data Continuation.";
        default: return "";
    }
}

// What a member lacks of the data area the disk maps to it, for the NOTE column.
std::string memberNote(const disk::FileReadSeekRaid& raid, size_t i) {
    if (disk::FileReadSeekRaid::isMissingName(raid.memberNames[i])) return "MISSING";
    if (i >= raid.memberData().size()) return "";
    const auto& d = raid.memberData()[i];
    if (d.heldSectors >= d.dataSectors) return "";
    return "holds " + std::to_string(d.heldSectors) + " of " + std::to_string(d.dataSectors) + " data sectors";
}

// --auto: every array of the disk set (members, roles, states, what is missing), every
// volume group (members, logical volumes) and every disk its volumes are listed on.
void runAuto(CliContext& context, const InfoOptions& options) {
    // Works from the whole disk set rather than one opened array; if assembly fails, the function
    // returns with no status set here.
    if (!context.assembleDiskSet()) return;
    const recovery::DiskSet& set = *context.diskSet;
    // Example: kLinear becomes "linear" and level 5 becomes "RAID-5".
    const auto levelText = [](int level) {
        return level == disk::RaidGeometry::kLinear ? std::string("linear") : "RAID-" + std::to_string(level);
    };
    if (options.json) {
        nlohmann::ordered_json arrays = nlohmann::ordered_json::array();
        for (const auto& a : set.arrays) {
            nlohmann::ordered_json roles = nlohmann::ordered_json::array();
            // Each role is listed by its index; a role with no member gets null, and a role beyond
            // the known offsets gets offset 0.
            for (size_t r = 0; r < a.roles.size(); ++r)
                roles.push_back({{"role", r},
                                 {"member", a.roles[r].member.empty() ? nlohmann::ordered_json(nullptr)
                                                                      : nlohmann::ordered_json(a.roles[r].member)},
                                 {"state", a.roles[r].state},
                                 {"offset", r < a.parameters.offsets.size() ? a.parameters.offsets[r] : 0}});
            // An array with no roles has no level to show, so level is null there.
            arrays.push_back({{"name", a.name},
                              {"metadata", a.metadata},
                              {"uuid", a.uuid},
                              {"shape", a.shape},
                              {"level", a.roles.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(levelText(a.parameters.level))},
                              {"assembled", a.assembled},
                              {"verdict", a.verdict},
                              {"roles", roles},
                              {"notes", a.notes}});
        }
        nlohmann::ordered_json groups = nlohmann::ordered_json::array();
        for (const auto& g : set.volumeGroups) {
            nlohmann::ordered_json members = nlohmann::ordered_json::array(), volumes = nlohmann::ordered_json::array();
            for (const auto& m : g.members)
                members.push_back({{"member", m.key},
                                   {"disk", m.where.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(m.where)}});
            for (const auto& lv : g.logicalVolumes)
                volumes.push_back({{"name", lv.name},
                                   {"size_bytes", lv.sizeBytes},
                                   {"segment_types", lv.segmentTypes},
                                   {"readable", lv.readable},
                                   {"why_not", lv.whyNot},
                                   {"path", lv.container < 0 ? nlohmann::ordered_json(nullptr)
                                                             : nlohmann::ordered_json(set.containers[static_cast<size_t>(lv.container)].path)}});
            groups.push_back({{"name", g.name}, {"copy_used", g.copyUsed}, {"members", members},
                              {"logical_volumes", volumes}, {"warnings", g.warnings}});
        }
        nlohmann::ordered_json disks = nlohmann::ordered_json::array();
        for (const auto& c : set.containers)
            disks.push_back({{"path", c.path},
                             {"kind", c.kind == recovery::Container::Kind::Array          ? "array"
                                      : c.kind == recovery::Container::Kind::LogicalVolume ? "logical volume"
                                                                                          : "disk"},
                             {"size_bytes", c.sizeBytes}});
        // All of it is printed as one document, with the keys arrays, volume_groups, disks, notes
        // and errors.
        printJson(nlohmann::ordered_json{{"arrays", arrays}, {"volume_groups", groups}, {"disks", disks}, {"notes", set.notes}, {"errors", set.errors}});
        context.exitStatus = kExitOk;
        return;
    }
    // The summary line chooses the singular or the plural for each count, for example "1 array and
    // 2 volume groups found on 3 disks".
    std::cout << set.arrays.size() << (set.arrays.size() == 1 ? " array" : " arrays") << " and " << set.volumeGroups.size()
              << (set.volumeGroups.size() == 1 ? " volume group" : " volume groups") << " found on "
              << set.disks.size() << (set.disks.size() == 1 ? " disk" : " disks") << '\n';
    for (const auto& a : set.arrays) {
        std::cout << '\n' << a.name << ": " << a.metadata << (a.uuid.empty() ? "" : " " + a.uuid) << ", " << a.shape << '\n';
        // The verdict is printed only for an array that was not assembled.
        std::cout << "  " << (a.assembled ? "assembled" : "not assembled: " + a.verdict) << '\n';
        std::vector<std::vector<std::string>> rows;
        for (size_t r = 0; r < a.roles.size(); ++r)
            rows.push_back({std::to_string(r), a.roles[r].member.empty() ? "-" : a.roles[r].member, a.roles[r].state,
                            std::to_string(r < a.parameters.offsets.size() ? a.parameters.offsets[r] : 0)});
        // An array without roles prints no table, only its heading lines and notes.
        if (!rows.empty()) printTable({"ROLE", "MEMBER", "STATE", "OFFSET"}, rows);
        for (const auto& note : a.notes) std::cout << "  note: " << note << '\n';
    }
    for (const auto& g : set.volumeGroups) {
        std::cout << "\nvolume group " << g.name << ": " << g.members.size() << " physical volume"
                  << (g.members.size() == 1 ? "" : "s") << " (" << g.copyUsed << ")\n";
        for (const auto& m : g.members)
            std::cout << "  " << m.key << ": " << (m.where.empty() ? std::string("MISSING") : m.where) << '\n';
        std::vector<std::vector<std::string>> lvs;
        for (const auto& lv : g.logicalVolumes)
            lvs.push_back({lv.name, lv.segmentTypes, humanSize(static_cast<uint64_t>(lv.sizeBytes)),
                           lv.readable ? set.containers[static_cast<size_t>(lv.container)].path : "not readable: " + lv.whyNot});
        if (!lvs.empty()) printTable({"VOLUME", "SEGMENTS", "SIZE", "PATH"}, lvs);
        for (const auto& w : g.warnings) std::cout << "  note: " << w << '\n';
    }
    std::cout << '\n';
    std::vector<std::vector<std::string>> rows;
    for (const auto& c : set.containers)
        rows.push_back({c.path, c.kind == recovery::Container::Kind::Array           ? "array"
                                : c.kind == recovery::Container::Kind::LogicalVolume ? "logical volume"
                                                                                   : "disk",
                        humanSize(static_cast<uint64_t>(c.sizeBytes))});
    // The disk table is printed after the arrays and the volume groups, and the set's notes come
    // last.
    printTable({"DISK", "KIND", "SIZE"}, rows);
    for (const auto& note : set.notes) std::cout << "note: " << note << '\n';
    context.exitStatus = kExitOk;
}

void run(CliContext& context, const InfoOptions& options) {
    // --auto takes over the whole command, so nothing below runs for it.
    if (context.array.autoAssemble) return runAuto(context, options);
    if (!context.openArray()) return;
    const auto& raid = *context.recovery.raidDisk;
    uint64_t sectors = raid.totalSectors();
    if (options.json) {
        nlohmann::ordered_json members = nlohmann::ordered_json::array();
        for (size_t i = 0; i < raid.memberNames.size(); ++i) {
            // A member beyond the MemberData list gets a default MemberData, so every member has
            // data_sectors and held_sectors.
            const auto data = i < raid.memberData().size() ? raid.memberData()[i] : disk::FileReadSeekRaid::MemberData{};
            const bool missing = disk::FileReadSeekRaid::isMissingName(raid.memberNames[i]);
            members.push_back({{"member", i},
                               {"path", missing ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(raid.memberNames[i])},
                               {"missing", missing},
                               {"offset", i < raid.partitionOffsets.size() ? raid.partitionOffsets[i] : 0},
                               {"data_sectors", data.dataSectors},
                               {"held_sectors", data.heldSectors}});
        }
        // layout and layout_name stay null for levels without a layout. RAID-5 and RAID-6 get the
        // number and its name; RAID-10 gets its layout name in both keys.
        const bool parity = raid.level == 5 || raid.level == 6;
        nlohmann::ordered_json layout = nullptr, name = nullptr;
        // The comma operator sets both values in this one statement.
        if (parity) layout = raid.parityLayout, name = layoutName(raid.parityLayout);
        if (raid.level == 10) layout = name = disk::raid10LayoutName(raid.raid10Layout);
        // A linear array writes the string "linear"; any other level writes its number.
        nlohmann::ordered_json info = {{"level", raid.level == disk::RaidGeometry::kLinear ? nlohmann::ordered_json("linear")
                                                                                         : nlohmann::ordered_json(raid.level)},
                               {"layout", layout},
                               {"layout_name", name},
                               {"stripe_sectors", raid.stripeSectors},
                               {"members", members},
                               {"total_sectors", sectors},
                               {"size_bytes", sectors * 512},
                               {"warnings", recovery::arrayWarnings(raid.health())}};
        printJson(info);
    } else {
        if (raid.level == disk::RaidGeometry::kLinear) std::cout << "Level:          linear (members one after another)\n";
        else std::cout << "Level:          RAID-" << raid.level << '\n';
        // The parity layout is shown only for RAID-5 and RAID-6, and the layout name only for
        // RAID-10.
        if (raid.level == 5 || raid.level == 6)
            std::cout << "Parity layout:  " << raid.parityLayout << " (" << layoutName(raid.parityLayout) << ")\n";
        if (raid.level == 10) std::cout << "Layout:         " << disk::raid10LayoutName(raid.raid10Layout) << '\n';
        std::cout << "Stripe unit:    " << raid.stripeSectors << " sectors ("
                  << humanSize(static_cast<uint64_t>(raid.stripeSectors) * 512) << ")\n";
        std::cout << "Virtual disk:   " << sectors << " sectors (" << humanSize(sectors * 512) << ")\n";
        std::vector<std::vector<std::string>> rows;
        bool notes = false;
        // The NOTE column is added to the table only when at least one member has a note; rows of
        // members without a note keep three cells.
        for (size_t i = 0; i < raid.memberNames.size(); ++i) {
            rows.push_back({std::to_string(i), raid.memberNames[i],
                            std::to_string(i < raid.partitionOffsets.size() ? raid.partitionOffsets[i] : 0)});
            if (std::string note = memberNote(raid, i); !note.empty()) {
                rows.back().push_back(note);
                notes = true;
            }
        }
        std::cout << '\n';
        if (notes) printTable({"MEMBER", "PATH", "OFFSET", "NOTE"}, rows);
        else printTable({"MEMBER", "PATH", "OFFSET"}, rows);
    }
    context.exitStatus = kExitOk;
}

// options is shared with the callback, so it outlives this registration lambda.
Registration registration(30, [](CLI::App& app, CliContext& context) {
    auto options = std::make_shared<InfoOptions>();
    auto* cmd = app.add_subcommand("info", "show the assembled array and the virtual disk's size");
    cmd->add_flag("--json", options->json, "print JSON");
    cmd->callback([&context, options] { run(context, *options); });
});

}  // namespace
}  // namespace quenlow::cli
