/*
 * Builds the texts the browse page shows after a parse, a damage check or a save, and keeps the
 * damage marks shown in the file list. The report formatters share rangesText for byte ranges and
 * missingText for the number of entries the parse may have lost, so every summary words these the
 * same way. mirrorListCheck decides how a click on a list row's check box reaches the tree.
 */
#include "recovery/BrowseRules.h"

#include "filesystems/EntryFormat.h"
#include "output/OutputName.h"

namespace quenlow::recovery {

namespace {

std::string rangesText(const std::vector<disk::ByteRange>& ranges) {
    std::string text;
    for (const disk::ByteRange& r : ranges) {
        // Empty ranges are dropped, and the end shown is inclusive, one before end(): a range at
        // 4096 whose end() is 4608 prints "bytes 4096-4607".
        if (r.length == 0) continue;
        text += (text.empty() ? "bytes " : ", ") + std::to_string(r.offset) + "-" + std::to_string(r.end() - 1);
    }
    return text;
}

void listDamaged(std::string& text, const output::SaveReport& report) {
    for (const auto& d : report.damaged)
        text += "  " + d.path + ": " + rangesText(d.ranges) + " could not be read and were saved as zeros\n";
}

std::string missingText(const fs::VolumeHealth& health) {
    const uint64_t n = health.unreadable.entriesMayBeMissing();
    // When the parse gives no count the text is just "entries"; 1 gives "up to 1 entry" and 7
    // gives "up to 7 entries".
    return n == 0 ? std::string("entries") : "up to " + std::to_string(n) + (n == 1 ? " entry" : " entries");
}

}  // namespace

void DamageMarks::mark(const output::DamagedFile& file) {
    Mark m;
    // The size marked is the sum of the lengths of the file's unreadable ranges; marking the same
    // entry again replaces its earlier mark.
    for (const disk::ByteRange& r : file.ranges) m.bytes += r.length;
    // Any error text means the data could not be opened at all, and the column then says so
    // instead of giving a byte count.
    m.unopenable = !file.error.empty();
    marks_[file.entry] = m;
}

std::string DamageMarks::text(fs::EntryRef entry) const {
    auto it = marks_.find(entry);
    if (it == marks_.end()) return {};
    // An unopenable mark is checked before the byte count, so such a file never shows a size.
    if (it->second.unopenable) return "cannot be read";
    return fs::sizeText(static_cast<int64_t>(it->second.bytes)) + " unreadable";
}

std::string damageSummaryLine(const output::DamageReport& r) {
    std::string line = std::to_string(r.damaged) + " of " + std::to_string(r.checked) +
                       " file(s) checked hold bytes that cannot be read";
    // A stopped check also says how far it got, as checked files out of counted files.
    if (r.stopped) line += ", stopped after " + std::to_string(r.checked) + " of " + std::to_string(r.counted);
    return line;
}

std::string damageSummaryText(const output::DamageReport& r, const std::vector<output::DamagedFile>& files) {
    std::string text = "Files found: " + std::to_string(r.counted) + "\n";
    text += "Files checked: " + std::to_string(r.checked) + "\n";
    if (r.skipped > 0) text += "Passed over ($BadClus, never written): " + std::to_string(r.skipped) + "\n";
    if (r.stopped) text += "Stopped: the files not checked may be damaged too\n";
    text += "Damaged (parts unreadable, a save writes them as zeros): " + std::to_string(r.damaged) + "\n";
    for (const auto& f : files) {
        if (!f.error.empty())
            text += "  " + f.path + ": cannot be read: " + f.error + "\n";
        else
            text += "  " + f.path + ": " + rangesText(f.ranges) + "\n";
    }
    return text;
}

std::optional<TreeCheck> mirrorListCheck(bool searchResultsShown, fs::TreeItem rowItem, bool wasChecked) {
    // Rows of search results and rows with no tree item give nothing; otherwise the tree item
    // takes the opposite of the row's earlier state.
    if (searchResultsShown || rowItem == fs::kNoItem) return std::nullopt;
    return TreeCheck{rowItem, !wasChecked};
}

std::string saveSummaryLine(const output::SaveReport& r, const fs::VolumeHealth& health) {
    std::string line = std::to_string(r.written) + " of " + std::to_string(r.counted) + " file(s) saved";
    if (!r.renamed.empty()) line += ", " + std::to_string(r.renamed.size()) + " under another name";
    if (!r.damaged.empty()) line += ", " + std::to_string(r.damaged.size()) + " damaged";
    if (r.failedFiles() > 0) line += ", " + std::to_string(r.failedFiles()) + " failed";
    if (r.skipped > 0) line += ", " + std::to_string(r.skipped) + " passed over";
    if (r.stopped) line += ", stopped";
    if (r.outputFull) line += ", the output disk is full";
    // The possible loss is added only when the parse met metadata it could not read.
    if (!health.unreadable.empty()) line += ", " + missingText(health) + " may be missing";
    return line;
}

std::string parseHealthText(const fs::VolumeHealth& health) {
    std::string text;
    // Each kind of unreadable metadata gets one sentence, and the closing sentence follows only
    // when at least one was written.
    for (const fs::UnreadableStructures& kind : health.unreadable.kinds()) text += fs::describeUnreadable(kind) + ".\n";
    if (!text.empty())
        text += "The folders and files these held are not shown, and saving cannot bring them back.\n";
    if (health.consistency.inconsistent())
        text += "The volume does not read as one consistent file system (" + fs::describeSigns(health.consistency) +
                "): the array's options (level, layout, stripe size, member order, offsets) may be wrong. Go back "
                "to the member page and press \"Propose Array\" to find them.\n";
    return text;
}

std::string saveSummaryText(const output::SaveReport& r, const std::string& outputFolder, const fs::VolumeHealth& health) {
    std::string text = "Saved into: " + output::FolderSaver::cleanOutputFolder(outputFolder) + "\n";
    text += "Files found: " + std::to_string(r.counted) + "\n";
    text += "Files saved: " + std::to_string(r.written) + "\n";
    if (r.skipped > 0) text += "Passed over ($BadClus, never written): " + std::to_string(r.skipped) + "\n";
    if (r.stopped)
        text += "Stopped after " + std::to_string(r.handled) + " of " + std::to_string(r.counted) + " file(s)\n";
    if (r.outputFull) {
        std::string full = r.outputFullText();
        // The first character of outputFullText becomes 'T' so that the text can open a sentence
        // here; this needs the text to be non-empty.
        full[0] = 'T';
        text += full + "; the save ended there, and the rest was not written\n";
    }
    if (!r.renamed.empty()) {
        text += "Saved under another name: " + std::to_string(r.renamed.size()) + "\n";
        for (const auto& n : r.renamed) text += "  " + n.volumePath + " -> " + n.savedPath + "\n";
    }
    if (!r.damaged.empty()) {
        text += "Damaged (parts unreadable, saved as zeros): " + std::to_string(r.damaged.size()) + "\n";
        listDamaged(text, r);
    }
    if (!r.failures.empty()) {
        text += "Not saved: " + std::to_string(r.failedFiles()) + " file(s)";
        // failures holds both files and folders, and whatever goes beyond failedFiles() counts as
        // folders: 5 failures with 3 failed files add ", 2 folder(s) not made".
        if (r.failures.size() > static_cast<size_t>(r.failedFiles()))
            text += ", " + std::to_string(r.failures.size() - static_cast<size_t>(r.failedFiles())) +
                    " folder(s) not made";
        text += "\n";
        for (const auto& f : r.failures) text += std::string("  ") + (f.folder ? "folder " : "") + f.path + ": " + f.error + "\n";
    }
    if (!health.unreadable.empty()) {
        text += "Entries that may be missing (metadata that could not be read): " + missingText(health) + "\n";
        for (const fs::UnreadableStructures& kind : health.unreadable.kinds())
            text += "  " + fs::describeUnreadable(kind) + "\n";
    }
    return text;
}

std::string singleFileText(const output::SaveReport& r, const std::string& outputFolder, const std::string& fileName) {
    // Any outcome other than Saved gives an empty text, so the saver's own message stands alone.
    if (r.outcome != output::SaveReport::Outcome::Saved) return {};
    if (!r.failures.empty()) return "file could not be saved: " + r.failures.front().path + ": " + r.failures.front().error;
    // When nothing was written, a file that was passed over is named; in any other case the text
    // is empty.
    if (r.written == 0) return r.skipped > 0 ? "file passed over, never written: " + fileName : std::string();
    // A renamed file is reported under the name it was saved as; otherwise the path is built from
    // the cleaned output folder and the file's safe name.
    std::string path = r.renamed.empty()
                           ? output::FolderSaver::cleanOutputFolder(outputFolder) + "/" + output::safeName(fileName)
                           : r.renamed.front().savedPath;
    std::string text = "file is dumped in path  :  " + path + "   ";
    if (!r.damaged.empty())
        text += "\nparts of it could not be read and were saved as zeros: " + rangesText(r.damaged.front().ranges);
    return text;
}

}  // namespace quenlow::recovery
