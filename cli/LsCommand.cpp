// quenlow ... ls VOL [PATH] [-R] [--json]: the entries of a folder of a parsed volume, with
// the file list's columns; -R walks the whole tree below it. --bodyfile FILE writes the
// entries as a body file for timeline tools instead.

#include <algorithm>
#include <ext/stdio_filebuf.h>
#include <iostream>
#include <unordered_set>

#include "cli/BodyFile.h"
#include "cli/CliContext.h"
#include "cli/Command.h"
#include "cli/EntryJson.h"
#include "cli/ParsedVolume.h"
#include "cli/ReportFile.h"
#include "cli/TerminalText.h"

namespace quenlow::cli {

namespace {

// Filled by the option parser; the Lister keeps a reference to it for the whole listing.
struct LsOptions {
    VolumeSelectionOptions volume;
    std::string path;
    bool recursive = false;
    bool json = false;
    std::string bodyFile;  // "-": standard output
    bool formatted = false;
    bool rawRecycleNames = false;
    ModeOptions modes;
};

// A folder deeper than this is still listed, but its children are not walked, so a very deep or
// looping tree cannot recurse without end.
constexpr int kMaxDepth = 1000;
// The name column is padded to its longest name up to this many columns; longer names run
// over into the rest of their row.
constexpr size_t kNameColumns = 40;

// Used once per command. list picks one of three outputs: body-file lines, JSON, or a table, and a
// body file wins over --json. Body lines and JSON are gathered in out_ and written each time it
// passes 1 MiB, while table rows are kept until the end, since the table is written only once all
// rows are known. seen_ keeps any entry from being listed twice.
class Lister {
public:
    Lister(ParsedVolume& volume, const LsOptions& options, std::ostream& out)
        : volume_(volume), options_(options), stream_(out), body_(!options.bodyFile.empty()) {}

    void list(const ParsedVolume::Target& target) {
        // The opening bracket waits in out_ with the first entries and is not written on its own.
        if (options_.json && !body_) out_ = "[";
        Place place{target.path, target.escapedPath, target.needsEscapedPath};
        // A target that is a file is listed by itself; the root or a folder lists its children
        // instead.
        if (!target.root && !volume_.parser().isFolder(target.entry)) {
            emit(target.entry, place);
        } else {
            // The folder itself is marked as seen, so a child list that points back to it does not
            // list it again.
            if (!target.root) seen_.insert(target.entry);
            walk(volume_.childrenOf(target), place, 0);
        }
        // After a failed write nothing more is written; main reports it.
        if (!stream_) return;
        if (body_) {
            flush();
        } else if (options_.json) {
            // With no entries the output is "[]"; otherwise each object sits on its own line,
            // followed by "\n]".
            out_ += first_ ? "]\n" : "\n]\n";
            flush();
        } else {
            writeTable(stream_,
                       {"File(s) List", "Creation Time", "Access Time", "Modification Time", "Size", "Attribute"},
                       rows_, {kNameColumns});
        }
    }

private:
    // Where an entry is: its path, and for JSON the path of escaped names and whether the
    // path alone cannot name it.
    struct Place {
        std::string path;
        std::string escaped;
        bool needsEscaped = false;
    };

    void walk(const std::vector<fs::EntryRef>& entries, const Place& base, int depth) {
        auto& p = volume_.parser();
        for (fs::EntryRef e : entries) {
            if (!stream_) return;  // the output failed: stop the walk
            // Skips any entry reached a second time, whether through a loop or through another
            // folder.
            if (!seen_.insert(e).second) continue;  // a child list that loops back
            const std::string& name = p.name(e);
            Place place;
            // Children of the root use the bare name; deeper entries join their names with '/'.
            place.path = base.path.empty() ? name : base.path + "/" + name;
            if (options_.json) {
                // Escaped paths are built only for JSON. needsEscaped is passed down the tree, so
                // once an ancestor needs escaping, every entry below it carries path_escaped.
                place.escaped = base.path.empty() ? escapedName(name) : base.escaped + "/" + escapedName(name);
                place.needsEscaped = base.needsEscaped || needsEscaping(name);
            }
            emit(e, place);
            // The recursion comes after emit, so each folder is listed before its contents.
            if (options_.recursive && p.isFolder(e) && depth < kMaxDepth) {
                fs::EntryRef saved = e;
                ParsedVolume::Target t;
                t.root = false;
                t.entry = saved;
                walk(volume_.childrenOf(t), place, depth + 1);
            }
        }
    }

