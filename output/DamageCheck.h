#pragma once
// What a save would report it could not read, learnt without writing anything: the files
// below a folder (or a list of entries, or one file), walked as a save walks them, each with
// the byte ranges of its data that can be neither read nor rebuilt (and the parts its file
// system cannot place, which a save reports the same way).
//
// The data of many files is checked together: the volume bytes their streams are copies of
// are read once each, in volume order and in large requests, so shared clusters and hard
// links cost nothing more and a disk is read front to back. Data that is not a plain copy
// of volume bytes (compressed) is read through its stream.

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "disk/Feedback.h"
#include "disk/VolumeView.h"
#include "disk/WorkControl.h"
#include "filesystems/VolumeParser.h"

namespace quenlow::output {

struct DamagedFile {
    std::string path;                     // '/'-separated, as the check was asked for
    fs::EntryRef entry = fs::kNoEntry;
    std::vector<disk::ByteRange> ranges;  // of its data, sorted and joined
    std::string error;                    // its data could not be opened at all (then the
                                          // ranges are the whole size, when it is known)
};

struct DamageReport {
    int64_t counted = 0;  // files found
    int64_t checked = 0;  // files whose data was checked to the end
    int64_t damaged = 0;  // of those, files with damaged ranges or whose data cannot be opened
    int64_t skipped = 0;  // counted but never saved, so not checked ("$BadClus")
    bool stopped = false;
};

class DamageCheck {
public:
    using OnDamaged = std::function<void(const DamagedFile&)>;

    // `control` is polled between requests; a stop left from earlier work is cleared when a
    // check starts. Progress counts files.
    DamageCheck(fs::VolumeParser& parser, Feedback& feedback, WorkControl& control);

    // The files below `folder`; their paths start with `base` (empty: from the folder).
    DamageReport checkFolder(fs::EntryRef folder, const std::string& base, const OnDamaged& onDamaged);
    // The files of a list of entries taken as one folder's children (the volume's first level).
    DamageReport checkEntries(const std::vector<fs::EntryRef>& entries, const std::string& base,
                              const OnDamaged& onDamaged);
    // One file, named `path`.
    DamageReport checkFile(fs::EntryRef file, const std::string& path, const OnDamaged& onDamaged);

private:
    struct File;
    struct Run;
    DamageReport run(const std::vector<fs::EntryRef>& entries, const std::string& base, fs::EntryRef self,
                     const OnDamaged& onDamaged);
    void walk(const std::vector<fs::EntryRef>& entries, const std::string& base, Run& run, int depth);
    void add(fs::EntryRef file, const std::string& path, Run& run);
    // Checks the files gathered so far and reports the damaged ones in their walk order.
    void flush(Run& run);
    // Reads every volume byte the batch's plain pieces come from, once; returns the volume
    // ranges that failed. False when stopped.
    bool readSources(Run& run, std::vector<disk::ByteRange>& failed);

    fs::VolumeParser& parser_;
    Feedback& feedback_;
    WorkControl& control_;
};

}  // namespace quenlow::output
