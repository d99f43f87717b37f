/*
 * Implements the NTFS parser over an NtfsMftReader, an NtfsLinker and an NtfsTable that all share
 * `table_`. parse attaches the reader to the caller's control and feedback, locates the table by
 * mode, then enumerates and links every slot. The linker then arranges the entries into folders,
 * the first level is shown, and the reader's state becomes messages and a ParseOutcome. An
 * Advanced parse needs findCandidates and chooseCandidate first, because locate reads
 * `candidates_` and `choice_`. Afterwards the browse and save methods map an EntryRef (index + 1)
 * back to an entry and read its data through NtfsDataReader on demand.
 */
#include "filesystems/ntfs/ntfs.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "filesystems/EntryFormat.h"
#include "filesystems/ParserRegistry.h"
#include "filesystems/SyntheticEntries.h"
#include "filesystems/ntfs/NtfsDataReader.h"

namespace quenlow::fs {

ParserInfo ntfsParserInfo() {
    ParserInfo info;
    info.name = "NTFS";
    info.kind = FileSystemKind::Ntfs;
    info.typeNames = {"ntfs"};
    info.modes = {Mode::Standard, Mode::Advanced, Mode::Deep};
    info.selectedStatus = kNtfsSelectedText;
    info.restoresRecycleBin = true;
    info.recycleBinUserFolders = true;
    info.caseInsensitiveNames = true;
    info.candidates = CandidateKind::Ntfs;
    info.checksReachChildren = true;
    info.quietCleanSave = true;
    info.create = [](const ParserSetup& setup) { return std::make_unique<ntfs>(setup); };
    return info;
}

ntfs::ntfs(const ParserSetup& setup)
    : setup_(setup), linker_(table_), mft_(setup.view, volumes::recordSizeBytes(setup.volume), table_, linker_) {}

ntfs::~ntfs() = default;

// The order matters: each step fills what the next one reads. Locating gives the runs, enumerating
// fills the slots, linking adds the further names, and only then can the linker arrange the whole
// table.
ParseOutcome ntfs::parse(WorkControl& control, Feedback& feedback, Mode mode) {
    mft_.attach(control, feedback);
    rootItem_ = insertRootItem(setup_);
    const bool deep = mode == Mode::Deep;
    bool found = locate(mode, feedback);
    // This runs in every mode, deep included; the reader's own state decides what the walk does
    // after collectRecords or selectCandidate.
    mft_.enumerateMft();
    mft_.linkEntries();
    const int64_t records = static_cast<int64_t>(table_.entries.size()) - (deep ? 1 : 0);
    arrangement_ = linker_.arrange(entryTable_, kOrphanFolderName, deep);
    arrangeFirstLevel(deep);
    if (mft_.usedBackupBoot()) feedback.message(kBackupBootText);
    if (mft_.usedMirror()) feedback.message("the record of $MFT is damaged: the table was read through $MFTMirr");
    if (mft_.mftLocated() && arrangement_.rootIndex < 0 && !firstLevel().empty())
        feedback.message("the root folder's record is damaged: what it held is below ORPHAN_ENTRY");
    if (deep && mft_.deepLimitReached()) {
        char text[200];
        std::snprintf(text, sizeof text, "the deep scan stopped after %lld records: the rest of the volume was not scanned",
                      static_cast<long long>(records));
        feedback.message(text);
    }
    // Status texts from later reads through `mft_` (dataSize, openData) go to silent feedback
    // rather than to this parse's feedback.
    mft_.attach(control, silentFeedback());
    ParseOutcome outcome;
    outcome.health.unreadable = mft_.unreadable();
    outcome.health.consistency = mft_.consistency();
    // The clamp keeps an empty deep table from reporting a huge count: 0 entries minus 1 gives -1,
    // which becomes 0.
    outcome.health.consistency.entries = static_cast<uint64_t>(std::max<int64_t>(records, 0));
    if (deep) {
        if (firstChild(refOf(arrangement_.orphanIndex)) == kNoEntry)
            outcome.status = Status::failure("no MFT record with a name was found on the volume");
    } else if (mode == Mode::Advanced) {
        if (!found) outcome.status = Status::failure(choice_ ? "the chosen $MFT record gives no data runs"
                                                              : "no $MFT candidate was chosen");
    } else if (!mft_.mftLocated()) {
        outcome.status = Status::failure(
            mft_.bootIsNtfs()    ? "the Master File Table could not be read"
            : mft_.bootUnsound() ? "the boot sector's parameters are not sound, it has no backup, and no Master File "
                                   "Table was found"
                                 : "the volume holds no NTFS boot sector and no Master File Table was found");
    } else if (!control.stopRequested() && (firstLevel().empty() || !anyNamed())) {
        // A table located but giving no entry is a failure, never an empty volume.
        outcome.status = Status::failure("no record of the Master File Table could be read");
    }
    return outcome;
}

bool ntfs::anyNamed() const {
    // The pointer difference gives the entry's index, so the synthetic orphan folder, which has a
    // name but no record, does not count.
    for (const NtfsEntry& e : table_.entries)
        if (e.hasName && static_cast<int64_t>(&e - table_.entries.data()) != arrangement_.orphanIndex) return true;
    return false;
}

// Returns whether a table to walk was found. Deep mode always returns true, and success there is
// judged later by whether the orphan folder got children.
bool ntfs::locate(Mode mode, Feedback& feedback) {
    switch (mode) {
        case Mode::Advanced:
            // The boot sector was read by the search; the table is walked from the choice.
            if (!choice_ || choice_->entry >= candidates_.size()) return false;
            return mft_.selectCandidate(candidates_[choice_->entry], choice_->sectorsPerCluster);
        case Mode::Deep:
            (void)mft_.readBootSector();
            feedback.status(kDeepScanText);
            mft_.collectRecords();
            return true;
        case Mode::Standard: break;
    }
    (void)mft_.readBootSector();
    feedback.status(kMftParsingText);
    return mft_.locateMft();
}

// A `maximum` below 1 asks for 3 candidates. bootClusterBytes is 0 when sector 0 is not NTFS, so
// bootSectorsPerCluster is 0 then.
Result<CandidateSearch> ntfs::findCandidates(WorkControl& control, Feedback& feedback, int64_t maximum) {
    mft_.attach(control, feedback);
    (void)mft_.readBootSector();
    CandidateSearch search;
    search.bootValid = mft_.bootIsNtfs();
    search.bootSectorsPerCluster = mft_.bootClusterBytes() / 512;
    candidates_ = mft_.searchMft(maximum < 1 ? 3 : maximum);
    search.entries = candidates_;
    mft_.attach(control, silentFeedback());
    return search;
}

bool ntfs::chooseCandidate(const CandidateChoice& choice, std::string& error) {
    const int64_t spc = choice.sectorsPerCluster;
    if (choice.entry >= candidates_.size()) {
        error = candidates_.empty() ? "the search found no $MFT record"
                                    : "there is no candidate " + std::to_string(choice.entry) + " (the search found " +
                                          std::to_string(candidates_.size()) + ")";
        return false;
    }
    // The bit test accepts 0, which the reader takes as the boot sector's cluster size. For
    // example, 8 & 7 is 0 and passes, while 6 & 5 is 4 and is rejected.
    if (spc < 0 || spc > 4096 || (spc & (spc - 1)) != 0) {
        error = "sectors per cluster must be a power of two from 1 to 4096 (not " + std::to_string(spc) + ")";
        return false;
    }
    if (choice.heap) {
        error = "heap candidates are chosen on exFAT volumes only";
        return false;
    }
    // Only a choice that passes every check is kept; a rejected one leaves any earlier choice in
    // place.
    choice_ = choice;
    return true;
}

void ntfs::arrangeFirstLevel(bool deep) {
    const int64_t n = table_.size();
    const int64_t root = arrangement_.rootIndex, orphan = arrangement_.orphanIndex;
    const RowIndex orphanRow = orphan >= 0 && orphan < n ? static_cast<RowIndex>(orphan) : kNoRow;
    // A table without a root (its record damaged) still shows what it holds: the root's
    // children are orphans then, like those of any other damaged folder.
    if ((root < 0 || root >= n) &&
        (!(mft_.mftLocated() || deep) || orphanRow == kNoRow || firstChild(refOf(orphan)) == kNoEntry)) {
        entryTable_.showRows({});
        return;
    }
    // Standard and Advanced modes show the root's children with the orphan row beside them. Deep
    // mode, or a table without a root, shows the orphan row alone.
    if (!deep && root >= 0 && root < n)
        entryTable_.showChildrenOf(static_cast<RowIndex>(root), orphanRow);
    else
        entryTable_.showRows({orphanRow});
    fillFirstLevel(setup_.tree, rootItem_, firstLevel());
}

// ---------------------------------------------------------------------------------------
// Entries as the browse and save steps see them

int64_t ntfs::indexOf(EntryRef ref) const {
    // References run from 1 to size(), so `ref == size()` is still valid: it is the last index,
    // size() - 1. Reference 0 is kNoEntry.
    if (ref == kNoEntry || ref > table_.entries.size()) return -1;
    return static_cast<int64_t>(ref - 1);
}

int64_t ntfs::recordIndex(int64_t index) const {
    // linkOf 0, or a slot outside the table, means the entry reads its own record.
    const uint32_t slot = table_.at(index).linkOf;
    return slot != 0 && slot < table_.size() ? slot : index;
}

const NtfsEntry* ntfs::entry(EntryRef ref) const {
    int64_t i = indexOf(ref);
    return i < 0 ? nullptr : &table_.at(i);
}

bool ntfs::qualifiesAsSaveFolder(EntryRef ref) const {
    const NtfsEntry* e = entry(ref);
    // The index must be above 0, inside the table and fit in 32 bits before the entry counts as a
    // folder to save into.
    return e != nullptr && e->signature == kFileSignature && e->isFolder() && e->selfIndex > 0 &&
           e->selfIndex < table_.size() && (e->selfIndex >> 32) == 0;
}

bool ntfs::skipWhenSaving(EntryRef ref) const {
    const EntryRow* r = entryTable_.row(ref);
    return r != nullptr && r->name == "$BadClus";
}

EntryTexts ntfs::entryTexts(EntryRef ref) {
    EntryTexts texts;
    int64_t i = indexOf(ref);
    // The orphan folder and unknown references get empty texts.
    if (i < 0 || i == arrangement_.orphanIndex) return texts;  // the orphan folder has no record
    const NtfsEntry& e = table_.at(i);
    if (e.hasTimes) {
        texts.created = dateTextFromFileTime(e.created);
        texts.accessed = dateTextFromFileTime(e.accessed);
        texts.modified = dateTextFromFileTime(e.modified);
    }
    if (e.hasAttributes) {
        static const struct {
            uint32_t bit;
            const char* marker;
        } kMarkers[] = {{0x1, "-R"}, {0x2, "-H"}, {0x200, "-S"}, {0x20, "-A"}, {0x800, "-C"}, {0x4000, "-E"}};
        for (const auto& m : kMarkers)
            if (e.fileAttributes & m.bit) texts.attributes += m.marker;
    }
    return texts;
}

EntryTimes ntfs::times(EntryRef ref) {
    EntryTimes t;
    int64_t i = indexOf(ref);
    if (i < 0 || i == arrangement_.orphanIndex || !table_.at(i).hasTimes) return t;
    const NtfsEntry& e = table_.at(i);
    t.created = platform::unixFromFileTime(e.created);
    t.accessed = platform::unixFromFileTime(e.accessed);
    t.modified = platform::unixFromFileTime(e.modified);
    // The times are FILETIME values in 100-nanosecond ticks, hence seven fraction digits.
    t.fractionDigits = 7;
    return t;
}

// Returns -1 for an unknown reference or a failed read and 0 for the orphan folder. A size kept at
// enumeration is used as is; otherwise the record is loaded now, and a resident stream's size is
// the number of bytes it holds.
int64_t ntfs::dataSize(EntryRef ref) {
    int64_t i = indexOf(ref);
    if (i < 0) return -1;
    if (i == arrangement_.orphanIndex) return 0;
    const NtfsEntry& e = table_.at(i);
    if (e.sizeKnown) return e.dataSize;
    try {
        NtfsRecord record;
        NtfsDataLayout layout;
        NtfsDataReader(mft_, table_).load(recordIndex(i), record, layout);
        if (!layout.hasData) return 0;
        if (layout.residency == NtfsResidency::Resident) return static_cast<int64_t>(layout.resident.size());
        return layout.dataSize;
    } catch (const std::exception&) {
        return -1;
    }
}

void ntfs::reportSaveFailure(const std::string& reason, Feedback& feedback) {
    char text[1024];
    // snprintf truncates a reason that does not fit the 1024-byte buffer.
    std::snprintf(text, sizeof text, "Exception :  %s   ", reason.c_str());
    feedback.message(text);
}

Result<EntryData> ntfs::openData(EntryRef ref, Feedback& feedback) {
    int64_t i = indexOf(ref);
    if (i < 0) return Status::failure("not an entry of this volume");
    const NtfsEntry& e = table_.at(i);
    if (!e.hasName) return Status::failure("the entry has no name");
    try {
        EntryData data;
        NtfsRecord record;
        NtfsDataLayout layout;
        NtfsDataReader reader(mft_, table_);
        bool synthetic = i == arrangement_.orphanIndex;
        // The orphan folder is never loaded; it is saved as an empty stream with no times.
        bool valid = !synthetic && reader.load(recordIndex(i), record, layout);
        if (!valid && !synthetic) {
            feedback.message("not a valid entry...");
            return Status::failure("not a valid entry...");
        }
        // Data gathered from extension records is saved even for a folder.
        bool withData = valid && layout.hasData &&
                        ((layout.fromExtensions && layout.residency == NtfsResidency::NonResident) || !e.isFolder());
        // The folder message is sent even when the folder's extension data is saved.
        if (e.isFolder()) {
            char text[1024];
            std::snprintf(text, sizeof text, "This is  %s directory .Please specify file names ", nameAt(i).c_str());
            feedback.message(text);
        }
        data.stream = withData ? reader.stream(layout) : std::make_unique<MemoryStream>(std::vector<uint8_t>{});
        data.size = data.stream->size();
        uint64_t created = 0, modified = 0, accessed = 0;
        // Times are set only when the record's standard times could be read; otherwise they stay
        // at their defaults.
        if (valid && record.standardTimes(created, modified, accessed)) {
            data.times.created = platform::unixFromFileTime(created);
            data.times.accessed = platform::unixFromFileTime(accessed);
            data.times.modified = platform::unixFromFileTime(modified);
            data.times.fractionDigits = 7;
        }
        return data;
    } catch (const std::exception& ex) {
        reportSaveFailure(ex.what(), feedback);
        return Status::failure(ex.what());
    }
}

}  // namespace quenlow::fs
