#pragma once
// Saving files of a parsed volume into a folder of the user's file system: a whole folder
// (its children go straight into the output folder, sub-folders as sub-folders, at any
// depth), the first level of the volume, or one file. The parser describes each file's data
// (openData); this class decides what is saved and under which name, and DataWriter writes
// it.
//
// Names from the disk are untrusted: each becomes one safe path component (OutputName.h),
// and folders are made and entered relative to the opened output folder, never through a
// symbolic link. Within one output folder every child gets a distinct name: live entries
// claim their own names first, in child-list order; a deleted entry whose name is taken is
// written as "name (deleted 1).ext", a second live one as "name (2).ext". A file that
// already exists on disk is never replaced: the new one takes the next distinct name, also
// when another save into the same folder takes the name while the file is written. A full
// output disk ends the save at the first file that does not fit. An
// existing folder of the same name is reused. Every renamed folder or file, every file that
// failed, and every file whose data could not all be read (with the byte ranges) is reported.
// Folder times are set once their contents are written.

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "disk/Feedback.h"
#include "disk/VolumeView.h"
#include "disk/WorkControl.h"
#include "filesystems/EntryIdentity.h"
#include "filesystems/VolumeParser.h"

namespace quenlow::platform {
class OutputFolder;
}

namespace quenlow::output {

struct SaveReport {
    enum class Outcome {
        Saved,               // the walk ran (it may have been stopped, see `stopped`)
        NoOutputFolder,      // "select output folder"
        NotQualifying,       // the selection is not a folder (or file) that can be saved
        Declined,            // the user answered no
        OutputFolderFailed,  // the output folder could not be opened or created
    };
    struct Renamed {
        std::string volumePath;  // '/'-separated path on the volume
        std::string savedPath;   // where it was written
    };
    struct Failure {
        std::string path;   // where it was to be written
        std::string error;
        bool folder = false;  // a folder that could not be made (its files fail too)
    };
    // A file written, as reports for other tools describe it (kept with keepRecords()).
    struct SavedFile {
        std::string volumePath;  // '/'-separated path on the volume
        std::string savedPath;   // where it was written
        uint64_t size = 0;
        bool deleted = false;
        fs::EntryTimes times;
        fs::EntryIdentity identity;
        std::string sha256;      // of the bytes written, holes as zeros
        // Where its bytes lie on the volume, in data order (holes left out); not known when
        // the data is not a plain copy of volume bytes (compressed).
        bool piecesKnown = false;
        std::vector<fs::DataStream::SourcePiece> pieces;
        int64_t volumeStart = 0;  // the volume's first byte in the source's address space
    };
    struct Damaged {
        std::string path;   // where it was written
        std::vector<disk::ByteRange> ranges;  // of its data, not read from the source
    };

    Outcome outcome = Outcome::NotQualifying;
    int64_t counted = 0;   // files found by the count
    int64_t handled = 0;   // files reached by the walk (the files counter)
    int64_t written = 0;   // files written
    int64_t skipped = 0;   // counted but never written ("$BadClus")
    int64_t foldersCreated = 0;
    uint64_t bytesWritten = 0;  // of the files written, holes included
    bool stopped = false;
    // The output's file system ran out of room: the save ended at the first file (or
    // folder) that did not fit, which is in `failures`; nothing partial was left.
    bool outputFull = false;
    std::string error;     // for OutputFolderFailed
    std::vector<Renamed> renamed;
    std::vector<Failure> failures;
    std::vector<Damaged> damaged;  // written, but with parts that could not be read
    std::vector<SavedFile> files;  // with keepRecords(): every file written, in walk order

    // Files that could not be saved (folders that failed are not counted here).
    int64_t failedFiles() const;
    bool ok() const { return outcome == Outcome::Saved && !stopped && !outputFull && failures.empty() && damaged.empty(); }
    // "the output disk is full: 12 of 40 file(s) saved (3.50 MB)" for a save that ran out of
    // room; empty otherwise.
    std::string outputFullText() const;
};

class FolderSaver {
public:
    // `control` is polled between files and while a file is written; a stop left from
    // earlier work is cleared when a save starts.
    // With `volumeBytes` given, a file whose size is beyond the volume and whose bytes are
    // not mostly holes is not written (its entry cannot be right: wrong array options or
    // damage give such sizes): it fails with the reason.
    FolderSaver(fs::VolumeParser& parser, Feedback& feedback, WorkControl& control, uint64_t volumeBytes = 0);

    // The folder `folder` (it must qualify as a folder to save): its children into
    // `outputFolder`, after asking whether to go on with the number of files found.
    SaveReport saveFolder(fs::EntryRef folder, const std::string& outputFolder);
    // The same for a list of entries taken as the children of one folder (the volume's
    // first level, for saving everything at once).
    SaveReport saveEntries(const std::vector<fs::EntryRef>& entries, const std::string& outputFolder);
    // One file into `outputFolder`, without a question.
    SaveReport saveFile(fs::EntryRef file, const std::string& outputFolder);

    // Keeps a SavedFile for every file written (hash and volume pieces included).
    void keepRecords(bool keep) { keepRecords_ = keep; }

    // The files below `folder` at any depth, as the save would reach them.
    int64_t countFiles(fs::EntryRef folder);
    int64_t countFiles(const std::vector<fs::EntryRef>& entries);

    // A folder's children in child-list order, each entry at most once, the walk bounded.
    std::vector<fs::EntryRef> children(fs::EntryRef folder) const { return childrenOf(parser_, folder); }
    static std::vector<fs::EntryRef> childrenOf(const fs::VolumeParser& parser, fs::EntryRef folder);

    // The output folder as it is used: white space removed at both ends. Empty (also when
    // the text was only white space) means no output folder was given.
    static std::string cleanOutputFolder(const std::string& text);

private:
    struct Walk;
    SaveReport saveList(const std::vector<fs::EntryRef>& entries, const std::string& outputFolder,
                        fs::EntryRef self);
    int64_t countList(const std::vector<fs::EntryRef>& entries, std::unordered_set<fs::EntryRef>& seen, int depth);
    void walkList(const std::vector<fs::EntryRef>& entries, platform::OutputFolder* folder,
                  const std::string& volumePath, const std::string& displayPath, Walk& walk, int depth);
    void saveOne(fs::EntryRef file, const std::string& name, platform::OutputFolder* folder,
                 const std::string& volumePath, const std::string& displayPath, Walk& walk,
                 const std::function<std::string()>& nextName);
    void writeOne(fs::EntryRef file, const std::string& name, platform::OutputFolder& folder,
                  const std::string& volumePath, const std::string& displayPath, Walk& walk,
                  const std::function<std::string()>& nextName);
    // The bytes of `stream` that are not sparse holes (damaged holes count), weighed only
    // when its size passes `limit`.
    static uint64_t storedBytes(const fs::DataStream& stream, uint64_t limit);
    void setFolderTimes(fs::EntryRef entry, const platform::OutputFolder& parent, const std::string& name);
    bool openOutput(const std::string& outputFolder, platform::OutputFolder& root, SaveReport& report);

    fs::VolumeParser& parser_;
    Feedback& feedback_;
    WorkControl& control_;
    uint64_t volumeBytes_ = 0;
    bool keepRecords_ = false;
};

}  // namespace quenlow::output
