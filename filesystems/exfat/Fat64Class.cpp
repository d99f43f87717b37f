/*
 * Reads an exFAT volume into the entry table and the tree in one of two ways. A standard parse
 * takes the geometry from the boot sector and lets ExFatWalker fill records_ from the root down.
 * fillTree then moves the records' names into table rows, and weigh counts suspect entries.
 * Advanced use needs findCandidates, then chooseCandidate, then parse with Mode::Advanced: search_
 * keeps the FAT and heap starts, chosen_ fixes one of each and a cluster size, and parseAdvanced
 * builds a geometry from them and assembles records from a scan for entry sets. The browse and
 * save methods map a reference to records_[ref - 1] and decode its times, attributes and data.
 */
#include "filesystems/exfat/Fat64Class.h"

#include <cstring>

#include <algorithm>
#include <cstdio>

#include "disk/RecoveryContext.h"
#include "filesystems/EntryFormat.h"
#include "filesystems/ParserRegistry.h"
#include "filesystems/exfat/ExFatAdvanced.h"
#include "filesystems/exfat/ExFatDataStream.h"
#include "filesystems/exfat/ExFatWalker.h"

namespace quenlow::fs {

namespace {

// A timestamp as stored: year - 1980 in bits 25-31, month 21-24, day 16-20, hour 11-15,
// minute 5-10, two-second count 0-4. No time-zone shift.
platform::CalendarTime calendarOf(uint32_t stamp) {
    platform::CalendarTime t;
    // The year field has seven bits, so years run from 1980 to 2107 and need no check; the other
    // fields are range-checked only by unixOf.
    t.year = 1980 + static_cast<int>(stamp >> 25);
    t.month = static_cast<int>((stamp >> 21) & 0x0F);
    t.day = static_cast<int>((stamp >> 16) & 0x1F);
    t.hour = static_cast<int>((stamp >> 11) & 0x1F);
    t.minute = static_cast<int>((stamp >> 5) & 0x3F);
    // The low five bits count two-second steps: a count of 29 gives second 58.
    t.second = 2 * static_cast<int>(stamp & 0x1F);
    return t;
}

// The stored fields taken as UTC, with the hundredths of a second where the set has them;
// nothing for fields no clock gives.
std::optional<platform::UnixTime> unixOf(uint32_t stamp, int hundredths) {
    platform::CalendarTime t = calendarOf(stamp);
    // Only the ranges are checked, so day 31 passes in any month; a zeroed stamp decodes to month
    // 0 and day 0 and so gives no time.
    if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour > 23 || t.minute > 59 || t.second > 59)
        return std::nullopt;
    platform::UnixTime u;
    u.seconds = platform::daysFromCivil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
    // Hundredths from 1 to 199 may add one whole second: 150 adds 1 s and 500,000,000 ns, while 0,
    // negative and larger values add nothing.
    if (hundredths > 0 && hundredths < 200) {
        u.seconds += hundredths / 100;
        u.nanoseconds = static_cast<int64_t>(hundredths % 100) * 10'000'000;
    }
    return u;
}

}  // namespace

ParserInfo fat64ParserInfo() {
    ParserInfo info;
    info.name = "exFAT";
    info.kind = FileSystemKind::ExFat;
    info.typeNames = {"fat64", "exFat"};
    info.modes = {Mode::Standard, Mode::Advanced};
    info.restoresRecycleBin = true;
    info.expandingClearsList = true;
    info.caseInsensitiveNames = true;
    info.candidates = CandidateKind::ExFat;
    // Each setup gets its own parser object, which keeps its own copy of the setup.
    info.create = [](const ParserSetup& setup) { return std::make_unique<Fat64Class>(setup); };
    return info;
}

Fat64Class::Fat64Class(const ParserSetup& setup) : setup_(setup) {}

Fat64Class::~Fat64Class() = default;

bool Fat64Class::driveFormatted() const { return setup_.context != nullptr && setup_.context->driveFormatted; }

int64_t Fat64Class::volumeBytes() const {
    int64_t bytes = volumes::recordSizeBytes(setup_.volume);
    // The record's size comes first; the boot sector's size is used only when the record gives
    // none and the last candidate search found the boot sector sound.
    if (bytes <= 0 && search_ && search_->bootValid) bytes = geometry_.volumeBytes;
    // Nothing past the end of the source can be found: a size from a damaged boot sector
    // does not make the scans read zeros for ever.
    const int64_t source = setup_.view.sourceLength();
    // A size of 0 or less, or one beyond a known source length, becomes the source length; a
    // negative source length means the end is unknown and sets no bound.
    if (bytes <= 0 || (source >= 0 && bytes > source)) bytes = source;
    return bytes;
}

