/*
 * Takes a volume chosen on the command line to a parsed in-memory tree, and then to entries found
 * by path. open refuses candidate options outside advanced mode, opens a VolumeSession through
 * openSession, runs the candidate search and applies the choice in advanced mode, and then parses.
 * resolve walks a '/'-separated path over the parsed tree. Long steps go through runStoppable, so
 * Ctrl-C becomes a stop request on the session's control. Every failure is printed through the
 * context with the exit status set and a false return, so callers only check the result.
 */
#include "cli/ParsedVolume.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "cli/CliContext.h"
#include "cli/TerminalText.h"
#include "disk/FileReadSeekRaid.h"
#include "filesystems/ParserRegistry.h"
#include "output/FolderSaver.h"
#include "platform/Normalization.h"
#include "recovery/AdvancedInput.h"
#include "recovery/ParseCompletion.h"

namespace quenlow::cli {

namespace {

// The parse's feedback on the command line: everything goes to the terminal except the
// wizard's closing prompt to press its Save button.
class ParseFeedback : public Feedback {
public:
    // Holds only a reference, so the wrapped feedback must outlive this object; openSession wraps
    // context.feedback.
    explicit ParseFeedback(Feedback& to) : to_(to) {}
    void status(const std::string& t) override { to_.status(t); }
    void detail(const std::string& t) override { to_.detail(t); }
    void progressRange(int64_t l, int64_t h) override { to_.progressRange(l, h); }
    void progressPosition(int64_t p) override { to_.progressPosition(p); }
    void message(const std::string& t) override {
        // The match is on the exact text: only the wizard's closing message is dropped, and every
        // other message passes on.
        if (t != recovery::kParseDoneText) to_.message(t);
    }
    bool ask(const std::string& q) override { return to_.ask(q); }

private:
    Feedback& to_;
};

// A volume given as RAW is for raw recovery: `carve` searches it for files by their signatures; the session
// would only give the wizard's "not a valid drive.".
bool refuseRaw(CliContext& context, const VolumeSelectionOptions& options, const volumes::VolumeRecord& volume) {
    if (volumes::kindOf(volume) != volumes::FileSystemKind::Raw) return false;
    // Returns true when it refused, which makes openSession stop; the message names the volume by
    // number when one was given, else by its start sector.
    std::string which = options.volume.empty() ? "the volume at sector " + std::to_string(volume.startSector)
                                               : "volume " + options.volume;
    context.error(which + " is to be carved, not listed: use `carve` (raw recovery)");
    context.exitStatus = kExitFailed;
    return true;
}

}  // namespace

bool ParsedVolume::runCandidateSearch(CliContext& context, int64_t maximum) {
    // Each search makes a new AdvancedInput that replaces any earlier one; it is built from the
    // file-system name alone, and Kind::None means that file system has no candidate search.
    input_ = std::make_unique<recovery::AdvancedInput>(volume_.fileSystem);
    if (input_->kind() == recovery::AdvancedInput::Kind::None) {
        context.error("volume " + volume_.volumeNumber + " (" + volume_.fileSystem + "): no candidate search for this file system");
        context.exitStatus = kExitFailed;
        return false;
    }
    if (std::string opening = input_->openingStatus(); !opening.empty()) parseFeedback_->status(opening);
    runStoppable(session_->control(), [&] {
        input_->run(session_->parser(), session_->control(), *parseFeedback_, maximum);
    });
    context.feedback.finishProgress();
    // The stop flag is cleared after the search so the parse that follows on the same session does
    // not start stopped; the check below reads the interrupt state itself, not the flag.
    session_->control().clearStop();
    if (interruptRequested()) {
        context.error("stopped");
        context.exitStatus = kExitFailed;
        return false;
    }
    return true;
}

bool ParsedVolume::chooseCandidate(CliContext& context, const ModeOptions& modes) {
    // The search runs before the choices are checked, so a negative --candidate or --heap is
    // refused only after it.
    if (!runCandidateSearch(context, modes.maximum)) return false;
    // Refusals of the choice are usage errors (kExitUsage), unlike a failed search (kExitFailed).
    auto refuse = [&](const std::string& why) {
        context.error("--mode advanced: " + why);
        context.exitStatus = kExitUsage;
        return false;
    };
    if (modes.candidate < 0) return refuse("--candidate must be 0 or more");
    if (modes.heap && *modes.heap < 0) return refuse("--heap must be 0 or more");
    const recovery::AdvancedInput::Lists& lists = input_->lists();
    int64_t sectors = modes.sectorsPerCluster;
    // A --sectors-per-cluster of 0 takes the first value the search offers; when it offers none, 0
    // goes on to chooseSectors as it is.
    if (sectors == 0 && !lists.sectorsPerCluster.empty()) sectors = lists.sectorsPerCluster.front().value;
    fs::CandidateChoice choice;
    std::string error;
    std::optional<size_t> heap;
    // The casts to size_t come only after the negative checks above, so a negative value never
    // wraps to a huge index.
    if (modes.heap) heap = static_cast<size_t>(*modes.heap);
    // The candidate number, sectors and heap become a CandidateChoice that the parser then starts
    // from; an error from either step is printed as a usage error.
    if (!input_->chooseSectors(static_cast<size_t>(modes.candidate), sectors, heap, choice, error)) return refuse(error);
    if (!session_->parser().chooseCandidate(choice, error)) return refuse(error);
    return true;
}

void addFormattedOption(CLI::App& command, bool& formatted) {
    command.add_flag("--formatted", formatted,
                     "the drive was formatted: FAT files are read as contiguous clusters from their first one");
}

void addRecycleNamesOption(CLI::App& command, bool& raw) {
    command.add_flag("--no-recycle-names", raw,
                     "show and save files of the Recycle Bin under their $R names, not the names they had");
}

void addMaximumOption(CLI::App& command, int64_t& maximum) {
    command.add_option("--max", maximum, "advanced mode: the number of candidates to look for (default 3; below 1: 3)");
}

void addModeOptions(CLI::App& command, ModeOptions& modes) {
    // CheckedTransformer maps the names, in any letter case, to fs::Mode and rejects any other
    // word; the empty description blanks the validator's own text in the help.
    const std::map<std::string, fs::Mode> names{
        {"standard", fs::Mode::Standard}, {"advanced", fs::Mode::Advanced}, {"deep", fs::Mode::Deep}};
    command
        .add_option("--mode", modes.mode,
                    "recovery mode: standard (default); advanced (NTFS, FAT, exFAT: parse from a candidate of "
                    "`candidates` instead of the boot sector); deep (NTFS: every MFT record found on the volume; "
                    "HFS+: a scan for catalog nodes; XFS: also the inodes no folder names and deleted ones; "
                    "Btrfs: also deleted files found in older tree blocks)")
        ->transform(CLI::CheckedTransformer(names, CLI::ignore_case).description(""))
        ->type_name("MODE");
    addMaximumOption(command, modes.maximum);
    command
        .add_option_function<int64_t>(
            "--candidate",
            [&modes](int64_t i) {
                modes.candidate = i;
                modes.candidateGiven = true;
            },
            "advanced mode: the number of the candidate (MFT or FAT entry) as `candidates` lists it (default 0)");
    command.add_option("--sectors-per-cluster", modes.sectorsPerCluster,
                       "advanced mode: 512-byte sectors per cluster, a power of two (default: the first offer of "
                       "`candidates`)");
    command.add_option_function<int64_t>(
        "--heap", [&modes](int64_t i) { modes.heap = i; },
        "advanced mode on exFAT: the number of the cluster heap candidate (default: the --candidate number)");
}

bool takePathFromVolume(CliContext& context, VolumeSelectionOptions& options, std::string& path,
                        bool pathGiven) {
    // Nothing changes unless --at set a custom start (customStart not negative) and a VOL word was
    // given.
    if (options.customStart < 0 || options.volume.empty()) return true;
    if (pathGiven) {
        context.error("'" + path + "': with --at there is no VOL, so '" + options.volume +
                      "' is the PATH and '" + path + "' is one argument too many");
        context.exitStatus = kExitUsage;
        return false;
    }
    // The word read as VOL becomes the PATH and VOL is cleared.
    path = options.volume;
    options.volume.clear();
    return true;
}

void runStoppable(WorkControl& control, const std::function<void()>& work) {
    installInterruptHandler();
    // done is read and written only under the mutex; the condition variable lets finish wake the
    // watcher at once instead of after up to 50 ms.
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    // The watcher looks for Ctrl-C every 50 ms and ends as soon as the work does.
    std::thread watcher([&] {
        std::unique_lock<std::mutex> lock(mutex);
        while (!done) {
            // The watcher only turns the interrupt into requestStop; the work itself has to check
            // the control to stop.
            if (interruptRequested()) control.requestStop();
            wake.wait_for(lock, std::chrono::milliseconds(50));
        }
    });
    auto finish = [&] {
        {
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
        }
        wake.notify_all();
        watcher.join();
    };
    // finish runs on both the normal and the exception path, so the watcher is joined before the
    // locals it uses go away; destroying a joinable std::thread would terminate the program.
    try {
        work();
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

bool ParsedVolume::openSession(CliContext& context, const VolumeSelectionOptions& options, fs::Mode mode) {
    if (!selectVolume(context, options, volume_) || refuseRaw(context, options, volume_)) return false;
    // A volume the registry has no parser info for skips the mode check.
    if (const fs::ParserInfo* info = fs::parserFor(volume_); info != nullptr && !info->offers(mode)) {
        std::string which = volume_.volumeNumber.empty() ? "the volume" : "volume " + volume_.volumeNumber;
        std::string offered;
        // The offered modes are joined as in prose, e.g. three give "standard, advanced and deep"
        // and two give "standard and deep".
        for (size_t i = 0; i < info->modes.size(); ++i)
            offered += std::string(i == 0 ? "" : i + 1 == info->modes.size() ? " and " : ", ") + fs::modeName(info->modes[i]);
        context.error(std::string("--mode ") + fs::modeName(mode) + ": " + which + " holds " + info->name + ", which has no " +
                      fs::modeName(mode) + " mode (it offers " + offered + ")");
        context.exitStatus = kExitUsage;
        return false;
    }
    if (!context.recovery.raidDisk) {
        context.error("the array is not open");
        context.exitStatus = kExitFailed;
        return false;
    }
    // parseFeedback_ is made before the session and passed to it by reference, so it has to stay
    // alive as long as session_ uses it.
    parseFeedback_ = std::make_unique<ParseFeedback>(context.feedback);
    std::string error;
    recovery::VolumeSession::Options sessionOptions;
    sessionOptions.rootLabel = context.recovery.rootLabel;
    sessionOptions.context = &context.recovery;
    sessionOptions.mode = mode;
    session_ = recovery::VolumeSession::open(*context.recovery.raidDisk, volume_, tree_, *parseFeedback_,
                                             sessionOptions, error);
    if (!session_) {
        context.exitStatus = kExitFailed;
        return false;
    }
    return true;
}

bool ParsedVolume::open(CliContext& context, const VolumeSelectionOptions& options, const ModeOptions& modes) {
    // Candidate options outside advanced mode are refused before any volume is opened; a
    // --sectors-per-cluster of 0 counts as not given.
    if (modes.mode != fs::Mode::Advanced && (modes.candidateGiven || modes.heap || modes.sectorsPerCluster != 0)) {
        context.error("--candidate, --sectors-per-cluster and --heap choose among the candidates of --mode advanced");
        context.exitStatus = kExitUsage;
        return false;
    }
    if (!openSession(context, options, modes.mode)) return false;
    if (modes.mode == fs::Mode::Advanced && !chooseCandidate(context, modes)) return false;
    fs::ParseOutcome outcome;
    // restoreRecycleNames is read here, at parse time, so it must be set before open is called.
    runStoppable(session_->control(), [&] { outcome = session_->parse(restoreRecycleNames); });
    context.feedback.finishProgress();
    // An interrupt wins over the parse's own outcome, which is then dropped.
    if (interruptRequested()) {
        context.error("stopped");
        context.exitStatus = kExitFailed;
        return false;
    }
    const std::string which = volume_.volumeNumber.empty() ? "the volume" : "volume " + volume_.volumeNumber;
    // Health is kept and its lines printed whether the parse succeeded or failed, so incomplete
    // and finishedStatus can later turn a successful command into exit 1.
    health_ = outcome.health;
    for (const std::string& line : healthLines(health_, which)) context.error(line);
    if (!outcome.status.ok()) {
        context.error(which + ": " + outcome.status.reason());
        context.exitStatus = kExitFailed;
        return false;
    }
    return true;
}

std::vector<std::string> healthLines(const fs::VolumeHealth& health, const std::string& volume) {
    std::vector<std::string> lines;
    // One line for each kind of unreadable structure, then at most one for inconsistency; a
    // healthy volume gives an empty list.
    for (const fs::UnreadableStructures& kind : health.unreadable.kinds())
        lines.push_back(volume + ": " + fs::describeUnreadable(kind));
    if (health.consistency.inconsistent())
        lines.push_back(volume + " does not read as one consistent file system (" +
                        fs::describeSigns(health.consistency) +
                        "): the array options (level, layout, stripe, member order, offsets) may be wrong; "
                        "`quenlow -m ... detect` proposes them");
    return lines;
}

bool ParsedVolume::isRootSelf(fs::EntryRef entry) {
    // Any folder named "." matches; childrenOf applies this only at the first level.
    return parser().isFolder(entry) && parser().name(entry) == ".";
}

std::vector<fs::EntryRef> ParsedVolume::childrenOf(const Target& target) {
    // Below the root the children come from FolderSaver, so paths resolve over the same entries
    // that saving goes through.
    if (!target.root) return output::FolderSaver::childrenOf(parser(), target.entry);
    std::vector<fs::EntryRef> entries = parser().firstLevel();
    std::erase_if(entries, [&](fs::EntryRef e) { return isRootSelf(e); });
    return entries;
}

bool ParsedVolume::openAt(CliContext& context, const VolumeSelectionOptions& options,
                          const std::string& path, Target& target, const ModeOptions& modes) {
    if (!open(context, options, modes)) return false;
    std::string error;
    if (!resolve(path, target, error)) {
        context.error(error);
        context.exitStatus = kExitFailed;
        return false;
    }
    return true;
}

bool ParsedVolume::resolve(const std::string& path, Target& target, std::string& error) {
    target = Target{};
    size_t at = 0;
    // The <= runs the loop once past the last slash so the final part is read; setting at to size
    // + 1 ends it. Empty and "." parts are skipped, so "", "/", "a//b" and "./a" all work, while
    // ".." is looked up as an ordinary name. E.g. "/a/b" gives the parts "", "a" and "b".
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        std::string part = path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        at = slash == std::string::npos ? path.size() + 1 : slash + 1;
        if (part.empty() || part == ".") continue;
        // Checked only before going further down, so a path may end at a file but not pass through
        // one.
        if (!target.root && !parser().isFolder(target.entry)) {
            error = "'" + target.path + "' is a file, not a folder";
            return false;
        }
        // The name as given first; then up to canonical equivalence (a Mac stores `é` as `e`
        // and a combining accent, a keyboard types one character); then, on a file system
        // whose names ignore letter case, also in any case. A live entry wins over a deleted one.
        std::vector<fs::EntryRef> children = childrenOf(target);
        auto pick = [&](auto same) {
            fs::EntryRef found = fs::kNoEntry;
            for (fs::EntryRef c : children) {
                if (!same(parser().name(c))) continue;
                // The first match is kept unless a live one comes later, and the scan stops at the
                // first live match, so among several live entries of one name the earliest wins.
                if (found == fs::kNoEntry || (parser().isDeleted(found) && !parser().isDeleted(c))) found = c;
                if (!parser().isDeleted(found)) break;
            }
            return found;
        };
        auto named = [&](const std::string& wanted) {
            fs::EntryRef e = pick([&](const std::string& n) { return n == wanted; });
            for (bool ignoreCase : {false, true}) {
                // The exact name is tried first, then nameKey without case folding, then with
                // folding only when the file system ignores case; the loop stops at the first hit.
                if (e != fs::kNoEntry || (ignoreCase && !session_->info().caseInsensitiveNames)) break;
                std::string key = platform::nameKey(wanted, ignoreCase);
                e = pick([&](const std::string& n) { return platform::nameKey(n, ignoreCase) == key; });
            }
            return e;
        };
        fs::EntryRef found = named(part);
        // The unescaped retry happens only when the part holds a backslash and unescaping changes
        // it.
        if (found == fs::kNoEntry && part.find('\\') != std::string::npos) {
            std::string unescaped = unescapeName(part);
            if (unescaped != part) found = named(unescaped);
        }
        // In an error message the path so far is spelled as the volume spells it, followed by the
        // failing part as the user typed it.
        std::string next = target.path.empty() ? part : target.path + "/" + part;
        if (found == fs::kNoEntry) {
            error = "no entry '" + next + "' on the volume";
            return false;
        }
        const bool first = target.root;
        target.root = false;
        target.entry = found;
        // The path goes on with the name as the volume spells it.
        const std::string& name = parser().name(found);
        target.path = first ? name : target.path + "/" + name;
        target.escapedPath = first ? escapedName(name) : target.escapedPath + "/" + escapedName(name);
        // Once a name on the way needs escaping, needsEscapedPath stays true for the rest of the
        // path.
        target.needsEscapedPath = target.needsEscapedPath || needsEscaping(name);
    }
    return true;
}

bool needsEscaping(std::string_view name) {
    // resolve would split a name holding '/' at that separator, and bytes that are not UTF-8 show
    // as U+FFFD and cannot be typed back, so either case needs the escaped form.
    return name.find('/') != std::string_view::npos || !validUtf8(name);
}

}  // namespace quenlow::cli
