// quenlow detect: what metadata each member carries, and the array options proposed from
// md superblocks, IMSM or DDF metadata, or from the data, as a ready command line with a confidence and the
// runner-up candidates.

#include <iostream>
#include <sstream>

#include "cli/CliContext.h"
#include "cli/Command.h"
#include "cli/MdDescription.h"
#include "cli/TerminalText.h"
#include "detect/ArrayDetect.h"
#include "disk/RaidGeometry.h"

namespace quenlow::cli {
namespace {

// Registers the detect subcommand. It requires members named with -m and turns the level, layout,
// stripe and offset options into search limits. It then hands the member names to detectArray. The
// report is printed either as one JSON object or as a table with the proposal. The JSON object
// holds each member with its metadata, the limits actually searched, the proposal and every
// candidate. The text output is a member table, then notes, the verdict, the best candidate's
// command line with its evidence, and the runners-up. The command succeeds only when the report
// decided on a proposal.
struct DetectOptions {
    bool json = false;
    bool deep = false;
    bool stripeGiven = false;  // -s was on the command line (its default is not a hint)
};

// The search limits the user gave with -l, --layout and -s; false (status 2) for a bad one.
bool searchLimits(CliContext& context, const DetectOptions& options, detect::DetectOptions& settings) {
    const ArrayOptions& a = context.array;
    auto usage = [&](const std::string& text) {
        context.error(text);
        context.exitStatus = kExitUsage;
        return false;
    };
    // A false from either check ends setup here; this function sets no status for it.
    if (!context.parseLevelOptions() || !context.levelFitsMembers()) return false;
    if (a.layout != kLayoutNotGiven) settings.layout = a.layout;  // 1-4, with -l 5, 6 or none
    // An explicit -l wins. A --layout without -l limits the search to level 5. With neither, any
    // level is searched.
    settings.level = a.level != kLevelNotGiven             ? a.level
                     : a.layout != kLayoutNotGiven          ? 5
                                                            : detect::DetectOptions::kAnyLevel;
    // A RAID 10 layout is passed on only when -l 10 was given together with layout text; otherwise
    // the search keeps its own default.
    if (a.level == 10 && !a.layoutText.empty()) settings.raid10Layout = a.raid10Layout;
    // The stripe is a limit only when -s was given, since its default value would otherwise narrow
    // the search. Zero or a negative value is a usage error.
    if (options.stripeGiven) {
        if (a.stripe <= 0) return usage("--stripe: the stripe unit must be at least 1 sector");
        settings.stripeSectors = a.stripe;
    }
    return true;
}

nlohmann::ordered_json candidateJson(const detect::Candidate& c, const detect::DetectReport& report, bool vhd) {
    nlohmann::ordered_json members = nlohmann::ordered_json::array();
    // Members follow the candidate's order. An index below zero, or a member marked missing, is
    // written as "MISSING".
    for (int i : c.parameters.order)
        members.push_back(i < 0 || report.members[static_cast<size_t>(i)].missing
                              ? nlohmann::ordered_json("MISSING")
                              : nlohmann::ordered_json(report.members[static_cast<size_t>(i)].name));
    // level is "linear" for a linear candidate, else the number. layout is the parity layout
    // number for levels 5 and 6, the RAID 10 layout name for 10, and null otherwise. A zero member
    // data size becomes null.
    return {{"level", c.parameters.level == disk::RaidGeometry::kLinear ? nlohmann::ordered_json("linear")
                                                                      : nlohmann::ordered_json(c.parameters.level)},
            {"layout", c.parameters.level == 5 || c.parameters.level == 6 ? nlohmann::ordered_json(c.parameters.layout)
                       : c.parameters.level == 10 ? nlohmann::ordered_json(disk::raid10LayoutName(c.parameters.raid10Layout))
                                                  : nlohmann::ordered_json(nullptr)},
            {"stripe_sectors", c.parameters.stripeSectors},
            {"members", members},
            {"offsets", c.parameters.offsets},
            {"member_data_sectors", c.parameters.dataSectors > 0 ? nlohmann::ordered_json(c.parameters.dataSectors)
                                                                  : nlohmann::ordered_json(nullptr)},
            {"command", detect::commandLine(c, report.members, vhd)},
            {"score", c.score},
            {"confidence", c.confidence},
            {"evidence", c.evidence}};
}

void run(CliContext& context, const DetectOptions& options) {
    // At least one -m is required; a member that is gone is still named, as MISSING.
    if (context.array.members.empty()) {
        context.error("--member: no members given; name each member with -m PATH (MISSING for one that is gone)");
        context.exitStatus = kExitUsage;
        return;
    }
    detect::DetectOptions settings;
    settings.deep = options.deep;
    settings.vhd = context.array.vhd;
    // Offsets are parsed only when some were given; a parse failure ends the command here.
    if (!context.array.offsets.empty() && !context.parseOffsets(settings.offsets)) return;
    if (!searchLimits(context, options, settings)) return;
    std::vector<std::string> names;
    for (const auto& m : context.array.members) names.push_back(memberName(m));
    // detectArray receives only the names from memberName; everything printed below comes from its
    // report.
    const detect::DetectReport report = detect::detectArray(names, settings);
    const bool vhd = context.array.vhd;

    if (options.json) {
        nlohmann::ordered_json members = nlohmann::ordered_json::array();
        for (size_t i = 0; i < report.members.size(); ++i) {
            const auto& m = report.members[i];
            nlohmann::ordered_json md = nlohmann::ordered_json::array();
            for (const auto& f : m.md) md.push_back(mdJson(f));
            members.push_back({{"member", i},
                               {"path", m.missing ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(m.name)},
                               {"missing", m.missing},
                               {"size_sectors", m.sizeSectors},
                               {"metadata", m.missing ? "missing" : m.metadata()},
                               {"md", md},
                               {"imsm", imsmJson(m)},
                               {"ddf", ddfJson(m)},
                               {"ldm_offset", m.ldm ? nlohmann::ordered_json(m.ldmOffset) : nlohmann::ordered_json(nullptr)},
                               {"error", m.error.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(m.error)}});
        }
        nlohmann::ordered_json candidates = nlohmann::ordered_json::array();
        for (const auto& c : report.candidates) candidates.push_back(candidateJson(c, report, vhd));
        const std::string source = report.sourceText();
        // The searched block echoes the limits from searchLimits. kAnyLevel, or a zero RAID 10
        // layout, layout or stripe, means that limit was not set and is written as null. proposal
        // is the front candidate only when the report decided.
        nlohmann::ordered_json out = {
            {"members", members},
            {"decided", report.decided},
            {"source", !source.empty() ? nlohmann::ordered_json(source) : nlohmann::ordered_json(nullptr)},
            {"verdict", report.verdict},
            {"confidence", report.confidence.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(report.confidence)},
            {"searched", {{"level", settings.level == detect::DetectOptions::kAnyLevel ? nlohmann::ordered_json(nullptr)
                                    : settings.level == disk::RaidGeometry::kLinear ? nlohmann::ordered_json("linear")
                                                                                    : nlohmann::ordered_json(settings.level)},
                          {"raid10_layout", settings.raid10Layout > 0 ? nlohmann::ordered_json(disk::raid10LayoutName(settings.raid10Layout))
                                                                      : nlohmann::ordered_json(nullptr)},
                          {"layout", settings.layout > 0 ? nlohmann::ordered_json(settings.layout) : nlohmann::ordered_json(nullptr)},
                          {"stripe_sectors", settings.stripeSectors > 0 ? nlohmann::ordered_json(settings.stripeSectors)
                                                                        : nlohmann::ordered_json(nullptr)}}},
            {"proposal", report.decided ? candidates.front() : nlohmann::ordered_json(nullptr)},
            {"candidates", candidates},
            {"notes", report.notes},
            {"bytes_read", report.bytesRead}};
        printJson(out);
    } else {
        std::vector<std::vector<std::string>> rows;
        for (size_t i = 0; i < report.members.size(); ++i) {
            const auto& m = report.members[i];
            // The fallback text is replaced, in this order of preference, by a trusted md
            // superblock (trustedMd indexes m.md), then IMSM, DDF and LDM metadata.
            std::string what = m.missing ? "missing" : (!m.error.empty() ? "cannot be read" : m.metadata());
            if (m.trustedMd >= 0)
                what = mdLine(m.md[static_cast<size_t>(m.trustedMd)]);
            else if (m.imsm)
                what = imsmLine(m);
            else if (m.ddf)
                what = ddfLine(m);
            else if (m.ldm)
                what = "LDM, data from sector " + std::to_string(m.ldmOffset);
            rows.push_back({std::to_string(i), m.missing ? "MISSING" : m.name,
                            m.missing ? "-" : std::to_string(m.sizeSectors), what});
        }
        printTable({"MEMBER", "PATH", "SECTORS", "METADATA"}, rows);
        std::cout << '\n';
        for (const auto& n : report.notes) std::cout << "note: " << terminalText(n) << '\n';
        std::cout << terminalText(report.verdict) << '\n';
        if (report.decided) {
            const auto& best = report.candidates.front();
            std::cout << "proposed (" << report.confidence << " confidence";
            // A certain proposal is shown without its score.
            if (best.confidence != "certain") std::cout << ", score " << best.score;
            std::cout << "):\n  quenlow " << terminalText(detect::commandLine(best, report.members, vhd)) << " info\n";
            for (const auto& e : best.evidence) std::cout << "    " << terminalText(e) << '\n';
            if (best.parameters.dataSectors > 0)
                std::cout << "    each member's data area: " << best.parameters.dataSectors << " sectors\n";
            if (report.candidates.size() > 1) std::cout << "runners-up:\n";
            for (size_t i = 1; i < report.candidates.size(); ++i)
                std::cout << "  score " << report.candidates[i].score << " (" << report.candidates[i].confidence << "): "
                          << terminalText(detect::commandLine(report.candidates[i], report.members, vhd)) << '\n';
        }
    }
    // Detection that decides nothing fails, even though the full report was printed.
    context.exitStatus = report.decided ? kExitOk : kExitFailed;
}

Registration registration(35, [](CLI::App& app, CliContext& context) {
    auto options = std::make_shared<DetectOptions>();
    auto* cmd = app.add_subcommand("detect", "find the array's level, layout, stripe, member order and offsets");
    cmd->add_flag("--json", options->json, "print JSON");
    cmd->add_flag("--deep", options->deep, "sample more of the members");
    // --stripe is looked up on the parent app at callback time, after parsing, so its count
    // reflects this command line. The app and context are captured by reference and must outlive
    // the callback.
    cmd->callback([&app, &context, options] {
        options->stripeGiven = app.get_option("--stripe")->count() > 0;
        run(context, *options);
    });
});

}  // namespace
}  // namespace quenlow::cli