Result<CandidateSearch> Fat64Class::findCandidates(WorkControl& control, Feedback& feedback, int64_t maximum) {
    CandidateSearch search;
    ExFatGeometry::Verdict verdict = geometry_.read(setup_.view, volumes::recordSizeBytes(setup_.volume));
    if (verdict == ExFatGeometry::Verdict::Unreadable) feedback.message(kCantReadText);
    search.bootValid = verdict == ExFatGeometry::Verdict::Ok;
    // With 4096-byte clusters the boot sector suggests 8 sectors of 512 bytes.
    if (search.bootValid) search.bootSectorsPerCluster = geometry_.clusterBytes / 512;
    // Stored before the scan because volumeBytes reads bootValid from search_; it is stored again
    // once the lists are filled.
    search_ = search;
    const int64_t end = volumeBytes();
    if (end <= 0) return Status::failure("the volume's size is not known: give its end");
    // A maximum below 1 means three, and any maximum is capped at kMaxCandidates.
    if (maximum < 1) maximum = 3;
    ExFatSignatures found = findExFatSignatures(setup_.view, end, static_cast<size_t>(std::min(maximum, kMaxCandidates)),
                                                control, feedback);
    search.entries = std::move(found.fats);
    search.heaps = std::move(found.heaps);
    // A sound boot sector says where the heap starts; without any heap found it is the
    // only candidate.
    if (search.bootValid) {
        if (search.heaps.empty())
            search.heaps.push_back(geometry_.dataStart);
        else
            search.heaps.front() = geometry_.dataStart;
    } else {
        // Without it, a root folder whose up-case table lies where a heap start and cluster
        // size put it gives both: the heap first, so that it pairs with the first FAT.
        for (const auto& [position, anchor] : found.roots) {
            // Only the first root for which heapFromRoot gives a guess is used; the guessed heap
            // is taken out of the list wherever it was and put at its front, so it appears once.
            const auto guess = heapFromRoot(setup_.view, end, position, anchor);
            if (!guess) continue;
            std::erase(search.heaps, guess->heap);
            search.heaps.insert(search.heaps.begin(), guess->heap);
            search.foundSectorsPerCluster = guess->clusterBytes / 512;
            break;
        }
    }
    // A new search drops any earlier choice, so parse with Mode::Advanced fails until
    // chooseCandidate runs again.
    search_ = search;
    chosen_.reset();
    return search;
}

bool Fat64Class::chooseCandidate(const CandidateChoice& choice, std::string& error) {
    // Any refusal below leaves no choice in place.
    chosen_.reset();
    if (!search_) {
        error = "no candidate search has run on this volume";
        return false;
    }
    if (choice.entry >= search_->entries.size()) {
        error = search_->entries.empty() ? std::string("the search found no FAT")
                                         : "there is no FAT candidate " + std::to_string(choice.entry) + " (0 to " +
                                               std::to_string(search_->entries.size() - 1) + ")";
        return false;
    }
    // Without a heap index, the heap with the FAT's index is taken: FAT 2 pairs with heap 2.
    const size_t heap = choice.heap.value_or(choice.entry);
    if (heap >= search_->heaps.size()) {
        error = search_->heaps.empty() ? std::string("the search found no cluster heap start")
                                       : "there is no heap candidate " + std::to_string(heap) + " (0 to " +
                                             std::to_string(search_->heaps.size() - 1) + ")";
        return false;
    }
    int64_t sectors = choice.sectorsPerCluster != 0 ? choice.sectorsPerCluster : search_->bootSectorsPerCluster;
    // The shift is the power of two that gives the sector count: 8 gives 3 and 65536 gives 16,
    // while 0 or 12 match no shift and are refused.
    int shift = 0;
    while (shift <= 16 && (int64_t{1} << shift) != sectors) ++shift;
    if (shift > 16) {
        error = "sectors per cluster must be a power of two from 1 to 65536 (not " + std::to_string(sectors) + ")";
        return false;
    }
    chosen_ = Chosen{search_->entries[choice.entry], search_->heaps[heap], shift};
    return true;
}

