/*
 * Saves entries of a parsed volume into an output folder, either a selected folder's children, a
 * given list of entries, or one file. For a list, saveList first counts the files with countList,
 * asks the user whether to go on, clears any stale stop and opens the output root, then walks with
 * walkList. walkList claims a distinct output name for every child, makes or reuses sub-folders
 * and recurses into them. Each file goes through saveOne and writeOne to writeData. Every step
 * adds to one SaveReport through the shared Walk, and that report is summarised to the user at the
 * end.
 */
#include "output/FolderSaver.h"

#include <cstdio>

#include "filesystems/EntryFormat.h"
#include "output/DataWriter.h"
#include "output/OutputName.h"
#include "platform/OutputFolder.h"
#include "raw/Sha256.h"

namespace quenlow::output {

namespace {

// Bounds of every walk: no child list is followed further than this many entries, and no
// tree deeper than this many folders (child lists from a damaged disk may loop or nest
// without end).
constexpr size_t kMaxListLength = 50'000'000;
constexpr int kMaxDepth = 1000;

// The six ASCII white-space characters. Every other byte is kept, including bytes above 127.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// At the top level the base is empty, so "" and "b.txt" give "b.txt" with no leading slash, while
// "a" and "b.txt" give "a/b.txt".
std::string joinVolume(const std::string& base, const std::string& name) {
    return base.empty() ? name : base + "/" + name;
}

}  // namespace

// State shared by one whole walk. The recursion fills the report through this pointer, and `seen`
// keeps an entry that appears in two child lists from being saved twice.
struct FolderSaver::Walk {
    SaveReport* report = nullptr;
    std::unordered_set<fs::EntryRef> seen;  // every entry is handled at most once per save
};

FolderSaver::FolderSaver(fs::VolumeParser& parser, Feedback& feedback, WorkControl& control, uint64_t volumeBytes)
    : parser_(parser), feedback_(feedback), control_(control), volumeBytes_(volumeBytes) {}

// `written` is compared with `counted`, the number found before the save, not with `handled`.
std::string SaveReport::outputFullText() const {
    if (!outputFull) return {};
    return "the output disk is full: " + std::to_string(written) + " of " + std::to_string(counted) +
           " file(s) saved (" + fs::sizeText(static_cast<int64_t>(bytesWritten)) + ")";
}

// Only failures not marked as folders count. The folder failures pushed by walkList carry the
// flag, so for example 3 failures with 1 folder among them give 2.
int64_t SaveReport::failedFiles() const {
    int64_t n = 0;
    for (const Failure& f : failures)
        if (!f.folder) ++n;
    return n;
}

// Only the ends are trimmed: "  /out dir \n" gives "/out dir", and "   " gives "", which callers
// take as no output folder.
std::string FolderSaver::cleanOutputFolder(const std::string& text) {
    size_t b = 0, e = text.size();
    while (b < e && isSpace(text[b])) ++b;
    while (e > b && isSpace(text[e - 1])) --e;
    return text.substr(b, e - b);
}

// The walk ends at the first entry seen before, so a list that loops back is cut there and not
// skipped over. It also ends after kMaxListLength entries.
std::vector<fs::EntryRef> FolderSaver::childrenOf(const fs::VolumeParser& parser, fs::EntryRef folder) {
    std::vector<fs::EntryRef> out;
    std::unordered_set<fs::EntryRef> inList;
    for (fs::EntryRef c = parser.firstChild(folder); c != fs::kNoEntry && out.size() < kMaxListLength;
         c = parser.nextSibling(c)) {
        if (!inList.insert(c).second) break;  // the list loops back on itself
        out.push_back(c);
    }
    return out;
}

// `seen` is shared across the whole recursion, so a file reachable from two folders counts once. A
// folder named "." adds nothing, and so does a folder reached at kMaxDepth. Entries that are
// neither files nor folders are not counted.
int64_t FolderSaver::countList(const std::vector<fs::EntryRef>& entries,
                               std::unordered_set<fs::EntryRef>& seen, int depth) {
    int64_t count = 0;
    for (fs::EntryRef e : entries) {
        if (!seen.insert(e).second) continue;
        if (parser_.isFolder(e)) {
            if (parser_.name(e) == "." || depth >= kMaxDepth) continue;
            count += countList(children(e), seen, depth + 1);
        } else if (parser_.isFile(e)) {
            ++count;
        }
    }
    return count;
}

// The folder itself is marked seen, so a child list that points back to it does not count it
// again. The depth starts at 1 because its children lie one level down.
int64_t FolderSaver::countFiles(fs::EntryRef folder) {
    std::unordered_set<fs::EntryRef> seen{folder};
    return countList(children(folder), seen, 1);
}

int64_t FolderSaver::countFiles(const std::vector<fs::EntryRef>& entries) {
    std::unordered_set<fs::EntryRef> seen;
    return countList(entries, seen, 0);
}

// A failure records the outcome and error in `report` and also shows the error. The caller must
// return at once, since `root` is then unusable.
bool FolderSaver::openOutput(const std::string& outputFolder, platform::OutputFolder& root,
                             SaveReport& report) {
    if (!root.openRoot(outputFolder)) {
        report.outcome = SaveReport::Outcome::OutputFolderFailed;
        report.error = root.error();
        feedback_.message(root.error());
        return false;
    }
    return true;
}

SaveReport FolderSaver::saveFolder(fs::EntryRef folder, const std::string& outputFolder) {
    SaveReport report;
    // Checked before anything else, so a missing output folder is reported even when the selection
    // would not qualify.
    if (cleanOutputFolder(outputFolder).empty()) {
        feedback_.message("select output folder");
        report.outcome = SaveReport::Outcome::NoOutputFolder;
        return report;
    }
    // A selection that does not qualify returns with the default outcome, NotQualifying, without
    // asking the user or counting.
    if (folder == fs::kNoEntry || !parser_.qualifiesAsSaveFolder(folder)) return report;
    std::vector<fs::EntryRef> list = children(folder);
    return saveList(list, outputFolder, folder);
}

SaveReport FolderSaver::saveEntries(const std::vector<fs::EntryRef>& entries,
                                    const std::string& outputFolder) {
    SaveReport report;
    if (cleanOutputFolder(outputFolder).empty()) {
        feedback_.message("select output folder");
        report.outcome = SaveReport::Outcome::NoOutputFolder;
        return report;
    }
    return saveList(entries, outputFolder, fs::kNoEntry);
}

// `self` is the selected folder when there is one, or kNoEntry for a plain list. It is kept out of
// both the count and the walk.
SaveReport FolderSaver::saveList(const std::vector<fs::EntryRef>& entries,
                                 const std::string& outputFolder, fs::EntryRef self) {
    SaveReport report;
    std::string out = cleanOutputFolder(outputFolder);

    // The selected folder is never walked again from inside itself.
    std::unordered_set<fs::EntryRef> counted;
    if (self != fs::kNoEntry) counted.insert(self);
    // The count uses its own seen-set so that the walk's set in `walk.seen` starts empty.
    // Otherwise every counted entry would be skipped by the walk.
    report.counted = countList(entries, counted, 0);
    feedback_.progressRange(0, static_cast<int64_t>(static_cast<uint32_t>(report.counted)));
    char question[160];
    std::snprintf(question, sizeof question,
                  "number of files found inside this folder = %lld .do u want to continue dumping these files..?",
                  static_cast<long long>(report.counted));
    // The question comes before clearStop, so declining leaves any pending stop untouched.
    if (!feedback_.ask(question)) {
        report.outcome = SaveReport::Outcome::Declined;
        return report;
    }

    // A stop left over from the parse or an earlier search must not empty this save; a
    // stop requested from now on ends it.
    control_.clearStop();

    platform::OutputFolder root;
    if (!openOutput(out, root, report)) return report;
    // Set only once the root is open. From here the outcome stays Saved even if the walk is
    // stopped or the disk fills.
    report.outcome = SaveReport::Outcome::Saved;
    Walk walk;
    walk.report = &report;
    if (self != fs::kNoEntry) walk.seen.insert(self);
    walkList(entries, &root, "", out, walk, 0);

    feedback_.progressPosition(static_cast<int64_t>(static_cast<uint32_t>(report.counted)));
    // Parts are joined with "; " in a fixed order. For example, 2 damaged files and 1 rename give
    // "2 file(s) saved with parts that could not be read; 1 saved under another name".
    if (!report.damaged.empty() || report.stopped || !report.failures.empty() || !report.renamed.empty()) {
        std::string summary = report.outputFullText();
        if (!report.damaged.empty())
            summary += (summary.empty() ? "" : "; ") + std::to_string(report.damaged.size()) +
                       " file(s) saved with parts that could not be read";
        if (report.stopped)
            summary += std::string(summary.empty() ? "" : "; ") + "save stopped: " + std::to_string(report.handled) + " of " +
                      std::to_string(report.counted) + " files reached";
        if (report.failedFiles() > 0)
            summary += (summary.empty() ? "" : "; ") + std::to_string(report.failedFiles()) +
                       " file(s) could not be saved";
        // Failures beyond the file failures are the folders that could not be made.
        if (report.failures.size() > static_cast<size_t>(report.failedFiles()))
            summary += (summary.empty() ? "" : "; ") +
                       std::to_string(report.failures.size() - static_cast<size_t>(report.failedFiles())) +
                       " folder(s) could not be made";
        if (!report.renamed.empty())
            summary += (summary.empty() ? "" : "; ") + std::to_string(report.renamed.size()) +
                       " saved under another name";
        feedback_.message(summary);
    }
    feedback_.message("work done");
    return report;
}

// `folder` is null below a folder that could not be made. The walk still goes on there so its
// files are counted as handled and reported. `volumePath` is built from raw names, while
// `displayPath` uses the claimed output names.
void FolderSaver::walkList(const std::vector<fs::EntryRef>& entries, platform::OutputFolder* folder,
                           const std::string& volumePath, const std::string& displayPath, Walk& walk,
                           int depth) {
    SaveReport& report = *walk.report;

    // Names first: live entries claim theirs in list order, then the deleted ones, so the
    // live entry of a clash always keeps its own name.
    struct Item {
        fs::EntryRef entry;
        bool folder;
        std::string rawName;
        std::string name;  // the name in the output folder
    };
    std::vector<Item> items;
    items.reserve(entries.size());
    for (fs::EntryRef e : entries) {
        // The seen check happens here, before any name is claimed, so an entry met again deeper in
        // the tree takes no name in this folder.
        if (!walk.seen.insert(e).second) continue;
        bool isFolder = parser_.isFolder(e);
        if (!isFolder && !parser_.isFile(e)) continue;
        std::string raw = parser_.name(e);
        if (isFolder && raw == ".") continue;  // the root's entry for itself
        items.push_back({e, isFolder, raw, std::string()});
    }
    NameClaims claims;
    // Builds the test NameClaims uses to decide whether a name is already taken on disk. With no
    // output folder, nothing on disk can clash and only claims made earlier in this folder count.
    auto existsFor = [&](const Item& it) {
        return [&, folderItem = it.folder](const std::string& n) {
            if (folder == nullptr) return false;
            auto kind = folder->kind(n);
            // An existing folder is reused by a folder; anything else in the way is kept.
            return folderItem ? kind == platform::OutputFolder::Kind::Other
                              : kind != platform::OutputFolder::Kind::None;
        };
    };
    // Pass 0 names the live entries and pass 1 the deleted ones, as the comment above explains.
    for (int pass = 0; pass < 2; ++pass) {
        for (Item& it : items) {
            bool deleted = parser_.isDeleted(it.entry);
            if (deleted != (pass == 1)) continue;
            // Such a file keeps an empty name; saveOne then shows it under its safe raw name and
            // counts it as skipped.
            if (!it.folder && parser_.skipWhenSaving(it.entry)) continue;  // never written
            it.name = claims.claim(safeName(it.rawName), deleted, existsFor(it));
        }
    }

    for (const Item& it : items) {
        // Checked before each item, so a full disk or a stop found deeper in the recursion also
        // ends every enclosing level.
        if (report.outputFull) return;
        if (control_.poll()) {
            report.stopped = true;
            return;
        }
        feedback_.progressPosition(static_cast<int64_t>(static_cast<uint32_t>(report.handled)));
        std::string childVolumePath = joinVolume(volumePath, it.rawName);
        if (it.folder) {
            std::string childDisplay = displayPath + "/" + it.name;
            // The limit is checked for the child's depth before the child is opened. Its subtree
            // is neither counted in `handled` nor walked.
            if (depth + 1 >= kMaxDepth) {
                report.failures.push_back({childDisplay, "folder nested too deep; not walked"});
                continue;
            }
            platform::OutputFolder child;
            platform::OutputFolder* childFolder = nullptr;
            bool created = false;
            if (folder != nullptr) {
                std::string error;
                int errorNumber = 0;
                if (folder->openChild(it.name, child, created, error, &errorNumber)) {
                    childFolder = &child;
                    if (created) ++report.foldersCreated;
                    // A folder counts as renamed whenever its claimed output name differs from its
                    // raw name, whether it was made new or reused.
                    if (it.name != it.rawName) report.renamed.push_back({childVolumePath, childDisplay});
                } else {
                    report.failures.push_back({childDisplay, error, true});
                    // Only a full disk ends the walk. Any other folder failure walks on with a
                    // null folder, so the folder's files are reported one by one.
                    if (outputFullError(errorNumber)) {
                        report.outputFull = true;
                        return;
                    }
                }
            }
            // The files below a folder that could not be made are still counted and each
            // reported as not saved.
            walkList(children(it.entry), childFolder, childVolumePath, childDisplay, walk, depth + 1);
            if (report.stopped || report.outputFull) return;
            // Its times once everything inside is written (writing changes them); a folder
            // that was there before keeps its own.
            if (childFolder != nullptr && created) setFolderTimes(it.entry, *folder, it.name);
        } else {
            // Another save into the same folder may take the name first: then the next free one.
            const bool deleted = parser_.isDeleted(it.entry);
            // Every call claims a further name, distinct from all the names handed out in this
            // folder so far. The lambda refers to `claims` and `it`, which stay alive while
            // saveOne runs.
            auto nextName = [&] { return claims.claim(safeName(it.rawName), deleted, existsFor(it)); };
            saveOne(it.entry, it.name, folder, childVolumePath, displayPath, walk, nextName);
        }
    }
}

void FolderSaver::saveOne(fs::EntryRef file, const std::string& name, platform::OutputFolder* folder,
                          const std::string& volumePath, const std::string& displayPath, Walk& walk,
                          const std::function<std::string()>& nextName) {
    SaveReport& report = *walk.report;
    // Counted for every file reached, whether it is skipped, fails or is written. The stop summary
    // uses this count.
    ++report.handled;
    std::string shownName = name.empty() ? safeName(parser_.name(file)) : name;
    std::string display = displayPath + "/" + shownName;
    feedback_.status("saving File  " + display);
    char size[64];
    // The size field is shown in whole kilobytes, rounded down, so 1535 bytes shows as 1 kb.
    std::snprintf(size, sizeof size, "File size: %ld kb", static_cast<long>(parser_.sizeField(file) / 1024));
    feedback_.detail(size);
    if (parser_.skipWhenSaving(file)) {
        ++report.skipped;
    } else if (folder == nullptr) {
        report.failures.push_back({display, "its folder could not be created"});
    } else {
        writeOne(file, name, *folder, volumePath, displayPath, walk, nextName);
    }
    feedback_.detail("");
}

// Writes one file through writeData, turns the WriteOutcome into report entries, and when records
// are kept builds a SavedFile from the same data.
void FolderSaver::writeOne(fs::EntryRef file, const std::string& name, platform::OutputFolder& folder,
                           const std::string& volumePath, const std::string& displayPath, Walk& walk,
                           const std::function<std::string()>& nextName) {
    SaveReport& report = *walk.report;
    std::string display = displayPath + "/" + name;
    fs::Result<fs::EntryData> data = parser_.openData(file, feedback_);
    if (!data) {
        report.failures.push_back({display, data.reason()});
        return;
    }
    // Weighed only when a volume size is known. For example, a 300-byte stream on a 100-byte
    // volume that weighs 130 is refused before anything is created.
    if (const uint64_t stored = storedBytes(*data->stream, volumeBytes_); stored > volumeBytes_ && volumeBytes_ > 0) {
        report.failures.push_back({display, "its size (" + std::to_string(data->stream->size()) +
                                                " bytes) is beyond the volume's (" + std::to_string(volumeBytes_) +
                                                " bytes) and it is not sparse: the entry cannot be right; not written"});
        return;
    }
    raw::Sha256 hash;
    WrittenBytes hashing;
    // The hash is only fed when records are kept. writeData passes it every byte written, in
    // order, with holes as zeros.
    if (keepRecords_) hashing = [&hash](const uint8_t* bytes, size_t count) { hash.update(bytes, count); };
    WriteOutcome written = writeData(data.value(), folder, name, control_, nextName, hashing);
    if (!written.ok) {
        if (written.stopped) {
            report.stopped = true;
        } else if (written.outputFull) {
            report.outputFull = true;
        } else {
            // Stopped and full-disk failures are not passed to the parser. Every failure, whatever
            // its cause, still goes into `failures` below.
            parser_.reportSaveFailure(written.error, feedback_);
        }
        report.failures.push_back({display, written.error});
        return;
    }
    ++report.written;
    // The stream size includes holes, so a sparse file adds its full logical size.
    report.bytesWritten += data.value().stream->size();
    display = displayPath + "/" + written.name;
    // Compared with the raw volume name, so a name made safe by safeName also counts as renamed,
    // not only a name changed by a clash.
    if (written.name != parser_.name(file)) report.renamed.push_back({volumePath, display});
    if (keepRecords_) {
        SaveReport::SavedFile record;
        record.volumePath = volumePath;
        record.savedPath = display;
        record.size = data.value().stream->size();
        record.deleted = parser_.isDeleted(file);
        record.times = data.value().times;
        record.identity = fs::identityOf(parser_, file);
        record.sha256 = hash.hex();
        disk::VolumeView view;
        record.piecesKnown = data.value().stream->sourcePieces(record.pieces, view);
        record.volumeStart = view.start();
        report.files.push_back(std::move(record));
    }
    if (!written.damaged.empty()) report.damaged.push_back({display, std::move(written.damaged)});
}

// The result feeds the volume-size check in writeOne. For example, with limit 100 and extents of
// 50 data, 200 hole and 50 data, the running non-hole total never passes 100. The sum then gives
// 300 - 200 + min(damaged, 200), which is 130 for 30 damaged bytes.
uint64_t FolderSaver::storedBytes(const fs::DataStream& stream, uint64_t limit) {
    // The bytes that are not sparse holes: data, and holes that stand for what could not be
    // read. Only a file larger than the volume is weighed, and only until it passes it.
    const uint64_t size = stream.size();
    if (limit == 0 || size <= limit) return size;
    uint64_t holes = 0;
    // At most 2^20 extents are looked at. After that the holes counted so far are used for the
    // final sum.
    for (uint64_t at = 0, steps = 0; at < size && steps < (uint64_t{1} << 20); ++steps) {
        const fs::DataStream::Extent e = stream.extentAt(at);
        if (e.length == 0) break;
        if (e.hole) holes += e.length;
        at += e.length;
        // Returns early with the first total past the limit. Any value above `limit` is enough for
        // the caller.
        if (at - holes > limit) return at - holes;
    }
    uint64_t damaged = 0;
    for (const disk::ByteRange& r : stream.damaged()) damaged += r.length;
    // Damaged ranges count as stored bytes, but never more than the holes found.
    return size - holes + std::min(damaged, holes);
}

void FolderSaver::setFolderTimes(fs::EntryRef entry, const platform::OutputFolder& parent, const std::string& name) {
    fs::EntryTimes t = parser_.times(entry);
    // An entry with no access or modify time leaves the folder with the times it got from writing.
    if (!t.accessed && !t.modified) return;
    std::string error;
    // When only one of the two times is known, it is used for both.
    parent.setChildTimes(name, t.accessed ? *t.accessed : *t.modified, t.modified ? *t.modified : *t.accessed, error);
}

// Unlike saveList, there is no count, no question and no Walk seen-set; `counted` is fixed at 1.
SaveReport FolderSaver::saveFile(fs::EntryRef file, const std::string& outputFolder) {
    SaveReport report;
    std::string out = cleanOutputFolder(outputFolder);
    if (out.empty()) {
        feedback_.message("select output folder");
        report.outcome = SaveReport::Outcome::NoOutputFolder;
        return report;
    }
    if (file == fs::kNoEntry || parser_.isFolder(file) || !parser_.isFile(file)) return report;
    control_.clearStop();
    platform::OutputFolder root;
    if (!openOutput(out, root, report)) return report;
    report.outcome = SaveReport::Outcome::Saved;
    report.counted = 1;
    Walk walk;
    walk.report = &report;
    std::string raw = parser_.name(file);
    NameClaims claims;
    // Here clashes are checked with root.has on any existing name. Each call claims a further
    // distinct name, so writeData can retry with it.
    auto nextName = [&] {
        return claims.claim(safeName(raw), parser_.isDeleted(file), [&](const std::string& n) { return root.has(n); });
    };
    // A file that will be skipped claims no name.
    std::string name = parser_.skipWhenSaving(file) ? safeName(raw) : nextName();
    // The raw name serves as the volume path, since the file is saved without its parents.
    saveOne(file, name, &root, raw, out, walk, nextName);
    return report;
}

}  // namespace quenlow::output
