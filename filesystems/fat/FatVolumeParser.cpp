#include "filesystems/fat/FatVolumeParser.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "disk/RecoveryContext.h"
#include "filesystems/SyntheticEntries.h"
#include "filesystems/fat/FatWalkFrame.h"

namespace quenlow::fs {

FatVolumeParser::FatVolumeParser(const ParserSetup& setup, const Variant& variant)
    : setup_(setup), variant_(variant) {}

int64_t FatVolumeParser::clusterOffset(uint32_t c) const {
    return geometry_.dataStart + static_cast<int64_t>((static_cast<uint64_t>(c) - 2) * geometry_.clusterBytes);
}

uint32_t FatVolumeParser::firstCluster(const FatDirRecord& r) const {
    uint32_t high = variant_.highClusterWord ? r.firstClusterHigh : 0;
    return (high << 16) | r.firstClusterLow;
}

uint32_t FatVolumeParser::nextCluster(uint32_t c) {
    if (formatted_) return kEnd;
    if (c < 2 || c >= clusterLimit_) return kEnd;
    uint32_t v = fat_.entry(c);
    return v >= variant_.endMark ? kEnd : v;
}

bool FatVolumeParser::readBootSector(FatGeometry& geometry, bool& fromBackup) const {
    fromBackup = false;
    for (int64_t sector : {int64_t{0}, int64_t{6}}) {
        if (sector != 0 && variant_.entryBytes != 4) break;
        uint8_t boot[512] = {};
        geometry = FatGeometry{};
        if (setup_.view.read(sector * 512, boot, sizeof boot).ok() && validateBootSector(boot, geometry) &&
            geometry.clusterBytes != 0) {
            fromBackup = sector != 0;
            return true;
        }
    }
    geometry = FatGeometry{};
    return false;
}

ParseOutcome FatVolumeParser::parse(WorkControl& control, Feedback& feedback, Mode mode) {
    formatted_ = setup_.context != nullptr && setup_.context->driveFormatted;
    if (mode == Mode::Advanced) return parseAdvanced(control, feedback);
    rootItem_ = insertRootItem(setup_);
    bool fromBackup = false;
    if (!readBootSector(geometry_, fromBackup)) {
        feedback.message(variant_.notFormatText);
        return {Status::failure(variant_.notFormatText), false};
    }
    if (fromBackup) feedback.message(kBackupBootText);
    maxCluster_ = volumeBytes() / geometry_.clusterBytes;
    fat_ = FatTable(setup_.view, geometry_.fatStart, geometry_.fatBytes, variant_.entryBytes);
    health_ = {};
    fat_.onFailure(geometry_.fatCount >= 2 ? geometry_.fatStart + static_cast<int64_t>(geometry_.fatBytes) : -1,
                   &health_.unreadable);
    clusterLimit_ = std::min<uint64_t>({maxCluster_, fat_.entryCount(), kEnd});

    feedback.status(variant_.findingText);
    walk(control);
    feedback.status(kFatLinkingText);
    entryTable_.link({});
    feedback.status(kFatCreatingTreeText);
    fillTree(feedback);
    feedback.status(kFatTreeCreatedText);
    if (variant_.progressAfterTree) {
        feedback.progressRange(0, 100);
        feedback.progressPosition(100);
    }
    ParseOutcome outcome;
    outcome.health = health_;
    return outcome;
}

// The record's size (whole megabytes), else the boot sector's.
uint64_t FatVolumeParser::volumeBytes() const {
    uint64_t bytes = static_cast<uint64_t>(volumes::recordSizeBytes(setup_.volume));
    return bytes != 0 ? bytes : geometry_.bootTotalBytes;
}

void FatVolumeParser::weigh(const uint8_t* e, const FatDirRecord& r, bool deleted) {
    if (deleted || advanced_) return;
    VolumeConsistency& c = health_.consistency;
    ++c.entries;
    ++c.records;
    // A short name holds no control character and none of " * + , . / : ; < = > ? [ \ ] |
    // (the first byte 0x05 stands for 0xE5); the attribute's two top bits are never set.
    bool named = true;
    for (int i = 0; i < 11 && named; ++i) {
        const uint8_t b = e[i];
        if (i == 0 && b == 0x05) continue;
        named = b >= 0x20 && std::strchr("\"*+,./:;<=>?[\\]|", b) == nullptr;
    }
    if (!named) ++c.badNames;
    const uint32_t first = firstCluster(r);
    const bool folder = r.isFolder();
    if (!folder && r.fileSize > volumeBytes()) ++c.oversized;
    if ((e[11] & 0xC0) != 0 || (first != 0 && first >= clusterLimit_) || (!folder && r.fileSize != 0 && first < 2))
        ++c.failedRecords;
}

uint32_t FatVolumeParser::addRecord(const FatDirRecord& record, std::string name, bool deleted, RowIndex parent) {
    records_.push_back(record);
    EntryRow row;
    row.name = std::move(name);
    row.parent = parent;
    row.kind = record.kind();
    row.deleted = deleted;
    row.size = record.fileSize;
    return entryTable_.add(std::move(row));
}

bool FatVolumeParser::claim(uint32_t cluster, bool deletedWalk) {
    if (walked_.count(cluster) != 0) return false;
    // A deleted folder may point at a cluster a live folder now uses: the live folder still
    // walks it, so that nothing it holds ends up only under the deleted one.
    if (deletedWalk) return walkedDeleted_.insert(cluster).second;
    walked_.insert(cluster);
    return true;
}

bool FatVolumeParser::loadPiece(const Frame& f) {
    // A folder's clusters that cannot be read are counted (a piece read again after a
    // sub-folder is not counted twice), with the entries they may have held.
    const int64_t at = f.root && variant_.fixedRoot ? geometry_.rootStart : clusterOffset(f.cluster);
    const uint64_t unit = f.root && variant_.fixedRoot ? 512 : geometry_.clusterBytes;
    buffer_.assign(static_cast<size_t>(f.root && variant_.fixedRoot ? geometry_.rootBytes : geometry_.clusterBytes), 0);
    health_.unreadable.addFailures(MetadataKind::FolderClusters, at, setup_.view.read(at, buffer_.data(), buffer_.size()),
                                   unit, unit / 32);
    buffer_.resize(buffer_.size() / 32 * 32);
    return true;
}

FatVolumeParser::Frame FatVolumeParser::rootFrame() {
    Frame root;
    root.root = true;
    if (!variant_.fixedRoot) {
        uint32_t c = geometry_.rootCluster;
        if (c < 2 || c >= clusterLimit_) c = 2;
        root.cluster = c;
        walked_.insert(c);
        rootClusters_.insert(c);
    }
    return root;
}

int64_t FatVolumeParser::slotOffset(const Frame& f) const {
    if (f.root && variant_.fixedRoot) return geometry_.rootStart + static_cast<int64_t>(f.pos);
    return clusterOffset(f.cluster) + static_cast<int64_t>(f.pos);
}

void FatVolumeParser::walk(WorkControl& control) {
    records_.clear();
    entryTable_.clear();
    std::vector<Frame> stack;
    stack.push_back(rootFrame());
    loadPiece(stack.back());
    if (buffer_.empty()) return;

    FatDirRecord dummy;
    dummy.copyFields(buffer_.data());
    addRecord(dummy, kDummyEntryName, false, kNoRow);
    runWalk(control, stack);
    buffer_.clear();
    buffer_.shrink_to_fit();
}

// The depth-first walk of the folders on `stack` (its top's piece is in buffer_).
void FatVolumeParser::runWalk(WorkControl& control, std::vector<Frame>& stack) {
    uint64_t pieces = 0;
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.pos >= buffer_.size()) {
            // The piece is done: the folder goes on with the next cluster of its chain.
            if ((++pieces & 63) == 0 && control.poll()) break;
            uint32_t next = kEnd;
            if (f.root) {
                if (!variant_.fixedRoot) {
                    // The root's chain is followed as stored, whatever driveFormatted says.
                    uint32_t v = f.cluster < clusterLimit_ ? fat_.entry(f.cluster) : kEnd;
                    if (v < variant_.endMark && follows(v) && claim(v, false)) {
                        next = v;
                        rootClusters_.insert(v);
                    }
                }
            } else {
                uint32_t v = nextCluster(f.cluster);
                if (follows(v) && claim(v, f.deletedWalk)) next = v;
            }
            if (next == kEnd) {
                stack.pop_back();
                if (!stack.empty()) loadPiece(stack.back());
                continue;
            }
            f.cluster = next;
            f.pos = 0;
            f.first = false;
            f.folders.clear();
            // A pending long name goes on: a run of pieces names the entry after it in the
            // folder, whichever cluster of the chain that entry is in.
            loadPiece(f);
            continue;
        }