ParseOutcome Fat64Class::parseAdvanced(WorkControl& control, Feedback& feedback) {
    if (!chosen_) {
        feedback.message("no FAT and heap candidates were chosen");
        return {Status::failure("advanced mode needs a chosen candidate"), false};
    }
    const int64_t end = volumeBytes();
    // The geometry comes from the choice alone, with 512-byte sectors; nothing read from the boot
    // sector is kept.
    geometry_ = ExFatGeometry();
    geometry_.bytesPerSector = 512;
    geometry_.sectorsPerCluster = int64_t{1} << chosen_->sectorsPerClusterShift;
    geometry_.clusterBytes = 512 * geometry_.sectorsPerCluster;
    geometry_.fatStart = chosen_->fat;
    geometry_.dataStart = chosen_->heap;
    geometry_.volumeBytes = end;
    // The cluster count is the volume's bytes over the cluster size, capped at 0xFFFFFFF7: 1 GiB
    // with 32 KiB clusters gives 32768.
    geometry_.maxCluster = std::min<uint64_t>(static_cast<uint64_t>(std::max<int64_t>(end, 0) / geometry_.clusterBytes),
                                              0xFFFFFFF7);
    fat_ = std::make_unique<ExFatFat>(setup_.view, geometry_, driveFormatted());
    fat_->readEachSector = readFatEachSector;
    ParseOutcome outcome;
    // Unreadable FAT sectors are counted into this outcome's health while the scan and the
    // assembly run; the pointer is cleared before the outcome is returned, so fat_ holds no
    // pointer into it.
    fat_->account = &outcome.health.unreadable;
    ExFatFoundSets found = scanForEntrySets(setup_.view, end, control, feedback);
    if (found.stopped) control.clearStop();  // what the scan found is still assembled
    feedback.status(kExfatAdvancedTreeText);
    if (geometry_.fatStart > 0 && geometry_.dataStart > 0) {
        assembleFoundSets(found, setup_.view, geometry_, *fat_, records_, control, feedback);
        fillTree(feedback);
    } else {
        feedback.message("the chosen FAT or cluster heap lies at offset 0: no entries are assembled");
    }
    fat_->account = nullptr;
    return outcome;
}

ParseOutcome Fat64Class::parse(WorkControl& control, Feedback& feedback, Mode mode) {
    // Each parse starts from empty records and an empty table, with a fresh root item in the tree,
    // in either mode.
    records_.clear();
    entryTable_.clear();
    rootItem_ = insertRootItem(setup_);
    if (mode == Mode::Advanced) return parseAdvanced(control, feedback);
    ExFatGeometry::Verdict verdict = geometry_.read(setup_.view, volumes::recordSizeBytes(setup_.volume));
    if (verdict != ExFatGeometry::Verdict::Ok) {
        if (verdict == ExFatGeometry::Verdict::Unreadable) feedback.message(kCantReadText);
        feedback.message(kNotExfatText);
        return {Status::failure(kNotExfatText), false};
    }
    if (geometry_.fromBackup) feedback.message(kBackupBootText);
    fat_ = std::make_unique<ExFatFat>(setup_.view, geometry_, driveFormatted());
    fat_->readEachSector = readFatEachSector;
    // A root cluster the geometry rejects stops the parse before any folder is read.
    if (!geometry_.validCluster(geometry_.rootCluster)) {
        feedback.message(kExfatErrorText);
        return {Status::failure("the root folder's cluster lies outside the volume"), true};
    }
    feedback.status(kExfatProcessingText);
    feedback.status(kExfatFindingText);
    VolumeHealth health;
    // Both the FAT and the walker count unreadable areas into this local health, and the FAT's
    // pointer to it is cleared as soon as the walk ends.
    fat_->account = &health.unreadable;
    ExFatWalker walker(setup_.view, geometry_, *fat_, records_);
    walker.reportTo(&health.unreadable);
    walker.walk(control, feedback);
    fat_->account = nullptr;
    feedback.status(kExfatTreeText);
    // fillTree must come before weigh, which reads the names from the table rows once they have
    // moved out of the records.
    fillTree(feedback);
    feedback.message(kExfatDoneText);
    weigh(health.consistency);
    ParseOutcome outcome;
    outcome.health = health;
    return outcome;
}

void Fat64Class::weigh(VolumeConsistency& c) const {
    // Names hold no control character and none of " * / : < > ? \ |; a file's lengths fit
    // the volume and its valid length is within its length.
    for (size_t i = 1; i < records_.size(); ++i) {
        const ExFatDirRecord& r = records_[i];
        if (r.deleted()) continue;
        ++c.entries;
        ++c.records;
        const std::string& name = entryTable_[static_cast<RowIndex>(i)].name;
        // An empty name counts as bad, as does any byte below 0x20; a name with both a tab and a
        // colon is counted once.
        const bool badName = name.empty() || std::any_of(name.begin(), name.end(), [](char ch) {
            const auto b = static_cast<unsigned char>(ch);
            return b < 0x20 || std::strchr("\"*/:<>?\\|", b) != nullptr;
        });
        if (badName) ++c.badNames;
        // Folders are left out of the size test, and a volume size of 0 or less turns the test
        // off.
        if (!r.isFolder() && geometry_.volumeBytes > 0 && r.dataLength > static_cast<uint64_t>(geometry_.volumeBytes))
            ++c.oversized;
        if (r.validDataLength > r.dataLength) ++c.failedRecords;
    }
}

