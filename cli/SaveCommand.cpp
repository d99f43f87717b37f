// quenlow ... save VOL PATH --out DIR [--yes]: saves a folder's files (its children go into
// DIR), one file, or with PATH "/" every first-level entry, with their times.

#include <iostream>

#include "cli/CliContext.h"
#include "cli/Command.h"
#include "cli/DfxmlReport.h"
#include "cli/ReportFile.h"
#include "cli/ParsedVolume.h"
#include "cli/TerminalText.h"
#include "output/FolderSaver.h"

namespace quenlow::cli {

namespace {

// The save command's options, shared with the callback through a shared_ptr. `dfxml` empty means
// no DFXML report, and `path` may arrive from the volume arguments with a custom volume.
struct SaveOptions {
    VolumeSelectionOptions volume;
    std::string path;
    std::string out;
    bool yes = false;
    bool json = false;
    std::string dfxml;
    bool formatted = false;
    bool rawRecycleNames = false;
    ModeOptions modes;
};

// The report for scripts: the counts, then every rename, failure and damaged file, and the
// metadata the parse could not read.
void printJsonReport(const output::SaveReport& r, const std::string& out, const fs::VolumeHealth& health) {
    nlohmann::ordered_json j;
    j["output"] = out;
    j["counted"] = r.counted;
    j["saved"] = r.written;
    j["passed_over"] = r.skipped;
    // failedFiles() is the count, while `failures` below lists each entry, folders included.
    j["failed"] = r.failedFiles();
    j["stopped"] = r.stopped;
    j["output_full"] = r.outputFull;
    j["bytes_saved"] = r.bytesWritten;
    j["renamed"] = nlohmann::ordered_json::array();
    for (const auto& n : r.renamed) j["renamed"].push_back({{"path", n.volumePath}, {"saved_as", n.savedPath}});
    j["failures"] = nlohmann::ordered_json::array();
    for (const auto& f : r.failures)
        j["failures"].push_back({{"path", f.path}, {"folder", f.folder}, {"error", f.error}});
    j["damaged"] = nlohmann::ordered_json::array();
    for (const auto& d : r.damaged) {
        nlohmann::ordered_json ranges = nlohmann::ordered_json::array();
        for (const auto& range : d.ranges) ranges.push_back({{"offset", range.offset}, {"length", range.length}});
        j["damaged"].push_back({{"path", d.path}, {"ranges", ranges}});
    }
    // Volume health goes beside the save results: how many entries may be missing, and each kind
    // of unreadable metadata with its byte ranges.
    j["entries_may_be_missing"] = health.unreadable.entriesMayBeMissing();
    j["unreadable_metadata"] = nlohmann::ordered_json::array();
    for (const fs::UnreadableStructures& k : health.unreadable.kinds()) {
        nlohmann::ordered_json ranges = nlohmann::ordered_json::array();
        for (const auto& range : k.ranges) ranges.push_back({{"offset", range.offset}, {"length", range.length}});
        j["unreadable_metadata"].push_back({{"text", fs::describeUnreadable(k, 0)},
                                            {"count", k.count},
                                            {"entries_at_most", k.entriesAtMost},
                                            {"ranges", ranges}});
    }
    j["inconsistent"] = health.consistency.inconsistent();
    printJson(j);
}

// Turns a save outcome into the exit status. Every outcome but Saved returns at once, with its
// message already printed or printed here. For Saved, both the JSON and the text report return the
// volume's own finished status when the report is ok, and kExitFailed otherwise.
int report(CliContext& context, const output::SaveReport& r, const std::string& out, bool json, const ParsedVolume& volume) {
    // The volume's status is taken first so that both report forms return the same value on
    // success.
    const int whole = volume.finishedStatus();
    using Outcome = output::SaveReport::Outcome;
    switch (r.outcome) {
        case Outcome::NoOutputFolder:
            return kExitUsage;  // "select output folder" was printed
        case Outcome::NotQualifying:
            context.error("nothing to save there");
            return kExitFailed;
        case Outcome::Declined:
            context.error("nothing saved");
            return kExitFailed;
        case Outcome::OutputFolderFailed:
            return kExitFailed;  // the reason was printed
        case Outcome::Saved:
            break;
    }
    if (json) {
        printJsonReport(r, out, volume.health());
        // JSON replaces the whole text report: no renames, failures or summary go to stderr or
        // stdout as text.
        return r.ok() ? whole : kExitFailed;
    }
    // Paths hold names from the disk: escaped.
    for (const auto& n : r.renamed)
        std::cerr << "saved under another name: " << terminalText(n.volumePath) << " -> " << terminalText(n.savedPath) << '\n';
    for (const auto& f : r.failures)
        std::cerr << (f.folder ? "folder not made: " : "not saved: ") << terminalText(f.path) << ": "
                  << terminalText(f.error) << '\n';
    for (const auto& d : r.damaged) {
        std::cerr << "damaged: " << terminalText(d.path) << ": bytes";
        for (size_t i = 0; i < d.ranges.size(); ++i)
            std::cerr << (i == 0 ? " " : ", ") << d.ranges[i].offset << "-" << d.ranges[i].end() - 1;
        std::cerr << " could not be read from the source (saved as zeros)\n";
    }
    // The full-disk message goes to stderr before the summary line, which repeats it briefly at
    // its end.
    if (r.outputFull) context.error(r.outputFullText() + "; the save ended at the first file that did not fit");
    // The summary is one stdout line; each clause after the counts appears only when its count or
    // flag is set.
    std::cout << r.written << " of " << r.counted << " file(s) saved into " << terminalText(out);
    if (r.skipped > 0) std::cout << ", " << r.skipped << " passed over ($BadClus)";
    if (!r.renamed.empty()) std::cout << ", " << r.renamed.size() << " under another name";
    if (!r.damaged.empty()) std::cout << ", " << r.damaged.size() << " damaged";
    if (r.failedFiles() > 0) std::cout << ", " << r.failedFiles() << " failed";
    if (r.stopped) std::cout << ", stopped";
    if (r.outputFull) std::cout << ", the output disk is full";
    // A known count of possibly missing entries is given with its number and singular or plural.
    // Unreadable metadata without a count gets the vaguer clause.
    if (const uint64_t missing = volume.health().unreadable.entriesMayBeMissing(); missing > 0)
        std::cout << "; up to " << missing << (missing == 1 ? " entry" : " entries")
                  << " may be missing (metadata that could not be read)";
    else if (!volume.health().unreadable.empty())
        std::cout << "; entries may be missing (metadata that could not be read)";
    if (volume.health().consistency.inconsistent()) std::cout << "; the volume does not read as one file system";
    std::cout << '\n';
    return r.ok() ? whole : kExitFailed;
}

// The saved files as a DFXML report into `path`.
bool writeDfxml(CliContext& context, const std::string& path, const output::SaveReport& r, const ParsedVolume& volume) {
    std::vector<DfxmlFile> files;
    files.reserve(r.files.size());
    for (const auto& f : r.files) {
        DfxmlFile d;
        d.filename = f.volumePath;
        d.savedAs = f.savedPath;
        d.size = f.size;
        d.allocated = !f.deleted;
        d.times = f.times;
        d.identity = f.identity;
        d.sha256 = f.sha256;
        d.runsKnown = f.piecesKnown;
        // Each piece's offset inside the volume is made relative to the whole source by adding the
        // file's volume start.
        for (const auto& p : f.pieces) d.runs.push_back({p.logical, f.volumeStart + p.volumeOffset, p.length});
        files.push_back(std::move(d));
    }
    // The volume's start sector becomes a byte offset at 512 bytes per sector.
    const DfxmlVolume where{volume.volume().startSector * 512, volume.volume().fileSystem};
    std::string error;
    if (writeReportFile(path, dfxmlDocument(context.recovery.raidDisk.get(), where, files, dfxmlCommandLine()), error))
        return true;
    context.error("--dfxml: " + error);
    return false;
}

// Adds the save subcommand. The callback checks, in order: the PATH, possibly taken from the
// volume arguments, must be given, and the output folder must clean to a non-empty name. Only then
// is the volume opened, saved from under the stop control, reported, and the DFXML report written.
Registration save(60, [](CLI::App& app, CliContext& context) {
    auto options = std::make_shared<SaveOptions>();
    auto* cmd = app.add_subcommand("save", "save a folder's files, one file, or (PATH /) everything into DIR");
    addVolumeSelectionOptions(*cmd, options->volume);
    auto* pathOption = cmd->add_option(
        "PATH", options->path,
        "folder or file, '/'-separated from the root; / for every first-level entry; with --at, the first argument");
    cmd->add_option("--out", options->out, "the output folder (made when missing)")->required();
    cmd->add_flag("--json", options->json, "the save report as JSON: counts, renames, failures, damaged byte ranges");
    cmd->add_option("--dfxml", options->dfxml,
                    "also write a DFXML report of the saved files into FILE: sizes, times, SHA-256, byte runs on the "
                    "array and on its members");
    cmd->add_flag("-y,--yes", options->yes, "answer the question about the number of files with yes");
    cmd->footer("With a custom volume (--at START --end END --fs NAME) there is no VOL: the first argument is the PATH,\n"
                "as in: save --at 2048 --end 34815 --fs NTFS / --out DIR");
    addFormattedOption(*cmd, options->formatted);
    addRecycleNamesOption(*cmd, options->rawRecycleNames);
    addModeOptions(*cmd, options->modes);
    cmd->callback([options, pathOption, &context] {
        // With a custom volume the first argument is the PATH; a false return means the error was
        // already given.
        if (!takePathFromVolume(context, options->volume, options->path, pathOption->count() > 0)) return;
        if (options->path.empty()) {
            context.error("save: PATH is required (/ for everything)");
            context.exitStatus = kExitUsage;
            return;
        }
        // An empty cleaned name means the output folder cannot be used; the same cleaned name is
        // later given to the feedback and to the report.
        if (output::FolderSaver::cleanOutputFolder(options->out).empty()) {
            context.error("--out: select output folder");
            context.exitStatus = kExitUsage;
            return;
        }
        // The global yes and --yes both count; the feedback then answers the question about the
        // number of files by itself.
        context.yes = context.yes || options->yes;
        context.feedback.setAssumeYes(context.yes);
        context.feedback.setOutputFolder(output::FolderSaver::cleanOutputFolder(options->out));
        ParsedVolume volume;
        volume.restoreRecycleNames = !options->rawRecycleNames;
        ParsedVolume::Target target;
        context.recovery.driveFormatted = options->formatted;
        if (!volume.openAt(context, options->volume, options->path, target, options->modes)) return;
        WorkControl& control = volume.session().control();
        output::FolderSaver saver(volume.parser(), context.feedback, control, volume.session().volumeBytes());
        // The saver keeps per-file records only when a DFXML report is asked for, since writeDfxml
        // reads them from the result.
        saver.keepRecords(!options->dfxml.empty());
        output::SaveReport result;
        // The root saves every first-level entry. A folder that qualifies is saved as a folder. A
        // folder that does not qualify, such as the orphan folder, has its children saved one by
        // one. Anything else is saved as a single file.
        runStoppable(control, [&] {
            if (target.root)
                result = saver.saveEntries(volume.parser().firstLevel(), options->out);
            else if (volume.parser().qualifiesAsSaveFolder(target.entry))
                result = saver.saveFolder(target.entry, options->out);
            else if (volume.parser().isFolder(target.entry))  // the orphan folder has no record
                result = saver.saveEntries(volume.childrenOf(target), options->out);
            else
                result = saver.saveFile(target.entry, options->out);
        });
        context.feedback.finishProgress();
        context.exitStatus =
            report(context, result, output::FolderSaver::cleanOutputFolder(options->out), options->json, volume);
        // DFXML is written only after the Saved outcome. A failed write makes the exit status
        // kExitFailed even when the save itself succeeded.
        if (!options->dfxml.empty() && result.outcome == output::SaveReport::Outcome::Saved &&
            !writeDfxml(context, options->dfxml, result, volume))
            context.exitStatus = kExitFailed;
    });
});

}  // namespace

}  // namespace quenlow::cli
