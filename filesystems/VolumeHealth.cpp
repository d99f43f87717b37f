/*
 * Records the metadata a parse could not read, weighs the signs of a wrongly assembled volume, and
 * words both for the user. UnreadableMetadata keeps one UnreadableStructures per metadata kind,
 * created on that kind's first failure. addFailures turns a read report into calls to add, which
 * leaves out ranges already recorded so that rereads are not counted twice. Counts are summed with
 * saturation, so they stop at UINT64_MAX instead of wrapping. describeUnreadable and describeSigns
 * only read the finished data.
 */
#include "filesystems/VolumeHealth.h"

#include <algorithm>

namespace quenlow::fs {

namespace {

struct KindWords {
    const char* one;
    const char* many;
};

KindWords wordsOf(MetadataKind kind) {
    switch (kind) {
        case MetadataKind::BootSector: return {"boot sector", "boot sectors"};
        case MetadataKind::MftRecords: return {"MFT record", "MFT records"};
        case MetadataKind::FatSectors: return {"FAT sector", "FAT sectors"};
        case MetadataKind::FolderClusters: return {"folder cluster", "folder clusters"};
        case MetadataKind::FolderBlocks: return {"directory block", "directory blocks"};
        case MetadataKind::GroupDescriptors: return {"group descriptor block", "group descriptor blocks"};
        case MetadataKind::InodeTables: return {"inode table block", "inode table blocks"};
        case MetadataKind::CatalogNodes: return {"catalog node", "catalog nodes"};
        case MetadataKind::ExtentsNodes: return {"extents B-tree node", "extents B-tree nodes"};
        case MetadataKind::TreeBlocks: return {"tree block", "tree blocks"};
    }
    return {"structure", "structures"};
}

// Relies on ranges sorted by offset: upper_bound finds the first range starting after offset, and
// the one before it is the only one that can hold it. With [0, 1024) recorded, offset 512 and
// length 512 is covered, while offset 1000 and length 100 is not, as it runs past 1024.
bool covered(const std::vector<disk::ByteRange>& ranges, uint64_t offset, uint64_t length) {
    auto at = std::upper_bound(ranges.begin(), ranges.end(), offset,
                               [](uint64_t o, const disk::ByteRange& r) { return o < r.offset; });
    if (at == ranges.begin()) return false;
    --at;
    return at->offset <= offset && at->end() >= offset + length;
}

uint64_t saturatingAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

}  // namespace

void UnreadableMetadata::add(MetadataKind kind, uint64_t offset, uint64_t length, uint64_t units, uint64_t entries) {
    // A zero-length range, or one whose end would overflow, is dropped before any kind entry is
    // made for it.
    if (length == 0 || offset > UINT64_MAX - length) return;
    auto it = std::find_if(kinds_.begin(), kinds_.end(), [&](const UnreadableStructures& k) { return k.kind == kind; });
    if (it == kinds_.end()) {
        kinds_.push_back(UnreadableStructures{kind, 0, {}, 0});
        it = kinds_.end() - 1;
    }
    // Only a range lying wholly inside one recorded range is skipped; one that overlaps in part
    // counts all its units and entries again.
    if (covered(it->ranges, offset, length)) return;
    disk::addRange(it->ranges, offset, length);
    it->count = saturatingAdd(it->count, units);
    it->entriesAtMost = saturatingAdd(it->entriesAtMost, entries);
}

bool UnreadableMetadata::addFailures(MetadataKind kind, int64_t offset, const disk::VolumeView::ReadReport& report,
                                     uint64_t unitBytes, uint64_t entriesPerUnit) {
    // A clean report records nothing and returns false; a failed read at a negative offset returns
    // true but records nothing.
    if (report.ok() || offset < 0) return !report.ok();
    if (unitBytes == 0) unitBytes = 512;
    const uint64_t base = static_cast<uint64_t>(offset);
    for (const auto* list : {&report.failed, &report.pastSource}) {
        for (const disk::ByteRange& r : *list) {
            if (r.length == 0) continue;
            // Whole units from the one holding the first failed byte to the one holding the last.
            const uint64_t first = r.offset / unitBytes, last = (r.end() - 1) / unitBytes;
            // With unitBytes 1024, a failed range at 1000 of 100 bytes touches units 0 and 1, so
            // two units holding up to twice entriesPerUnit entries.
            const uint64_t units = last - first + 1;
            const uint64_t entries = entriesPerUnit > UINT64_MAX / units ? UINT64_MAX : units * entriesPerUnit;
            // A failure whose end on the volume would overflow is passed over.
            if (base > UINT64_MAX - r.end()) continue;
            add(kind, base + r.offset, r.length, units, entries);
        }
    }
    return true;
}

uint64_t UnreadableMetadata::entriesMayBeMissing() const {
    uint64_t total = 0;
    for (const UnreadableStructures& k : kinds_) total = saturatingAdd(total, k.entriesAtMost);
    return total;
}

bool VolumeConsistency::inconsistent() const {
    // Too few to weigh: a volume with a damaged entry or three is only damaged.
    constexpr uint64_t kEnough = 4;
    auto share = [](uint64_t part, uint64_t whole, uint64_t divisor) {
        // Both the whole and the part must reach four. Then part times divisor at or over the
        // whole means at least one in divisor: with 120 entries, 30 bad names give 120 and count.
        return whole >= kEnough && part >= kEnough && part * divisor >= whole;
    };
    // Signs of every kind together: one in seven entries.
    const uint64_t signs = badNames + oversized + failedRecords;
    return rootLost || share(badNames, entries, 4) || share(oversized, entries, 10) || share(failedRecords, records, 4) ||
           share(loops * 16, entries, 1) || share(signs, std::max(entries, records), 7);
}

std::string describeUnreadable(const UnreadableStructures& k, size_t maxRanges) {
    const KindWords words = wordsOf(k.kind);
    std::string text = std::to_string(k.count) + " " + (k.count == 1 ? words.one : words.many) + " could not be read: ";
    uint64_t sectors = 0;
    // The 512-byte sectors each range touches, summed only to choose between "sector" and
    // "sectors".
    for (const disk::ByteRange& r : k.ranges) sectors += (r.end() - 1) / 512 - r.offset / 512 + 1;
    text += sectors == 1 ? "sector " : "sectors ";
    size_t shown = 0;
    for (const disk::ByteRange& r : k.ranges) {
        if (shown == maxRanges) {
            text += ", and " + std::to_string(k.ranges.size() - shown) + " more ranges";
            break;
        }
        // A range at byte 1048576 of 3072 bytes is shown as 2048-2053.
        const uint64_t first = r.offset / 512, last = (r.end() - 1) / 512;
        text += (shown == 0 ? "" : ", ") + std::to_string(first);
        if (last != first) text += "-" + std::to_string(last);
        ++shown;
    }
    if (k.entriesAtMost > 0)
        text += " (up to " + std::to_string(k.entriesAtMost) + (k.entriesAtMost == 1 ? " entry" : " entries") +
                " may be missing)";
    return text;
}

std::string describeSigns(const VolumeConsistency& c) {
    std::string text;
    auto part = [&](uint64_t n, uint64_t of, const char* what) {
        if (n == 0) return;
        text += (text.empty() ? "" : ", ") + std::string(what) + ": " + std::to_string(n);
        // Loops pass 0 as their whole, so they never get an "of" part.
        if (of > 0) text += " of " + std::to_string(of);
    };
    part(c.badNames, c.entries, "names that do not decode");
    part(c.oversized, c.entries, "sizes beyond the volume");
    part(c.failedRecords, c.records, "records failing their checks");
    part(c.loops, 0, "folders that loop");
    if (c.rootLost) text += (text.empty() ? "" : ", ") + std::string("no root folder where the volume's header puts it");
    return text;
}

}  // namespace quenlow::fs