        const uint8_t* e = buffer_.data() + f.pos;
        const uint8_t attr = e[11];
        if (!f.root) {
            if (e[0] == 0) {  // the rest of this cluster is unused, and a pending run names nothing
                f.names.reset();
                f.pos = buffer_.size();
                continue;
            }
            if (f.first && f.pos == 0 && e[0] != '.') {
                // Not a folder's first cluster (a deleted folder whose cluster was reused; for
                // a live folder, a sign of a volume read wrongly).
                if (!f.deletedWalk && !advanced_) ++health_.consistency.failedRecords;
                stack.pop_back();
                if (!stack.empty()) loadPiece(stack.back());
                continue;
            }
        }
        const int64_t at = advanced_ ? slotOffset(f) : 0;
        if (advanced_) {
            if (!f.root && attr == 0xCD) {  // the end of what this cluster holds
                f.names.reset();
                f.pos = buffer_.size();
                continue;
            }
            auto used = usedSlots_.find(at);
            if (used != usedSlots_.end()) {
                // Listed already, from the scan or by another walk: not again. An entry
                // the scan put among the orphans now has its folder.
                if (used->second != kNoSlotRecord) adopt(used->second, f.parent);
                f.names.reset();
                f.pos += 32;
                continue;
            }
        }
        if (attr == kFatLongName) {
            if (advanced_) usedSlots_.emplace(at, kNoSlotRecord);
            f.names.addPiece(e);
            f.pos += 32;
            continue;
        }
        if (e[0] == 0) {  // the root: an unused entry adds nothing and takes a pending name
            f.names.reset();
            f.pos += 32;
            continue;
        }
        if (!f.root && (attr & kFatDirectory) != 0 && e[0] == '.') {  // "." and ".."
            f.names.reset();
            f.pos += 64;
            continue;
        }

