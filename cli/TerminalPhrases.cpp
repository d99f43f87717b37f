/*
 * Translates the status lines, messages and questions reported by the recovery and parser code
 * into the wording shown on the terminal. Each table looks a text up in three steps: first as a
 * whole, then by a leading prefix, then by a regular expression that must match the whole text. A
 * text that fits none of them is returned unchanged. An empty translation means the terminal shows
 * nothing for that text: a message is not printed, and a status shows only its percentage.
 * terminalQuestion rewrites only the save-count question.
 */
#include "cli/TerminalPhrases.h"

#include <regex>
#include <unordered_map>
#include <vector>

#include "filesystems/exfat/Fat64Class.h"
#include "recovery/ParseCompletion.h"
#include "recovery/VolumeSession.h"

namespace quenlow::cli {

namespace {

// Texts with a number or a name in them, matched whole; the replacement may use $1.
struct Pattern {
    // Matched against the entire text with regex_match, not searched for inside it.
    std::regex core;
    // The replacement in std::match_results::format syntax, where $1 is the first captured group.
    std::string terminal;
};

struct Phrases {
    std::unordered_map<std::string, std::string> exact;
    std::vector<std::pair<std::string, std::string>> prefixes;  // the rest of the text follows
    std::vector<Pattern> patterns;

    // An exact entry wins over a prefix, and a prefix over a pattern. Among prefixes, and among
    // patterns, the first in the vector that fits is taken.
    std::string phrase(const std::string& text) const {
        if (auto it = exact.find(text); it != exact.end()) return it->second;
        // With the prefix "saving File  " and terminal "saving ", the text "saving File  a.txt"
        // becomes "saving a.txt". An empty terminal hides every text with that prefix instead of
        // keeping its tail.
        for (const auto& [core, terminal] : prefixes)
            if (text.compare(0, core.size(), core) == 0) return terminal.empty() ? "" : terminal + text.substr(core.size());
        std::smatch m;
        for (const auto& p : patterns)
            if (std::regex_match(text, m, p.core)) return m.format(p.terminal);
        return text;
    }
};

// Compiles the expression once, when the static table is built. std::regex throws std::regex_error
// on an invalid expression, and that would happen at the table's first use.
Pattern pattern(const char* core, const char* terminal) { return {std::regex(core), terminal}; }

const Phrases& statuses() {
    // Built once, on the first call. The three braced lists are the exact texts, the prefixes and
    // the patterns, in that order.
    static const Phrases table{
        {
            // The NTFS parser's.
            {"ntfs partition selected....", "reading the NTFS volume..."},
            {" ParsingBasedOnMFT is going on....", "parsing the MFT..."},
            {"boot sector is fine.Getting run of mft entry...", "finding where the MFT lies..."},
            {"getting run of mft...", "finding where the MFT lies..."},
            {"Got run...", "reading the MFT..."},
            {"got run...", "reading the MFT..."},
            {"got run ...", "reading the MFT..."},
            {"boot sector corrupt.Scanning for first mft entry...",
             "the boot sector is damaged: searching the volume for the MFT..."},
            {"found mft entry.getting its run ...", "found the MFT: finding where it lies..."},
            {recovery::kParseDoneText, ""},
            {recovery::kSearchFinishedText, ""},
            {recovery::kNotValidDriveStatus, ""},
            {"Scanning partition.....", "scanning for volumes..."},
            {"Scanned Partitions", "scan done"},
            {"NTFS...", "found an NTFS volume..."},
            {"found NTFS...", "found an NTFS volume..."},
            {"found FAT 12...", "found a FAT12 volume..."},
            {"found FAT 16...", "found a FAT16 volume..."},
            {"found FAT 32...", "found a FAT32 volume..."},
            {"found FAT64...", "found a FAT64 (exFAT) volume..."},
            {"found ext2...", "found an ext volume..."},
            {"found extx...", "found an ext volume..."},
            {"found HFS+...", "found an HFS+ volume..."},
            {"found UNKNOWN...", "found a volume of unknown type..."},
            // The advanced input page's end of its search: the command prints the candidates.
            {"Parsing done.Click next to continue.", ""},
            {"Parsing done.Click Next to continue.", ""},
        },
        {{"saving File  ", "saving "}},
        {
            pattern(R"(parsing (\d+) cluster of MFT run\.)", "reading the MFT from cluster $1..."),
            pattern(R"(parsing MFT entry (\d+)\.\.\.)", "parsing MFT record $1..."),
            pattern(R"(found NTFS (\d+)\.\.\.)", "found NTFS volume $1..."),
            pattern(R"(searched file (\d+))", "searching: $1 found..."),
        },
    };
    return table;
}

const Phrases& messages() {
    // Messages that the commands already report in their own output map to empty and are not
    // printed twice.
    static const Phrases table{
        {
            // Said by the save command's summary line, or by the command's own errors.
            {recovery::kParseDoneText, ""},
            {recovery::kSearchFinishedText, ""},
            {"work done", ""},
            {"not a valid entry...", ""},
            {recovery::kNotValidDriveText, "the volume holds no file system this build can read"},
            {"select output folder", "no output folder: give --out DIR"},
            // exFAT's end of its parse, and the candidate search finding no FAT32: `ls` and
            // `candidates` say what was found themselves.
            {fs::kExfatDoneText, ""},
            {"NO FAT  FAT32-ENTRY found ..", ""},
        },
        // The save report lists every file that failed with its path.
        {{"Exception :  ", ""}},
        {
            pattern(R"(This is  [\s\S]* directory \.Please specify file names )", ""),
            pattern(R"(save stopped: [\s\S]*|the output disk is full: [\s\S]*|)"
                    R"(\d+ file\(s\) (could not be saved|saved under another name)[\s\S]*)", ""),
            // The candidate search's count with the wizard's directions to its combo boxes.
            pattern(R"(Number of [\s\S]*-ENTRY found = [\s\S]*(combo box|Combobox)[\s\S]*)", ""),
        },
    };
    return table;
}

}  // namespace

std::string terminalStatus(const std::string& text) { return statuses().phrase(text); }

std::string terminalMessage(const std::string& text) { return messages().phrase(text); }

std::string terminalQuestion(const std::string& text, const std::string& outputFolder) {
    // Static, so the expression is compiled once for all questions.
    static const std::regex saveQuestion(
        R"(number of files found inside this folder = (-?\d+) \.do u want to continue dumping these files\.\.\?)");
    std::smatch m;
    // Any other question is shown as asked.
    if (!std::regex_match(text, m, saveQuestion)) return text;
    std::string count = m[1].str();
    // Count "1" with folder "/out" gives "Save 1 file into /out?"; count "12" with no folder gives
    // "Save 12 files?".
    std::string question = "Save " + count + (count == "1" ? " file" : " files");
    if (!outputFolder.empty()) question += " into " + outputFolder;
    return question + "?";
}

}  // namespace quenlow::cli