void Fat64Class::fillTree(Feedback& feedback) {
    entryTable_.clear();
    for (uint32_t i = 0; i < records_.size(); ++i) {
        ExFatDirRecord& r = records_[i];
        EntryRow row;
        // The name moves into the row, so from here on the rows are the only place that holds the
        // names.
        row.name = std::move(r.name);
        // Record 0 is the root and has no parent row; every other record's parentRef names its
        // parent row.
        row.parent = i == 0 ? kNoRow : r.parentRef;
        row.kind = r.isFolder() ? EntryKind::Folder : EntryKind::File;
        row.deleted = r.deleted();
        // The listed size is the valid data length, capped at INT64_MAX so that it fits a signed
        // size.
        row.size = std::min<uint64_t>(r.validDataLength, INT64_MAX);
        entryTable_.add(std::move(row));
    }
    // Parents come before their children in the table, so no record can become its own
    // ancestor.
    SiblingOrder order;
    order.parentsFirst = true;
    entryTable_.link(order);
    entryTable_.showChildrenOf(0);
    const std::vector<EntryRef>& first = entryTable_.firstLevel();
    for (size_t k = 0; k < first.size(); ++k) {
        // c is the record index of the k-th first-level entry; a status line appears for each
        // index that is a multiple of 4096 and for the last entry.
        const auto c = static_cast<uint32_t>(first[k] - 1);
        if (c % 4096 == 0 || k + 1 == first.size()) {
            char text[64];
            std::snprintf(text, sizeof text, "filling entry =%u in tree ", c);
            feedback.status(text);
        }
    }
    fillFirstLevel(setup_.tree, rootItem_, entryTable_.firstLevel());
}

// ---------------------------------------------------------------------------------------
// Records as the browse and save steps see them

const ExFatDirRecord* Fat64Class::record(EntryRef ref) const {
    // References count from 1: reference 1 is records_[0], and any reference above the record
    // count gives null.
    if (ref == kNoEntry || ref > records_.size()) return nullptr;
    return &records_[ref - 1];
}

bool Fat64Class::qualifiesAsSaveFolder(EntryRef ref) const {
    const ExFatDirRecord* r = record(ref);
    // Neither the root record nor a folder without children is offered as a save folder.
    return r != nullptr && ref != refOf(0) && r->isFolder() && hasChildren(ref);
}

EntryTexts Fat64Class::entryTexts(EntryRef ref) {
    EntryTexts texts;
    const ExFatDirRecord* r = record(ref);
    if (r == nullptr) return texts;
    // The dates are shown as decoded, without the range checks that times applies.
    texts.created = dateText(calendarOf(r->createTimestamp));
    texts.accessed = dateText(calendarOf(r->accessTimestamp));
    texts.modified = dateText(calendarOf(r->modifyTimestamp));
    static const struct {
        uint16_t bit;
        const char* marker;
    } kMarkers[] = {{0x01, "-R"}, {0x02, "-H"}, {0x04, "-S"}, {0x20, "-A"}};
    // Markers follow the table's order, so attributes 0x21 give "-R-A"; any bit not in the table
    // adds nothing.
    for (const auto& m : kMarkers)
        if (r->attributes & m.bit) texts.attributes += m.marker;
    return texts;
}

EntryTimes Fat64Class::times(EntryRef ref) {
    EntryTimes t;
    const ExFatDirRecord* r = record(ref);
    if (r == nullptr) return t;
    t.created = unixOf(r->createTimestamp, r->create10ms);
    t.modified = unixOf(r->modifyTimestamp, r->modify10ms);
    // The access stamp is given no hundredths here.
    t.accessed = unixOf(r->accessTimestamp, 0);
    // Two fraction digits match the hundredths precision of the stamps.
    t.fractionDigits = 2;
    return t;
}

Result<EntryData> Fat64Class::openData(EntryRef ref, Feedback&) {
    const ExFatDirRecord* r = record(ref);
    // Only a parse creates fat_, so no data can be read before one has run.
    if (r == nullptr || fat_ == nullptr) return Status::failure("not an entry of this volume");
    EntryData data;
    data.times = times(ref);
    if (r->isFolder())
        data.stream = std::make_unique<MemoryStream>(std::vector<uint8_t>{});
    else
        data.stream = ExFatDataStream::open(setup_.view, geometry_, *fat_, *r, driveFormatted());
    // The entry's size is whatever the stream reports, not the record's stored length.
    data.size = data.stream->size();
    return data;
}

}  // namespace quenlow::fs