    void emit(fs::EntryRef e, const Place& place) {
        const std::string& path = place.path;
        auto& p = volume_.parser();
        fs::EntryTexts texts = p.entryTexts(e);
        bool folder = p.isFolder(e);
        bool deleted = p.isDeleted(e);
        if (body_) {
            const int64_t size = p.dataSize(e);
            const fs::EntryIdentity identity = fs::identityOf(p, e);
            // The mask 0xF000 and the value 0xA000 are the POSIX file-type bits of a symbolic
            // link; only links have their data read as a target.
            const std::string target = identity.mode && (*identity.mode & 0xF000) == 0xA000 ? linkTarget(e) : std::string();
            // A negative data size is written as 0 in the body line.
            out_ += bodyLine({path, folder, deleted, size < 0 ? 0 : static_cast<uint64_t>(size), target, p.times(e), identity});
            if (out_.size() >= kFlushBytes) flush();
            return;
        }
        if (options_.json) {
            fs::EntryTimes times = p.times(e);
            std::string name = p.name(e);
            // The separator is written before each object, so the last object has no trailing
            // comma.
            out_ += first_ ? "\n" : ",\n";
            appendEntryJson(out_, {path, name, folder, deleted, p.dataSize(e), &texts, &times,
                                   place.needsEscaped ? std::string_view(place.escaped) : std::string_view()});
            if (out_.size() >= kFlushBytes) flush();
            first_ = false;
            return;
        }
        // A non-recursive listing shows the bare name; a recursive one shows the full path, so
        // entries from different folders can be told apart.
        std::string shown = options_.recursive ? path : p.name(e);
        if (folder) shown += "/";
        if (deleted) shown += "  (deleted)";
        rows_.push_back({shown, texts.created, texts.accessed, texts.modified, p.sizeText(e), texts.attributes});
    }

    // A symbolic link's target: its data, read up to the longest path a link holds.
    std::string linkTarget(fs::EntryRef e) {
        // If the data cannot be opened or has no stream, the target stays empty.
        fs::Result<fs::EntryData> data = volume_.parser().openData(e, silentFeedback());
        if (!data || !data->stream) return {};
        std::string target(static_cast<size_t>(std::min<uint64_t>(data->stream->size(), 4096)), '\0');
        // The string is shrunk to the number of bytes actually read.
        target.resize(data->stream->read(0, target.data(), target.size()));
        return target;
    }

    void flush() {
        // A failed write sets the stream's error state, and walk and list check that state to
        // stop.
        stream_.write(out_.data(), static_cast<std::streamsize>(out_.size()));
        out_.clear();
    }

    static constexpr size_t kFlushBytes = 1 << 20;
    ParsedVolume& volume_;
    const LsOptions& options_;
    std::ostream& stream_;
    const bool body_;
    std::string out_;  // JSON or body lines waiting to be written
    // Kept for the whole listing, not per folder, which is what lets walk catch loops and repeats.
    std::unordered_set<fs::EntryRef> seen_;
    std::vector<std::vector<std::string>> rows_;
    bool first_ = true;
};

Registration ls(50, [](CLI::App& app, CliContext& context) {
    auto options = std::make_shared<LsOptions>();
    auto* cmd = app.add_subcommand("ls", "list the entries of a folder of a volume (deleted ones marked)");
    addVolumeSelectionOptions(*cmd, options->volume);
    auto* pathOption = cmd->add_option(
        "PATH", options->path, "folder or file, '/'-separated from the root (default: the root); with --at, the first argument");
    cmd->add_flag("-R,--recursive", options->recursive, "walk the whole tree below PATH, the orphan folder included");
    cmd->add_flag("--json", options->json, "one JSON object per entry");
    cmd->add_option("--bodyfile", options->bodyFile,
                    "write the entries as a body file (format 3, as mactime -b reads) into FILE ('-': standard output)");
    cmd->footer("With a custom volume (--at START --end END --fs NAME) there is no VOL: the first argument is the PATH,\n"
                "as in: ls --at 2048 --end 34815 --fs NTFS Documents");
    addFormattedOption(*cmd, options->formatted);
    addRecycleNamesOption(*cmd, options->rawRecycleNames);
    addModeOptions(*cmd, options->modes);
    cmd->callback([options, pathOption, &context] {
        // Here PATH may be taken from the volume argument instead of the positional one; a false
        // return ends the command.
        if (!takePathFromVolume(context, options->volume, options->path, pathOption->count() > 0)) return;
        ParsedVolume volume;
        volume.restoreRecycleNames = !options->rawRecycleNames;
        ParsedVolume::Target target;
        // Set before openAt, so the volume is opened with the --formatted choice already in place.
        context.recovery.driveFormatted = options->formatted;
        if (!volume.openAt(context, options->volume, options->path, target, options->modes)) return;
        // An empty --bodyfile or "-" writes to standard output, whichever of the three output
        // modes is chosen.
        if (options->bodyFile.empty() || options->bodyFile == "-") {
            Lister(volume, *options, std::cout).list(target);
        } else {
            std::string error;
            const int fd = openReportFile(options->bodyFile, error);
            bool written = fd >= 0;
            if (written) {
                // stdio_filebuf takes over fd, so closing the file buffer also closes the
                // descriptor.
                __gnu_cxx::stdio_filebuf<char> file(fd, std::ios::out | std::ios::binary);
                std::ostream body(&file);
                Lister(volume, *options, body).list(target);
                // The body file counts as written only if both the final flush and the close
                // succeed.
                written = body.flush().good() && file.close() != nullptr;
                if (!written) error = terminalText(options->bodyFile) + ": cannot write it";
            }
            if (!written) {
                context.error("--bodyfile: " + error);
                context.exitStatus = kExitFailed;
                return;
            }
        }
        // The status is left to the volume, which decides what the end of the listing means for
        // the exit code.
        context.exitStatus = volume.finishedStatus();
    });
});

}  // namespace

}  // namespace quenlow::cli
