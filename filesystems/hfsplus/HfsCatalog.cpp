/*
 * Builds the catalog table from leaf nodes handed in one at a time. addLeaf appends one entry for
 * each usable folder or file record. finish must follow the last leaf: it sorts by ID, drops later
 * duplicates and only then resolves hard links, because find needs the sorted order.
 * addOrphanFolder is used after finish and appends an ID above all others, so the table stays
 * sorted for find.
 */
#include "filesystems/hfsplus/HfsCatalog.h"

#include <algorithm>

#include "filesystems/hfsplus/HfsCatalogKey.h"
#include "filesystems/hfsplus/HfsCatalogRecord.h"
#include "filesystems/hfsplus/HfsNodeDescriptor.h"

namespace quenlow::fs {

void HfsCatalog::addLeaf(std::span<const uint8_t> node) {
    HfsNodeDescriptor d = HfsNodeDescriptor::parse(node);
    // Nodes of any other kind are skipped whole.
    if (d.kind != HfsNodeDescriptor::kLeaf) return;
    for (uint16_t at : d.recordOffsets(node)) {
        HfsCatalogKey key = HfsCatalogKey::parse(node, at);
        if (!key.usable()) continue;
        HfsCatalogRecord record = HfsCatalogRecord::parse(node, key.recordAt(at));
        // Thread records parse with inside false. Only folder and file records that lie whole in
        // the node and have a nonzero ID become entries.
        if (!record.inside || record.id == 0) continue;
        HfsCatalogEntry e;
        e.kind = record.type == HfsCatalogRecord::kFolder ? HfsCatalogEntry::kFolder : HfsCatalogEntry::kFile;
        e.parentRef = key.parentId;
        e.id = record.id;
        e.name = std::move(key.name);
        e.createDate = record.createDate;
        e.contentModDate = record.contentModDate;
        e.attributeModDate = record.attributeModDate;
        e.accessDate = record.accessDate;
        e.fileMode = record.fileMode;
        e.logicalSize = record.dataFork.logicalSize;
        e.totalBlocks = record.dataFork.totalBlocks;
        e.extents = record.dataFork.extents;
        // A link holds no data of its own; a record that does is taken as a file.
        if (record.hardLink() && record.dataFork.logicalSize == 0) e.linkRef = record.special;
        entries_.push_back(std::move(e));
    }
}

void HfsCatalog::finish() {
    // The stable sort keeps records of one ID in the order they were read. unique keeps the first
    // of each run, so the first record read survives.
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const HfsCatalogEntry& a, const HfsCatalogEntry& b) { return a.id < b.id; });
    entries_.erase(std::unique(entries_.begin(), entries_.end(),
                               [](const HfsCatalogEntry& a, const HfsCatalogEntry& b) { return a.id == b.id; }),
                   entries_.end());
    // Runs last because find, called for each link, needs entries sorted and free of duplicate
    // IDs.
    resolveHardLinks();
}

const std::string& HfsCatalog::privateDataName() {
    // The explicit length 21 keeps the four leading zero bytes. Construction from a plain C string
    // would stop at the first of them.
    static const std::string name("\0\0\0\0HFS+ Private Data", 21);
    return name;
}

// Every name of a hard-linked file is a link record; the file itself is the indirect node
// ("iNode" and its number) in the private metadata folder, whose number the links carry.
// A link whose node is not a file of that folder keeps its own (empty) fork.
void HfsCatalog::resolveHardLinks() {
    uint64_t privateFolder = HfsCatalogEntry::kNone;
    for (const HfsCatalogEntry& e : entries_)
        if (e.isFolder() && e.parentRef == kHfsRootFolderId && e.name == privateDataName()) privateFolder = e.id;
    // With no such folder, no link is resolved and each keeps its own fork.
    if (privateFolder == HfsCatalogEntry::kNone) return;
    for (HfsCatalogEntry& e : entries_) {
        if (!e.isFile() || e.linkRef == 0) continue;
        const HfsCatalogEntry* node = find(e.linkRef);
        // A target that is itself a link is refused, so a link follows at most one step.
        if (node == nullptr || !node->isFile() || node->parentRef != privateFolder || node->linkRef != 0) continue;
        e.dataId = node->id;
        e.createDate = node->createDate, e.contentModDate = node->contentModDate;
        e.attributeModDate = node->attributeModDate, e.accessDate = node->accessDate;
        e.fileMode = node->fileMode;
        e.logicalSize = node->logicalSize, e.totalBlocks = node->totalBlocks, e.extents = node->extents;
    }
}

const HfsCatalogEntry* HfsCatalog::find(uint64_t id) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), id,
                               [](const HfsCatalogEntry& e, uint64_t v) { return e.id < v; });
    // lower_bound gives the first entry whose ID is at least id. It counts only when equal, so a
    // missing ID gives null rather than its neighbour.
    return it != entries_.end() && it->id == id ? &*it : nullptr;
}

bool HfsCatalog::addOrphanFolder() {
    // Returns false for an empty table or one whose largest ID is 1.
    if (entries_.empty() || entries_.back().id <= 1) return false;
    HfsCatalogEntry orphan;
    orphan.kind = HfsCatalogEntry::kFolder;
    orphan.parentRef = kHfsRootFolderId;
    // After finish, back() holds the largest ID, so one above it keeps the appended orphan in ID
    // order for find.
    orphan.id = entries_.back().id + 1;
    orphan.name = kHfsOrphanName;
    orphan.synthetic = true;
    for (HfsCatalogEntry& e : entries_)
        if (e.isFolder()) e.parentRef = orphan.id;
    entries_.push_back(std::move(orphan));
    return true;
}

}  // namespace quenlow::fs
