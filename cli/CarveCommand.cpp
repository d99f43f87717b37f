// quenlow ... carve VOL --out DIR [--signatures FILE] [--no-default] [--type EXT]... [--list]
// [--json]: raw recovery. The volume is searched for files by their signatures (the default
// set beside the program and/or a user's file); the finds are listed by category and saved
// into DIR, one folder per category.

#include <algorithm>
#include <iostream>

#include "cli/CliContext.h"
#include "cli/Command.h"
#include "cli/DfxmlReport.h"
#include "cli/ReportFile.h"
#include "cli/ParsedVolume.h"
#include "cli/TerminalText.h"
#include "filesystems/EntryFormat.h"
#include "recovery/RawRecovery.h"

namespace quenlow::cli {

namespace {

// Filled by the CLI11 options bound in the registration below; run() may also rewrite
// volume.customFs.
struct CarveOptions {
    VolumeSelectionOptions volume;
    std::string out;
    std::string signatures;
    bool noDefault = false;
    std::vector<std::string> types;
    bool list = false;
    bool json = false;
    std::string dfxml;
};

// The engine's feedback on the terminal: its closing "done.." is said by the listing.
class CarveFeedback : public Feedback {
public:
    // Holds a reference, so the terminal feedback must outlive this object; run() builds both in
    // the same scope.
    explicit CarveFeedback(TerminalFeedback& to) : to_(to) {}
    void status(const std::string& t) override { to_.status(t); }
    void progressRange(int64_t l, int64_t h) override { to_.progressRange(l, h); }
    void progressPosition(int64_t p) override { to_.progressPosition(p); }
    void message(const std::string& t) override {
        // Only the engine's exact closing text is dropped; every other message is forwarded.
        if (t != raw::kCarveDoneText) to_.message(t);
    }

private:
    TerminalFeedback& to_;
};

// Order: the options are checked, then the volume is selected, the search runs, the finds are
// saved unless --list, an optional DFXML report is written, and the listing is printed as JSON or
// as tables. The exit status comes last.
void run(CliContext& context, CarveOptions& o) {
    if (!o.list && o.out.empty()) {
        context.error("carve: --out DIR is needed (or --list to list the finds only)");
        context.exitStatus = kExitUsage;
        return;
    }
    // A custom volume is carved as RAW unless --fs says otherwise.
    if (o.volume.customStart >= 0 && o.volume.customFs.empty()) o.volume.customFs = "RAW";
    volumes::VolumeRecord volume;
    if (!selectVolume(context, o.volume, volume)) return;
    // Selecting a volume does not itself guarantee an open disk, and the search below dereferences
    // raidDisk.
    if (!context.recovery.raidDisk) {
        context.error("the array is not open");
        context.exitStatus = kExitFailed;
        return;
    }
    // A custom volume's size is exact; a listed one's is its record's whole MiB.
    int64_t bytes = -1;
    // For example, --at 0 --end 71679 gives 71680 sectors, which is 36,700,160 bytes. A listed
    // volume, or a custom end before its start, passes -1.
    if (o.volume.customStart >= 0 && o.volume.listing.end >= o.volume.customStart)
        bytes = (o.volume.listing.end - o.volume.customStart + 1) * 512;

    recovery::RawRecovery::ParseOptions parse;
    parse.loadDefault = !o.noDefault;
    parse.defaultPath = recovery::defaultSettingsPath();
    parse.userPath = o.signatures;
    parse.types = o.types;
    // This check comes after the parse options are filled but before any reading, so a bad
    // combination costs no search.
    if (o.noDefault && o.signatures.empty()) {
        context.error("carve: --no-default needs --signatures FILE");
        context.exitStatus = kExitUsage;
        return;
    }
    recovery::RawRecovery raw;
    fs::MemoryTree tree;
    WorkControl control;
    CarveFeedback feedback(context.feedback);
    bool ok = false;
    // runStoppable lets the search be interrupted through control; whatever was found by then
    // stays in the engine.
    runStoppable(control, [&] {
        ok = raw.parse(parse, *context.recovery.raidDisk, volume, bytes, tree, feedback, control);
    });
    context.feedback.finishProgress();
    // A failed search that still found something goes on, so partial finds are saved and listed;
    // the status still becomes kExitFailed at the end.
    if (!ok && raw.engine().found().empty()) {
        context.exitStatus = kExitFailed;  // the reason was printed
        return;
    }
    const bool stopped = raw.engine().stopped();
    if (stopped) context.error("stopped: the files found so far (and the starts still open) are listed");

    const auto& found = raw.engine().found();
    std::vector<recovery::RawRecovery::Saved> saved;
    bool saveFailed = false;
    // Every find is saved by index. In list mode nothing is saved, so the saved vector stays
    // empty.
    if (!o.list && !found.empty()) {
        std::vector<size_t> all(found.size());
        for (size_t i = 0; i < all.size(); ++i) all[i] = i;
        WorkControl saveControl;
        std::string error;
        runStoppable(saveControl, [&] { saved = raw.save(all, o.out, saveControl, error); });
        // A non-empty error means the save as a whole failed, unlike a single find's failure,
        // which is kept in its Saved record.
        if (!error.empty()) {
            context.error(error);
            context.exitStatus = kExitFailed;
            return;
        }
        size_t written = 0, notTried = 0;
        uint64_t bytes = 0;
        for (const auto& s : saved) {
            // A damaged find still counts as written; its unreadable ranges are only warned of.
            if (s.ok && !s.damaged.empty())
                context.warn(o.out + "/" + s.path + ": " + std::to_string(s.damaged.size()) +
                             " byte range(s) could not be read and were saved as zeros");
            if (s.ok) {
                ++written;
                bytes += static_cast<uint64_t>(found[s.find].size);
            } else {
                saveFailed = true;
                // After the first find that did not fit, the rest were not tried: said once below.
                if (s.outputFull && notTried++ > 0) continue;
                context.error(found[s.find].name + ": not saved: " + s.error);
            }
        }
        if (notTried > 0)
            context.error("the output disk is full: " + std::to_string(written) + " of " + std::to_string(found.size()) +
                          " find(s) saved (" + fs::sizeText(static_cast<int64_t>(bytes)) +
                          "); the save ended at the first find that did not fit");
    }
    // byFind maps each find's index to its save record. The entry stays null for a find that was
    // never tried, including every find under --list.
    std::vector<const recovery::RawRecovery::Saved*> byFind(found.size(), nullptr);
    for (const auto& s : saved) byFind[s.find] = &s;
    if (!o.dfxml.empty()) {
        // Each find saved is one run of the volume.
        std::vector<DfxmlFile> files;
        // A volume's start sector converted to bytes, so each run below is an absolute disk
        // offset.
        const int64_t volumeStart = volume.startSector * 512;
        for (const auto& s : saved) {
            if (!s.ok) continue;
            const raw::Find& f = found[s.find];
            DfxmlFile d;
            d.filename = f.name;
            d.savedAs = s.path;
            d.size = static_cast<uint64_t>(f.size);
            d.sha256 = s.sha256;
            // Each saved find is recorded as one contiguous run of f.size bytes at the volume
            // start plus the find's start.
            d.runs.push_back({0, volumeStart + f.start, static_cast<uint64_t>(f.size)});
            files.push_back(std::move(d));
        }
        std::string error;
        if (!writeReportFile(o.dfxml,
                             dfxmlDocument(context.recovery.raidDisk.get(), {volumeStart, volume.fileSystem}, files,
                                           dfxmlCommandLine()),
                             error)) {
            context.error("--dfxml: " + error);
            // A report that cannot be written leaves the saved files in place but turns the exit
            // status into a failure.
            saveFailed = true;
        }
    }

    if (o.json) {
        nlohmann::ordered_json all = nlohmann::ordered_json::array();
        for (size_t i = 0; i < found.size(); ++i) {
            const raw::Find& f = found[i];
            // f.type indexes the engine's signature entries, which supply the extension and the
            // category.
            const raw::SignatureEntry& e = raw.engine().entries()[static_cast<size_t>(f.type)];
            const auto* s = byFind[i];
            nlohmann::ordered_json j;
            j["start"] = f.start;
            j["size"] = f.size;
            j["type"] = e.extension;
            j["category"] = e.category;
            j["name"] = f.name;
            // path and sha256 are JSON null unless the find was saved; error appears only for a
            // find whose save was tried and failed.
            j["path"] = s != nullptr && s->ok ? nlohmann::ordered_json(s->path) : nlohmann::ordered_json(nullptr);
            j["sha256"] = s != nullptr && s->ok ? nlohmann::ordered_json(s->sha256) : nlohmann::ordered_json(nullptr);
            if (s != nullptr && !s->ok) j["error"] = s->error;
            all.push_back(j);
        }
        printJson(all);
    } else {
        // By category, in the order the categories were made.
        std::vector<std::string> categories;
        // Categories are kept in the order they first appear among the entries, with duplicates
        // skipped.
        for (const raw::SignatureEntry& e : raw.engine().entries())
            if (std::find(categories.begin(), categories.end(), e.category) == categories.end())
                categories.push_back(e.category);
        const auto& counts = raw.engine().categoryCounts();
        for (const std::string& c : categories) {
            auto it = counts.find(c);
            // A category with no count from the engine is left out of the listing.
            if (it == counts.end()) continue;
            std::cout << terminalText(c) << " (" << it->second << ")\n";
            std::vector<std::vector<std::string>> rows;
            for (size_t i = 0; i < found.size(); ++i) {
                const raw::Find& f = found[i];
                if (raw.engine().entries()[static_cast<size_t>(f.type)].category != c) continue;
                const auto* s = byFind[i];
                rows.push_back({"  " + f.name, std::to_string(f.start), std::to_string(f.size),
                                s == nullptr ? "" : s->ok ? s->path : "not saved"});
            }
            // Under --list the "Saved as" header is blank, matching the empty cells.
            writeTable(std::cout, {"  Find", "Start", "Size", o.list ? "" : "Saved as"}, rows);
        }
        std::cout << found.size() << " file(s) found in " << raw.volumeBytes() << " bytes";
        if (raw.engine().unreadBytes() > 0)
            std::cout << "; " << raw.engine().unreadBytes() << " bytes could not be read (searched as zeros)";
        std::cout << "\n";
    }
    // A stop, any save or report failure, or a failed search each give kExitFailed, even when
    // files were saved.
    context.exitStatus = (stopped || saveFailed || !ok) ? kExitFailed : kExitOk;
}

Registration registration(58, [](CLI::App& app, CliContext& context) {
    // A shared_ptr, so the options outlive this lambda and stay reachable from the callback that
    // CLI11 runs later.
    auto o = std::make_shared<CarveOptions>();
    auto* cmd = app.add_subcommand("carve", "find files on a volume by their signatures (raw recovery) and save them");
    addVolumeSelectionOptions(*cmd, o->volume);
    cmd->add_option("--out", o->out, "the folder the finds are saved into, one folder per category");
    cmd->add_option("--signatures", o->signatures, "a signature file (made by `signatures add`) to use too");
    cmd->add_flag("--no-default", o->noDefault, "leave out the default signatures beside the program");
    cmd->add_option("--type", o->types, "carve only this extension (repeatable)");
    cmd->add_flag("--list", o->list, "list the finds without saving them");
    cmd->add_option("--dfxml", o->dfxml, "also write a DFXML report of the saved finds into FILE (size, SHA-256, byte runs)");
    cmd->add_flag("--json", o->json, "one JSON object per find: start, size, type, category, name, path, sha256");
    cmd->footer("A custom volume (--at START --end END, --fs RAW unless given) covers any range of the disk,\n"
                "as in: carve --at 0 --end 71679 --out carved");
    // The callback runs only after CLI11 has parsed the command line into *o.
    cmd->callback([&context, o] { run(context, *o); });
});

}  // namespace

}  // namespace quenlow::cli
