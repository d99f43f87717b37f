// quenlow ... damaged VOL [PATH] [--json]: the files a save would report damaged, with the
// byte ranges of their data that can be neither read nor rebuilt, found without saving.

#include <iostream>

#include "cli/CliContext.h"
#include "cli/Command.h"
#include "cli/EntryJson.h"
#include "cli/ParsedVolume.h"
#include "cli/TerminalText.h"
#include "output/DamageCheck.h"

namespace quenlow::cli {

namespace {

// Registers the damaged subcommand. The callback opens the chosen volume or path, then runs a
// damage check over one of three targets: the root's first-level entries, a folder, or a single
// file. Each damaged file is passed to a callback as soon as it is found. In text mode that file
// is printed at once, followed at the end by a summary. With --json the objects are gathered into
// a string that is flushed every megabyte. The command fails when the check stopped or found
// damage; otherwise the volume's finished status decides.
struct DamagedOptions {
    VolumeSelectionOptions volume;
    std::string path;
    bool json = false;
    bool formatted = false;
    bool rawRecycleNames = false;
    ModeOptions modes;
};

// "bytes 0-4095, 8192-8703" (last bytes included), as the save report writes them.
std::string rangesText(const std::vector<disk::ByteRange>& ranges) {
    // Each range adds start-last, the first one prefixed with "bytes " and later ones with ", ". A
    // range at offset 8192 whose end() is 8704 prints 8192-8703. An empty list gives an empty
    // string.
    std::string text;
    for (const disk::ByteRange& r : ranges)
        text += (text.empty() ? "bytes " : ", ") + std::to_string(r.offset) + "-" + std::to_string(r.end() - 1);
    return text;
}

Registration damaged(62, [](CLI::App& app, CliContext& context) {
    // Held by a shared pointer because the callback runs after this registration lambda has
    // returned; the callback's copy keeps the options alive.
    auto options = std::make_shared<DamagedOptions>();
    auto* cmd = app.add_subcommand("damaged", "list the files whose data holds bytes that can be neither read nor "
                                              "rebuilt, with those byte ranges, without saving anything");
    addVolumeSelectionOptions(*cmd, options->volume);
    auto* pathOption = cmd->add_option("PATH", options->path,
                                       "folder or file, '/'-separated from the root (default: everything); with --at, "
                                       "the first argument");
    cmd->add_flag("--json", options->json,
                  "one object per damaged file: path, and ranges as [start, end) byte pairs of its data");
    cmd->footer("With a custom volume (--at START --end END --fs NAME) there is no VOL: the first argument is the PATH.");
    addFormattedOption(*cmd, options->formatted);
    addRecycleNamesOption(*cmd, options->rawRecycleNames);
    addModeOptions(*cmd, options->modes);
    cmd->callback([options, pathOption, &context] {
        // pathOption->count() tells whether PATH was given on the command line. A false from
        // takePathFromVolume ends the command before anything is opened.
        if (!takePathFromVolume(context, options->volume, options->path, pathOption->count() > 0)) return;
        // An empty PATH means the whole volume, from the root.
        if (options->path.empty()) options->path = "/";
        // Set on the context before openAt, which is given this context.
        context.recovery.driveFormatted = options->formatted;
        ParsedVolume volume;
        volume.restoreRecycleNames = !options->rawRecycleNames;
        ParsedVolume::Target target;
        if (!volume.openAt(context, options->volume, options->path, target, options->modes)) return;
        fs::VolumeParser& parser = volume.parser();
        std::string out = options->json ? "[" : "";
        bool first = true;
        auto onDamaged = [&](const output::DamagedFile& file) {
            if (!options->json) {
                // finishProgress is called before each text line, as it is again once the check
                // ends.
                context.feedback.finishProgress();
                std::cout << terminalText(file.path) << ": "
                          << (file.error.empty() ? rangesText(file.ranges) : "cannot be read: " + terminalText(file.error))
                          << '\n';
                return;
            }
            // first stays true until an object is written, so the first object gets only a newline
            // and later ones a comma and newline. This still holds after a flush has emptied out.
            out += first ? "\n" : ",\n";
            first = false;
            out += "{\"path\":";
            appendJsonString(out, file.path);
            out += ",\"ranges\":[";
            for (size_t i = 0; i < file.ranges.size(); ++i)
                out += (i == 0 ? "[" : ",[") + std::to_string(file.ranges[i].offset) + "," +
                       std::to_string(file.ranges[i].end()) + "]";
            out += "]";
            if (!file.error.empty()) {
                out += ",\"error\":";
                appendJsonString(out, file.error);
            }
            out += "}";
            // Once the buffer reaches 1 MiB (1 << 20 bytes) it is written and emptied, so many
            // damaged files never pile up in memory; the closing bracket comes after the check.
            if (out.size() >= (1 << 20)) {
                std::cout << out;
                out.clear();
            }
        };
        output::DamageCheck check(parser, context.feedback, volume.session().control());
        output::DamageReport report;
        runStoppable(volume.session().control(), [&] {
            // A root target checks the first-level entries with an empty path prefix. Otherwise
            // the entry is checked as a folder or as one file, under its own path.
            if (target.root)
                report = check.checkEntries(parser.firstLevel(), "", onDamaged);
            else if (parser.isFolder(target.entry))
                report = check.checkFolder(target.entry, target.path, onDamaged);
            else
                report = check.checkFile(target.entry, target.path, onDamaged);
        });
        context.feedback.finishProgress();
        if (options->json) {
            // With no object written the output is "[]"; otherwise the last object is followed by
            // a newline and "]".
            std::cout << out << (first ? "]\n" : "\n]\n");
        } else {
            std::cout << report.damaged << " of " << report.checked << " file(s) checked hold bytes that cannot be read";
            if (report.skipped > 0) std::cout << ", " << report.skipped << " passed over ($BadClus)";
            // Files whose entries could not be read are in no list: said as the save says it.
            if (const uint64_t missing = volume.health().unreadable.entriesMayBeMissing(); missing > 0)
                std::cout << "; up to " << missing << (missing == 1 ? " entry" : " entries")
                          << " may be missing (metadata that could not be read)";
            else if (!volume.health().unreadable.empty())
                std::cout << "; entries may be missing (metadata that could not be read)";
            std::cout << '\n';
        }
        // A stop during the check is reported with how far it got, and fails the command whatever
        // was found.
        if (report.stopped) {
            context.error("stopped: " + std::to_string(report.checked) + " of " + std::to_string(report.counted) +
                          " file(s) were checked");
            context.exitStatus = kExitFailed;
            return;
        }
        // Any damaged file fails the command; otherwise the volume's finished status is used.
        context.exitStatus = report.damaged > 0 ? kExitFailed : volume.finishedStatus();
    });
});

}  // namespace

}  // namespace quenlow::cli