        FatDirRecord r;
        r.copyFields(e);
        bool deleted = false;
        std::string name = f.names.take(e, r.isFolder(), deleted);
        weigh(e, r, deleted);
        f.pos += 32;
        if (!r.isFolder()) {
            const uint32_t index = addRecord(r, std::move(name), deleted, f.parent);
            if (advanced_) usedSlots_[at] = index;
            continue;
        }
        uint32_t cluster = firstCluster(r);
        auto known = f.folders.find(cluster);
        if (known != f.folders.end()) {
            // The same folder again (a deleted entry and a live one): one record, the later name.
            entryTable_[known->second].name = std::move(name);
            entryTable_[known->second].deleted = deleted;
            if (advanced_) usedSlots_[at] = known->second;
            continue;
        }
        if (records_.size() >= UINT32_MAX - 1) break;
        bool deletedWalk = f.deletedWalk || deleted;
        const uint32_t index = addRecord(r, std::move(name), deleted, f.parent);
        if (advanced_) usedSlots_[at] = index;
        f.folders.emplace(cluster, index);
        const bool fresh = cluster >= 2 && cluster < clusterLimit_ && claim(cluster, deletedWalk);
        // A live folder whose first cluster was walked already lists an ancestor (or another
        // folder): the tree loops.
        if (!fresh && !deletedWalk && cluster >= 2 && cluster < clusterLimit_ && !advanced_) ++health_.consistency.loops;
        if (fresh) {
            Frame child;
            child.parent = index;
            child.deletedWalk = deletedWalk;
            child.cluster = cluster;
            stack.push_back(std::move(child));
            loadPiece(stack.back());
        }
    }
}


// The first level: what the walks put at the top (the children of the first record), the
// volume label left out.
void FatVolumeParser::fillTree(Feedback& feedback) {
    char text[64];
    for (size_t i = 1; i < records_.size(); ++i) {
        if ((i & 4095) == 1 || i + 1 == records_.size()) {
            std::snprintf(text, sizeof text, "filling entry =%zu in tree ", i);
            feedback.status(text);
        }
    }
    entryTable_.showChildrenOf(0);
    fillFirstLevel(setup_.tree, rootItem_, entryTable_.firstLevel());
}

}  // namespace quenlow::fs
