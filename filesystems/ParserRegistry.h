#pragma once
// The file systems this build reads. Each parser's folder defines one function giving its
// ParserInfo, named on one line of the registry's list (ParserRegistry.cpp); a test may add
// a parser of its own with a static ParserRegistration. recovery/, ui/ and cli/ find parsers
// only here, by the volume's kind (or, for a name the kinds do not know, by the names it
// takes), and decide what differs by file system from its ParserInfo, never by its name.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "filesystems/VolumeParser.h"
#include "volumes/FileSystemKind.h"

namespace quenlow::fs {

// A mode as the command line and the messages name it: "standard", "advanced", "deep".
const char* modeName(Mode mode);

using volumes::FileSystemKind;

// The advanced input page's layout for a file system's candidate search: which lists and
// texts it shows. None: the file system has no candidate search.
enum class CandidateKind { None, Ntfs, Fat32, Fat16, ExFat };

struct ParserInfo {
    std::string name;                    // as a user reads it: "NTFS", "FAT32", ...
    FileSystemKind kind = FileSystemKind::Unnamed;  // Unnamed: found by typeNames only
    std::vector<std::string> typeNames;  // texts and override names it takes (the first: its custom-volume entry)
    std::vector<Mode> modes;             // the recovery modes it implements
    CandidateKind candidates = CandidateKind::None;  // its advanced mode's candidate search
    std::string selectedStatus;          // status shown before its parse starts; may be empty
    bool restoresRecycleBin = false;     // its completion restores Recycle Bin names
    bool recycleBinUserFolders = false;  // the Recycle Bin keeps one folder per user (NTFS)
    bool expandingClearsList = false;    // expanding a folder empties the file list
    bool caseInsensitiveNames = false;   // names on the volume compare without letter case
    bool checksReachChildren = false;    // checking a folder checks the entries below it
    bool quietCleanSave = false;         // a file saved whole is told on the status line only
    bool refusalHidesRunControls = false;  // a parse refused at its first check hides the bar
    std::function<std::unique_ptr<VolumeParser>(const ParserSetup&)> create;

    bool offers(Mode mode) const;
};

// The parser for a file-system text (one of the names a parser takes, letter case
// ignored), or null.
const ParserInfo* findParser(const std::string& fileSystem);
// The parser registered for a kind, or null (Unnamed and Unknown have none).
const ParserInfo* findParser(FileSystemKind kind);
// The parser for a volume: by its kind when it has one, else by its file-system text.
const ParserInfo* parserFor(const volumes::VolumeRecord& volume);
// Every registered parser, in registration order.
const std::vector<ParserInfo>& registeredParsers();

struct ParserRegistration {
    explicit ParserRegistration(ParserInfo info);
};

}  // namespace quenlow::fs
