/*
 * Recovers a FAT volume whose boot sector cannot be relied on. findCandidates scans the source a
 * sector at a time for the two reserved entries that open a FAT and keeps their offsets up to a
 * maximum. chooseCandidate then takes one candidate and a sectors-per-cluster count from the
 * caller, and parseAdvanced refuses to run without both. parseAdvanced resets the parse state,
 * sizes the volume, runs an entry scan, derives the FAT, root and data regions in placeRegions,
 * and builds the tree in assemble. assemble walks the root first and then each scanned entry not
 * yet listed, sharing usedSlots_ so that no slot is listed twice.
 */
#include <algorithm>
#include <cstdio>

#include "filesystems/ChunkedScan.h"
#include "filesystems/SyntheticEntries.h"
#include "filesystems/fat/FatEntryScan.h"
#include "filesystems/fat/FatVolumeParser.h"
#include "filesystems/fat/FatWalkFrame.h"
#include "platform/ByteReader.h"

namespace quenlow::fs {

// Advanced mode: the FAT found by a search, the cluster size the user gives, and the
// directory entries found anywhere on the volume

bool FatVolumeParser::fatSignatureAt(const uint8_t* p) const {
    // Eight bytes hold the first two entries of a FAT32 table and four bytes more than FAT16
    // needs; the caller only passes offsets with at least eight bytes left in the piece.
    const platform::ByteReader r(p, 8);
    // Entry 0 holds the media byte 0xF8; entry 1 is all ones but for the top bits (reserved
    // on FAT32) and the two state bits below them (clean shut-down, no disk error), which
    // systems clear while a volume is in use.
    if (variant_.entryBytes == 4) return (r.le32(0) & 0x0FFFFFFF) == 0x0FFFFFF8 && (r.le32(4) & 0x03FFFFFF) == 0x03FFFFFF;
    // On FAT16 the mask 0x3FFF drops the top two bits of entry 1, which are the bits a system
    // clears while the volume is in use.
    return r.le16(0) == 0xFFF8 && (r.le16(2) & 0x3FFF) == 0x3FFF;
}

// A maximum below 1 is taken as 3, and the search ends as soon as that many candidates are found,
// kept in the order the scan meets them.
Result<CandidateSearch> FatVolumeParser::findCandidates(WorkControl& control, Feedback& feedback, int64_t maximum) {
    if (maximum < 1) maximum = 3;
    CandidateSearch search;
    bool fromBackup = false;
    // The boot sector is read here too, so the caller can be offered its cluster size, and
    // parseAdvanced can reuse bootGeometry_ later.
    bootValid_ = readBootSector(bootGeometry_, fromBackup);
    search.bootValid = bootValid_;
    // The hint is filled only when the cluster size is a whole number of 512-byte sectors; for
    // example, 4096 bytes gives 8.
    if (bootValid_ && bootGeometry_.clusterBytes % 512 == 0)
        search.bootSectorsPerCluster = static_cast<int64_t>(bootGeometry_.clusterBytes / 512);

    // The size searched is the volume record's size, else the boot sector's total, then cut to the
    // source length; a zero source length leaves it uncut.
    const uint64_t total = [&] {
        uint64_t bytes = static_cast<uint64_t>(volumes::recordSizeBytes(setup_.volume));
        if (bytes == 0 && bootValid_) bytes = bootGeometry_.bootTotalBytes;
        // The searches end at the end of the source, whatever a boot sector claims.
        int64_t source = setup_.view.sourceLength();
        if (source > 0 && (bytes == 0 || bytes > static_cast<uint64_t>(source))) bytes = static_cast<uint64_t>(source);
        return bytes;
    }();
    fatCandidates_.clear();
    // Progress runs in thousandths of the total, so offset 250 MiB of a 1000 MiB volume reports
    // 250.
    feedback.progressRange(0, 1000);
    char text[160];
    const ChunkedScan chunks(setup_.view, static_cast<int64_t>(total), kFatSearchChunkBytes);
    chunks.run(control, nullptr, [&](int64_t position, std::span<const uint8_t> bytes, size_t own) {
                   const uint64_t offset = static_cast<uint64_t>(position);
                   const uint8_t* data = bytes.data();
                   feedback.progressPosition(
                       static_cast<int64_t>(static_cast<double>(offset) / static_cast<double>(total) * 1000));
                   if (variant_.entryBytes == 4) {
                       std::snprintf(text, sizeof text, "Parsing Disk Currently at position %f of the disk of size %f",
                                     static_cast<double>(offset), static_cast<double>(total));
                       feedback.status(text);
                   }
                   // The entries sit at a sector's start, and a piece is whole sectors: a
                   // signature never spans two pieces.
                   for (size_t at = 0; at + 8 <= own; at += 512) {
                       if (!fatSignatureAt(data + at)) continue;
                       fatCandidates_.push_back(static_cast<int64_t>(offset + at));
                       std::snprintf(text, sizeof text, "found fat entry  %zu ", fatCandidates_.size());
                       feedback.status(text);
                       // Once the maximum is reached the callback returns false, asking the
                       // chunked scan to stop, so no more of the source is read.
                       if (fatCandidates_.size() >= static_cast<uint64_t>(maximum)) return false;
                   }
                   return true;
               });
    feedback.progressPosition(1000);
    // chooseCandidate requires this flag, and any earlier choice is dropped because its index may
    // now name a different candidate.
    searched_ = true;
    chosen_.reset();
    search.entries = fatCandidates_;
    return search;
}

// The checks run in order: a search was run, the index is in range, no heap was asked for, and the
// cluster count is valid. The first failure sets error and leaves any earlier choice untouched.
bool FatVolumeParser::chooseCandidate(const CandidateChoice& choice, std::string& error) {
    if (!searched_) {
        error = "the FAT candidates have not been searched for";
        return false;
    }
    if (choice.entry >= fatCandidates_.size()) {
        error = fatCandidates_.empty() ? std::string("the search found no FAT")
                                       : "there is no FAT candidate " + std::to_string(choice.entry) +
                                             " (the search found " + std::to_string(fatCandidates_.size()) + ")";
        return false;
    }
    if (choice.heap) {
        error = "FAT volumes have no cluster heap candidates";
        return false;
    }
    const int64_t n = choice.sectorsPerCluster;
    // n & (n - 1) clears the lowest set bit, so the result is zero only for powers of two: 64
    // passes, while 96 leaves 64 and fails.
    if (n < 1 || n > 128 || (n & (n - 1)) != 0) {
        error = "sectors per cluster must be a power of two from 1 to 128 (not " + std::to_string(n) + ")";
        return false;
    }
    chosen_ = choice.entry;
    chosenSectors_ = static_cast<uint32_t>(n);
    return true;
}

ParseOutcome FatVolumeParser::parseAdvanced(WorkControl& control, Feedback& feedback) {
    // A choice whose index no longer fits the candidate list is refused like a missing one.
    if (!chosen_ || *chosen_ >= fatCandidates_.size() || chosenSectors_ == 0) {
        const char* text = "No FAT candidate was chosen: search for the candidates and choose one first.";
        feedback.message(text);
        return {Status::failure(text), false};
    }
    // advanced_ makes runWalk track slots by volume offset and makes weigh keep no consistency
    // counts.
    advanced_ = true;
    records_.clear();
    entryTable_.clear();
    walked_.clear();
    walkedDeleted_.clear();
    usedSlots_.clear();
    rootClusters_.clear();
    rootItem_ = insertRootItem(setup_);

    geometry_ = FatGeometry{};
    // Every sector is taken as 512 bytes in this mode, so the cluster size comes only from the
    // user's choice; 8 sectors give 4096-byte clusters.
    geometry_.bytesPerSector = 512;
    geometry_.sectorsPerCluster = chosenSectors_;
    geometry_.clusterBytes = 512ull * chosenSectors_;
    geometry_.bootTotalBytes = bootValid_ ? bootGeometry_.bootTotalBytes : 0;
    // Like the search, the volume size is cut to the source length, and it bounds every later read
    // and the cluster count.
    advancedBytes_ = volumeBytes();
    const int64_t source = setup_.view.sourceLength();
    if (source > 0 && (advancedBytes_ == 0 || advancedBytes_ > static_cast<uint64_t>(source)))
        advancedBytes_ = static_cast<uint64_t>(source);
    // This counts clusters over the whole volume, not just the data region, so it is an upper
    // bound: 1 GiB at 4096 bytes gives 262144.
    maxCluster_ = advancedBytes_ / geometry_.clusterBytes;
    geometry_.fatStart = fatCandidates_[*chosen_];

    FatEntryScan scan(variant_.entryBytes == 4, geometry_.clusterBytes, maxCluster_);
    scan.run(setup_.view, advancedBytes_, control, feedback);
    if (scan.stopped()) control.clearStop();  // what was found before the stop is still listed
    // placeRegions sets fatStart's companion fatBytes, so it must run before the FatTable is built
    // from them.
    const bool rootKnown = placeRegions(scan);
    fat_ = FatTable(setup_.view, geometry_.fatStart, geometry_.fatBytes, variant_.entryBytes);
    health_ = {};
    // A mirror of -1 means failed FAT sectors are not read from a copy; they are zeroed and
    // counted in health_.
    fat_.onFailure(-1, &health_.unreadable);
    // Cluster numbers must stay below the smallest of the cluster count, the FAT's entry count and
    // kEnd.
    clusterLimit_ = std::min<uint64_t>({maxCluster_, fat_.entryCount(), kEnd});
    // Without a sound boot sector, the root is assumed to start at cluster 2, the first data
    // cluster.
    geometry_.rootCluster = bootValid_ ? bootGeometry_.rootCluster : 2;

    feedback.status("Maintaining directory Structure in AdvanceScanning");
    assemble(control, scan.found(), rootKnown);
    feedback.status(variant_.maintainingTreeText);
    entryTable_.link({});
    fillTree(feedback);
    ParseOutcome outcome;
    outcome.health = health_;
    return outcome;
}

// Where the FAT ends and the root and cluster 2 start, from the candidates (a FAT's copies
// follow it at equal distances), the boot sector when it was sound, and the scan (the "."
// entries, the first root entries). Returns whether the root's place is known well enough
// to walk it.
bool FatVolumeParser::placeRegions(const FatEntryScan& scan) {
    FatGeometry& g = geometry_;
    const std::vector<int64_t>& c = fatCandidates_;
    const size_t chosen = *chosen_;
    uint64_t spacing = 0;
    // The spacing is the gap to the next candidate, else to the previous one: candidates at 32768
    // and 1081344 give 1048576 whichever of the two was chosen.
    if (chosen + 1 < c.size()) spacing = static_cast<uint64_t>(c[chosen + 1] - c[chosen]);
    else if (chosen > 0) spacing = static_cast<uint64_t>(c[chosen] - c[chosen - 1]);
    size_t last = chosen, copies = 1;
    // The copies are the run of neighbouring candidates at exactly that spacing; a candidate at an
    // unequal gap stays outside the run.
    if (spacing != 0) {
        size_t first = chosen;
        while (first > 0 && static_cast<uint64_t>(c[first] - c[first - 1]) == spacing) --first;
        while (last + 1 < c.size() && static_cast<uint64_t>(c[last + 1] - c[last]) == spacing) ++last;
        copies = last - first + 1;
    }
    // The estimate has one entry per cluster plus the two reserved entries, rounded up to a
    // sector: 262144 clusters at 4 bytes give 1049088 bytes.
    const uint64_t estimate = ((maxCluster_ + 2) * variant_.entryBytes + 511) / 512 * 512;
    // With copies the spacing is taken as the FAT size; otherwise the boot sector's size is used,
    // otherwise the estimate.
    if (copies > 1) g.fatBytes = spacing;
    else if (bootValid_ && bootGeometry_.fatBytes != 0) g.fatBytes = bootGeometry_.fatBytes;
    else g.fatBytes = estimate;
    const uint64_t room = advancedBytes_ > static_cast<uint64_t>(g.fatStart) ? advancedBytes_ - g.fatStart : 0;
    // The FAT is cut to what the volume holds past its start and, on FAT16, to 65536 two-byte
    // entries.
    g.fatBytes = std::min(g.fatBytes, room);
    if (variant_.entryBytes == 2) g.fatBytes = std::min<uint64_t>(g.fatBytes, 65536 * 2);
    // The end is measured from the last copy in the run, so the root or data region is sought past
    // every copy.
    const int64_t fatEnd = (copies > 1 ? c[last] : g.fatStart) + static_cast<int64_t>(g.fatBytes);
    // Returns the first marker in the scan's list at or past from, or -1 when there is none.
    const auto firstMarkerFrom = [&](int64_t from) -> int64_t {
        for (int64_t m : scan.markers())
            if (m >= from) return m;
        return -1;
    };

    bool known = true;
    // Without a fixed root, only dataStart is needed, and the root window spans the first data
    // cluster.
    if (!variant_.fixedRoot) {
        if (bootValid_) {
            g.dataStart = bootGeometry_.dataStart;
        } else if (int64_t v = scan.votedDataStart(fatEnd, 512, advancedBytes_); v >= 0) {
            g.dataStart = v;
        } else if (int64_t m = firstMarkerFrom(fatEnd); m >= 0) {
            g.dataStart = m;
        } else {
            g.dataStart = 0;  // taken from the first entry found
            known = false;
        }
        rootWindowEnd_ = g.dataStart + static_cast<int64_t>(g.clusterBytes);
        return known;
    }

    // With a fixed root, the root starts right after the last FAT copy when copies were found.
    if (copies > 1) {
        g.rootStart = fatEnd;
    } else if (bootValid_) {
        g.rootStart = bootGeometry_.rootStart;
    } else if (int64_t m = firstMarkerFrom(fatEnd); m >= 0) {
        g.rootStart = m;
    } else {
        // Two FATs of two bytes a cluster behind a small reserved area.
        g.rootStart = static_cast<int64_t>(2 * ((2 * maxCluster_) / 512 * 512 + 512 + 2048));
        known = false;
    }
    // The vote for the data start looks no further past the root's first entry than 65535 entries
    // of 32 bytes.
    constexpr uint64_t kLargestRoot = 65535 * 32;
    // The boot sector's data start is used only when its root start matches the one chosen here.
    if (bootValid_ && bootGeometry_.rootStart == g.rootStart) {
        g.dataStart = bootGeometry_.dataStart;
    } else if (int64_t v = scan.votedDataStart(g.rootStart + 32, 32, kLargestRoot); v >= 0) {
        g.dataStart = v;
    } else {
        g.dataStart = g.rootStart + 16384;  // 512 entries
    }
    // The root's size is the gap up to the data start, which is 16384 bytes when the fallback was
    // taken.
    g.rootBytes = static_cast<uint64_t>(g.dataStart - g.rootStart);
    // The window covers at least one cluster from the root start, so scanned entries there go
    // under the root.
    rootWindowEnd_ = std::max(g.rootStart + static_cast<int64_t>(g.clusterBytes), g.dataStart);
    return known;
}

void FatVolumeParser::assemble(WorkControl& control, const std::vector<int64_t>& found, bool rootKnown) {
    // When there are no scanned entries and the root's place is unknown, there is nothing to list.
    if (found.empty() && !rootKnown) return;
    // If placeRegions left dataStart at 0, it is set one entry before the first entry found, never
    // below 0; an entry at 1049152 gives 1049120.
    if (geometry_.dataStart == 0 && !found.empty()) {
        geometry_.dataStart = std::max<int64_t>(found.front() - 32, 0);
        if (!variant_.fixedRoot) rootWindowEnd_ = geometry_.dataStart + static_cast<int64_t>(geometry_.clusterBytes);
    }
    // Record 0 is a placeholder and record 1 holds the orphans, so a count of exactly 2 below
    // means nothing was listed.
    FatDirRecord dummy;
    dummy.attributes = kFatLongName;
    addRecord(dummy, kDummyEntryName, false, kNoRow);
    FatDirRecord orphans;
    orphans.attributes = kFatDirectory;
    addRecord(orphans, kOrphanEntryName, false, 0);

    if (rootKnown) {
        // The root folder first, whatever its entries look like: its place is known.
        std::vector<Frame> stack;
        stack.push_back(rootFrame());
        loadPiece(stack.back());
        runWalk(control, stack);
    }
    for (size_t i = 0; i < found.size(); ++i) {
        // Every 4096 entries the control is polled, and a stop ends the loop while keeping what
        // was already listed.
        if ((i & 4095) == 4095 && control.poll()) break;
        if (usedSlots_.count(found[i]) == 0) assembleAt(control, found[i]);
    }
    if (found.empty() && records_.size() == 2) {
        records_.clear();
        entryTable_.clear();
    }
    // The slot map and the buffer are needed only while assembling, so they are freed here.
    usedSlots_.clear();
    buffer_.clear();
    buffer_.shrink_to_fit();
}

void FatVolumeParser::assembleAt(WorkControl& control, int64_t position) {
    // The slot is marked first, so a walk started from this entry does not list it again.
    usedSlots_.emplace(position, kNoSlotRecord);
    // The run of long-name pieces the slot may start and the entry after it, read from
    // the start of the slot's sector (reads are whole sectors).
    constexpr size_t kRun = 32 * (FatNameAssembler::kMaxPieces + 1);
    // The window holds the longest run plus its entry, with one more sector to cover the slot's
    // offset within its sector.
    uint8_t window[kRun + 512] = {};
    const int64_t sector = position / 512 * 512;
    const size_t skip = static_cast<size_t>(position - sector);
    // left is what the volume holds from the sector on; both the read and the run are cut to it.
    const uint64_t left = advancedBytes_ - static_cast<uint64_t>(sector);
    setup_.view.readQuiet(sector, window, static_cast<size_t>(std::min<uint64_t>(sizeof window, left)));
    const uint8_t* run = window + skip;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kRun, left - skip));
    const uint8_t* e = run;
    int64_t at = position;
    if (e[0] == '.') return;
    FatNameAssembler names;
    if (e[11] == kFatLongName) {
        size_t i = 0;
        // At most kMaxPieces long-name pieces are taken, and each one's slot is marked so the loop
        // over the found entries skips it.
        for (; i < static_cast<size_t>(FatNameAssembler::kMaxPieces) && (i + 1) * 32 <= n && run[i * 32 + 11] == kFatLongName; ++i) {
            names.addPiece(run + i * 32);
            usedSlots_.emplace(position + static_cast<int64_t>(32 * i), kNoSlotRecord);
        }
        // If the run reaches the end of what was read, no entry follows it and nothing is added.
        if ((i + 1) * 32 > n) return;
        e = run + 32 * i;
        at = position + static_cast<int64_t>(32 * i);
        // A run longer than a name, one that names nothing, or a name listed already.
        if (e[11] == kFatLongName || e[0] == 0 || usedSlots_.count(at) != 0) return;
    }
    // Unused slots and dot entries add nothing, and no record is added once the count nears the
    // 32-bit limit.
    if (e[0] == 0 || e[0] == '.' || records_.size() >= UINT32_MAX - 1) return;
    FatDirRecord r;
    r.copyFields(e);
    bool deleted = false;
    std::string name = names.take(e, r.isFolder(), deleted);
    // Entries inside the root window go under record 0; the rest go to the orphan folder until a
    // walk adopts them.
    const uint32_t index = addRecord(r, std::move(name), deleted, inRootWindow(at) ? 0 : kOrphanIndex);
    usedSlots_[at] = index;
    const bool folder = r.isFolder();
    const uint32_t cluster = firstCluster(r);
    // Only a folder whose first cluster is in range and not yet claimed is walked; a deleted
    // folder claims from its own set.
    if (!folder || cluster < 2 || cluster >= clusterLimit_ || !claim(cluster, deleted)) return;
    std::vector<Frame> stack(1);
    stack.back().parent = index;
    stack.back().deletedWalk = deleted;
    stack.back().cluster = cluster;
    loadPiece(stack.back());
    runWalk(control, stack);
}

// Without a fixed root, an offset past the window still counts when its cluster was reached by the
// root walk: with dataStart 1048576 and 4096-byte clusters, offset 1060864 is cluster 5.
bool FatVolumeParser::inRootWindow(int64_t position) const {
    if (position < rootWindowEnd_) return true;
    if (variant_.fixedRoot || position < geometry_.dataStart) return false;
    uint64_t c = static_cast<uint64_t>(position - geometry_.dataStart) / geometry_.clusterBytes + 2;
    return c < kEnd && rootClusters_.count(static_cast<uint32_t>(c)) != 0;
}

// Puts `record`, listed among the orphans, into the folder `parent` a walk found it in,
// unless that folder lies below it.
void FatVolumeParser::adopt(uint32_t record, uint32_t parent) {
    // Only records still under the orphan folder are moved; a record that already has a folder
    // keeps it.
    if (record < entryTable_.size() && entryTable_[record].parent == kOrphanIndex) entryTable_.moveUnder(record, parent);
}

}  // namespace quenlow::fs
