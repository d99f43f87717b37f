/*
 * Lists a Btrfs volume as rows. parse opens the volume and reads the root tree for the file trees'
 * root items, falling back to backup roots. It then reads the first file tree and every subvolume
 * tree it names, in the order they are queued, adding a row for each directory entry. In Deep mode
 * it then scans tree blocks for inodes no read tree holds and adds them as deleted rows. entries_
 * grows in step with the entry table through addRow, and entry() maps a reference back to it.
 * openData walks a file's extent items, or takes a deleted file's remembered ones, and builds a
 * BtrfsDataStream.
 */
#include "filesystems/btrfs/BtrfsParser.h"

#include <algorithm>
#include <functional>
#include <set>
#include <unordered_set>

#include "filesystems/ParserRegistry.h"
#include "filesystems/SyntheticEntries.h"
#include "filesystems/btrfs/BtrfsDataStream.h"
#include "filesystems/btrfs/BtrfsDirEntry.h"
#include "filesystems/btrfs/BtrfsInode.h"
#include "filesystems/ext/ext2Class.h"

namespace quenlow::fs {

namespace {

// The mode a directory entry's type gives where the inode cannot be read.
uint32_t modeOfType(uint8_t type) {
    // Unix file-type bits for directory entry types 1 to 7. Any other type gives 0.
    static constexpr uint32_t kModes[] = {0, 0x8000, 0x4000, 0x2000, 0x6000, 0x1000, 0xC000, 0xA000};
    return type < 8 ? kModes[type] : 0;
}

// Accepts the first file tree and subvolume trees, whose ids lie in the free objectid range.
bool fileTree(uint64_t id) {
    return id == btrfs::kFsTree || (id >= btrfs::kFirstFreeObjectid && id <= btrfs::kLastFreeObjectid);
}

}  // namespace

ParserInfo btrfsParserInfo() {
    ParserInfo info;
    info.name = "Btrfs";
    info.kind = FileSystemKind::Btrfs;
    info.typeNames = {"Btrfs"};
    info.modes = {Mode::Standard, Mode::Deep};
    info.create = [](const ParserSetup& setup) { return std::make_unique<BtrfsParser>(setup); };
    return info;
}

BtrfsParser::BtrfsParser(const ParserSetup& setup) : setup_(setup), volume_(setup.view) {}

// Pushes a row's Btrfs details as the row is added, keeping entries_ aligned with the table's
// rows.
RowIndex BtrfsParser::addRow(EntryRow row, BtrfsEntry e) {
    entries_.push_back(e);
    return entryTable_.add(std::move(row));
}

// Folds a walk into the health counters. Each failed block counts as a record and a failed record.
// The first failed address of the whole parse is kept for the closing message. Failed blocks that
// map to a device offset are marked unreadable for one node size.
void BtrfsParser::account(const BtrfsVolume::WalkReport& report) {
    health_.consistency.records += report.blocks + report.failed.size();
    health_.consistency.failedRecords += report.failed.size();
    health_.consistency.loops += report.loops;
    if (failedBlocks_ == 0 && !report.failed.empty()) firstFailed_ = report.failed.front();
    failedBlocks_ += report.failed.size();
    loops_ += report.loops;
    const uint32_t nodeSize = volume_.superblock().nodeSize;
    for (uint64_t logical : report.failed) {
        uint64_t run = 0;
        const int64_t at = volume_.physical(logical, run);
        if (at >= 0) health_.unreadable.add(MetadataKind::TreeBlocks, static_cast<uint64_t>(at), nodeSize, 1, 0);
    }
}

// Clears all state so that a repeated parse starts from nothing.
ParseOutcome BtrfsParser::parse(WorkControl& control, Feedback& feedback, Mode mode) {
    entries_.clear();
    entryTable_.clear();
    roots_.clear();
    health_ = {};
    failedBlocks_ = loops_ = firstFailed_ = 0;
    deep_ = mode == Mode::Deep;
    live_.clear();
    folderRows_.clear();
    oldExtents_.clear();
    rootItem_ = insertRootItem(setup_);
    const int64_t volumeBytes = volumes::recordSizeBytes(setup_.volume);
    if (volumeBytes == 0) return {Status::failure("the volume's size is 0: nothing to read"), true};
    std::string error;
    if (!volume_.open(volumeBytes, error)) return {Status::failure(error), true};
    const BtrfsSuperblock& s = volume_.superblock();
    // Reports when the superblock came from a copy rather than its first place, giving the copy's
    // offset in MiB.
    if (volume_.superblockOffset() != BtrfsSuperblock::kCopies[0])
        feedback.message("the first Btrfs superblock is damaged: the volume was read through its copy at " +
                         std::to_string(volume_.superblockOffset() >> 20) + " MiB");

    if (!volume_.openNote().empty()) feedback.message(volume_.openNote());

    feedback.status("reading the root tree....");
    const BtrfsKey from{btrfs::kFsTree, btrfs::kRootItem, 0};
    const BtrfsKey to{btrfs::kLastFreeObjectid, btrfs::kRootItem, UINT64_MAX};
    // Walks the root tree over the root item keys of the file trees. It keeps each file tree's
    // root item and points the volume at the checksum tree when its item appears. The checksum
    // tree is cleared first so that each attempt starts clean.
    auto readRoots = [&](uint64_t root, uint8_t level, uint64_t generation) {
        roots_.clear();
        volume_.setChecksumTree(0, 0);
        return volume_.walk(
            root, level, from, to,
            [&](const BtrfsKey& key, std::span<const uint8_t> data) {
                BtrfsRootItem item;
                if (key.type != btrfs::kRootItem || !BtrfsRootItem::parse(data, item)) return true;
                if (fileTree(key.objectid)) roots_[key.objectid] = item;
                if (key.objectid == btrfs::kCsumTree) volume_.setChecksumTree(item.bytenr, item.level);
                return true;
            },
            &control, generation);
    };
    BtrfsVolume::WalkReport report = readRoots(s.root, s.rootLevel, 0);
    // A root tree with failed blocks, or without the first file tree, is retried through each
    // older root in the order olderRoots gives. The first one read whole that names the first file
    // tree is kept.
    if (!report.failed.empty() || !roots_.count(btrfs::kFsTree)) {
        // The root tree of an earlier commit (copy on write left its blocks in place).
        bool older = false;
        for (const BtrfsBackupRoot& b : volume_.olderRoots()) {
            BtrfsVolume::WalkReport r = readRoots(b.treeRoot, b.treeRootLevel, b.treeRootGeneration);
            if (!r.failed.empty() || !roots_.count(btrfs::kFsTree)) continue;
            feedback.message("the Btrfs root tree of generation " + std::to_string(s.generation) +
                             " cannot be read whole: the volume is read through the backup roots of generation " +
                             std::to_string(b.treeRootGeneration) + " (what changed after it is not shown)");
            report = std::move(r);
            older = true;
            break;
        }
        // If no backup served, the current root tree is read again so that roots_ and the checksum
        // tree reflect it, not the last backup tried.
        if (!older) report = readRoots(s.root, s.rootLevel, 0);
    }
    account(report);
    if (!roots_.count(btrfs::kFsTree))
        return {Status::failure("the Btrfs root tree names no file tree (nor that of any backup root)"), true};

    EntryRow root;
    root.name = "ROOT";
    root.kind = EntryKind::Folder;
    BtrfsEntry rootEntry;
    rootEntry.tree = btrfs::kFsTree;
    // The synthetic ROOT row stands for the first file tree's root folder. readTree fills in its
    // inode details later.
    rootEntry.inode = roots_[btrfs::kFsTree].rootDirid;
    rootEntry.mode = 0x4000;
    rootEntry.synthetic = true;
    const RowIndex rootRow = addRow(std::move(root), rootEntry);

    // Reads each file tree at most once, first in, first out. A tree queued again counts as a
    // loop, and its folder row stays empty.
    std::vector<Folder> pending{{btrfs::kFsTree, rootEntry.inode, rootRow}};
    std::set<uint64_t> treesRead;
    while (!pending.empty() && !control.stopRequested()) {
        const Folder f = pending.front();
        pending.erase(pending.begin());
        if (!treesRead.insert(f.tree).second) {
            ++health_.consistency.loops, ++loops_;
            continue;
        }
        feedback.status("reading file tree " + std::to_string(f.tree) + "....");
        readTree(f.tree, f.row, pending, control, feedback);
    }
    // Runs after every tree is read, so that the live inode lists and folder rows are complete.
    if (deep_ && !control.stopRequested()) findDeleted(rootRow, control, feedback);
    if (failedBlocks_ > 0)
        feedback.message(std::to_string(failedBlocks_) +
                         " Btrfs tree blocks could not be read or failed their checks (checksum, address, level, "
                         "generation, key order or item places; the first at logical byte " +
                         std::to_string(firstFailed_) + "): what they hold is missing from the listing");
    if (loops_ > 0)
        feedback.message(std::to_string(loops_) +
                         " times a Btrfs tree pointed back to a block or tree already read: those branches were left out");
    feedback.status("Maintaining Parent Child....");
    entryTable_.link(SiblingOrder{});
    entryTable_.showChildrenOf(rootRow);
    fillFirstLevel(setup_.tree, rootItem_, entryTable_.firstLevel());
    ParseOutcome outcome;
    outcome.health = health_;
    return outcome;
}

void BtrfsParser::readTree(uint64_t tree, RowIndex row, std::vector<Folder>& pending, WorkControl& control,
                           Feedback& feedback) {
    // Reads one file tree whole, then lays out its folders from its root directory down.
    auto rootIt = roots_.find(tree);
    if (rootIt == roots_.end()) return;
    const BtrfsRootItem& rootItem = rootIt->second;
    // Both in key order (the walk visits keys ascending): a folder's names lie together.
    std::vector<std::pair<uint64_t, BtrfsInode>> inodes;
    std::vector<std::pair<uint64_t, BtrfsDirEntry>> names;
    uint64_t badItems = 0;
    // Collects every inode item and directory index item of the tree, counting items that fail to
    // decode.
    auto collect = [&](uint64_t bytenr, uint8_t level, uint64_t generation) {
        inodes.clear();
        names.clear();
        badItems = 0;
        return volume_.walk(
            bytenr, level, BtrfsKey{}, BtrfsKey::max(),
            [&](const BtrfsKey& key, std::span<const uint8_t> data) {
                if (key.type == btrfs::kInodeItem) {
                    BtrfsInode inode;
                    if (BtrfsInode::parse(data, inode)) inodes.emplace_back(key.objectid, inode);
                    else ++badItems;
                } else if (key.type == btrfs::kDirIndex) {
                    BtrfsDirEntry e;
                    if (BtrfsDirEntry::parse(data, e)) names.emplace_back(key.objectid, std::move(e));
                    else ++badItems;
                }
                return true;
            },
            &control, generation);
    };
    BtrfsVolume::WalkReport report = collect(rootItem.bytenr, rootItem.level, 0);
    // Only the first file tree has backup roots. They are tried newest generation first, skipping
    // empty ones, the current root and impossible levels. The first read whole replaces this
    // tree's root in roots_, so openData walks it too.
    if (!report.failed.empty() && tree == btrfs::kFsTree) {
        // The superblock's backup roots keep where the first file tree's root lay at each
        // of the last commits: an older one may still be whole.
        std::vector<BtrfsBackupRoot> backups(volume_.superblock().backups.begin(), volume_.superblock().backups.end());
        std::sort(backups.begin(), backups.end(),
                  [](const BtrfsBackupRoot& a, const BtrfsBackupRoot& b) { return a.fsRootGeneration > b.fsRootGeneration; });
        bool older = false;
        for (const BtrfsBackupRoot& b : backups) {
            if (b.fsRoot == 0 || b.fsRoot == rootItem.bytenr || b.fsRootLevel >= btrfs::kMaxLevel) continue;
            BtrfsVolume::WalkReport r = collect(b.fsRoot, b.fsRootLevel, b.fsRootGeneration);
            if (!r.failed.empty() || r.blocks == 0) continue;
            feedback.message("the Btrfs file tree of generation " + std::to_string(rootItem.generation) +
                             " cannot be read whole: it is read through the backup roots of generation " +
                             std::to_string(b.fsRootGeneration) + " (what changed after it is not shown)");
            roots_[tree].bytenr = b.fsRoot;
            roots_[tree].level = b.fsRootLevel;
            report = std::move(r);
            older = true;
            break;
        }
        // If no backup served, the tree is collected again from its current root.
        if (!older) report = collect(rootItem.bytenr, rootItem.level, 0);
    }
    health_.consistency.failedRecords += badItems;
    // Deep mode keeps the tree's inode numbers sorted for binary search, and the root folder's row
    // so that deleted items can be attached under it.
    if (deep_) {
        std::vector<uint64_t>& live = live_[tree];
        for (const auto& i : inodes) live.push_back(i.first);
        std::sort(live.begin(), live.end());
        folderRows_.emplace(std::make_pair(tree, rootItem.rootDirid), row);
    }
    account(report);
    health_.consistency.records += inodes.size();
    const auto byNumber = [](const auto& a, const auto& b) { return a.first < b.first; };
    // Sorts by number for the lookups and grouping below. The sort is stable so that items sharing
    // a number keep walk order.
    if (!std::is_sorted(inodes.begin(), inodes.end(), byNumber)) std::stable_sort(inodes.begin(), inodes.end(), byNumber);
    if (!std::is_sorted(names.begin(), names.end(), byNumber)) std::stable_sort(names.begin(), names.end(), byNumber);

    // Inode numbers are handed out one after another: where they lie close together, a
    // table by number finds each in one step.
    std::vector<uint32_t> slots;
    const uint64_t firstIno = inodes.empty() ? 0 : inodes.front().first;
    // Example: 1000 inodes numbered 256 to 3000 span 2744, which is under 5024, so a 2745-slot
    // table is built. Sparser numbers use binary search instead.
    if (!inodes.empty() && inodes.back().first - firstIno < 4 * inodes.size() + 1024) {
        slots.assign(static_cast<size_t>(inodes.back().first - firstIno + 1), UINT32_MAX);
        // Filled from the back so that the first of any duplicate numbers wins, matching what
        // lower_bound would find.
        for (size_t k = inodes.size(); k-- > 0;) slots[static_cast<size_t>(inodes[k].first - firstIno)] = static_cast<uint32_t>(k);
    }
    // Copies the inode's details into the entry when that number was collected. Otherwise hasInode
    // stays false.
    auto fill = [&](BtrfsEntry& e, uint64_t ino) {
        auto it = inodes.end();
        if (!slots.empty()) {
            if (ino >= firstIno && ino - firstIno < slots.size() && slots[static_cast<size_t>(ino - firstIno)] != UINT32_MAX)
                it = inodes.begin() + slots[static_cast<size_t>(ino - firstIno)];
        } else {
            it = std::lower_bound(inodes.begin(), inodes.end(), std::make_pair(ino, BtrfsInode{}), byNumber);
        }
        if (it == inodes.end() || it->first != ino) return;
        const BtrfsInode& i = it->second;
        e.hasInode = true;
        e.mode = i.mode;
        e.size = i.size;
        e.flags = i.flags;
        e.accessed = i.accessed, e.changed = i.changed, e.modified = i.modified, e.created = i.created;
    };
    // The first folder's own inode gives the times of the row that stands for it.
    fill(entries_[row], rootItem.rootDirid);
    entries_[row].tree = tree;
    entries_[row].inode = rootItem.rootDirid;
    // A row standing for a subvolume's root is made a folder, keeping the permission bits its
    // inode gave.
    if (!entries_[row].synthetic) entries_[row].mode = 0x4000 | (entries_[row].mode & 0x0FFF);

    // Reserves room for every name at once, at least doubling the capacity, so rows are not
    // reallocated entry by entry.
    if (entries_.capacity() - entries_.size() < names.size())
        entries_.reserve(std::max(entries_.size() + names.size(), 2 * entries_.capacity()));
    std::vector<std::pair<uint64_t, RowIndex>> queue{{rootItem.rootDirid, row}};
    std::unordered_set<uint64_t> expanded;
    // Walks folders breadth first. The pair is copied because emplace_back below may reallocate
    // queue. A folder reached again counts as a loop and is not listed twice.
    for (size_t q = 0; q < queue.size(); ++q) {
        const auto [dir, parentRow] = queue[q];
        if (!expanded.insert(dir).second) {
            ++health_.consistency.loops, ++loops_;
            continue;
        }
        // A folder's names are adjacent after sorting, and lower_bound finds the first of them.
        // Names are moved out, which the expanded check keeps from happening twice.
        auto it = std::lower_bound(names.begin(), names.end(), std::make_pair(dir, BtrfsDirEntry{}), byNumber);
        for (; it != names.end() && it->first == dir; ++it) {
            BtrfsDirEntry& d = it->second;
            BtrfsEntry e;
            e.tree = tree;
            e.inode = d.location.objectid;
            ++health_.consistency.entries;
            EntryRow r;
            r.name = std::move(d.name);
            r.parent = parentRow;
            // A subvolume entry becomes a folder row. Its tree is queued, and its contents will
            // hang under this row.
            if (d.namesSubvolume()) {
                e.mode = 0x4000;
                r.kind = EntryKind::Folder;
                const RowIndex sub = addRow(std::move(r), e);
                if (fileTree(d.location.objectid)) pending.push_back({d.location.objectid, 0, sub});
                continue;
            }
            fill(e, e.inode);
            // Without an inode, the entry's type supplies the mode and the entry counts as failed.
            if (!e.hasInode) {
                ++health_.consistency.failedRecords;
                e.mode = modeOfType(d.type);
            }
            r.kind = e.isFolder() ? EntryKind::Folder : e.isFile() ? EntryKind::File : EntryKind::Other;
            // Size is shown only for files, clamped to what a signed 64-bit value holds.
            r.size = e.isFile() ? std::min<uint64_t>(e.size, INT64_MAX) : 0;
            const bool folder = e.isFolder();
            const RowIndex added = addRow(std::move(r), e);
            if (folder) queue.emplace_back(e.inode, added);
            // Deep mode remembers folder rows by tree and inode so that deleted items can find
            // their parents.
            if (folder && deep_) folderRows_.emplace(std::make_pair(tree, e.inode), added);
        }
    }
}

// Scans every tree block the volume yields. From leaves owned by a known file tree it keeps the
// inode, first name and extent items of inodes that tree's live list lacks, each kind from the
// newest generation seen. It then adds a row for every such inode that has an inode item.
void BtrfsParser::findDeleted(RowIndex rootRow, WorkControl& control, Feedback& feedback) {
    feedback.status("looking for deleted files in older tree blocks....");
    // What older leaves say of each inode no current tree has, each from the newest block
    // that says it.
    struct Old {
        uint64_t inodeGeneration = 0, nameGeneration = 0;
        bool hasInode = false;
        BtrfsInode inode;
        uint64_t parent = 0;
        std::string name;
        std::map<uint64_t, std::pair<uint64_t, BtrfsExtentRecord>> extents;  // by file offset
    };
    std::map<std::pair<uint64_t, uint64_t>, Old> old;
    auto isLive = [&](uint64_t tree, uint64_t ino) {
        auto it = live_.find(tree);
        // A tree without a live list counts every inode as live, so its items are ignored.
        return it == live_.end() || std::binary_search(it->second.begin(), it->second.end(), ino);
    };
    volume_.scanTreeBlocks(
        [&](const BtrfsVolume::Block& block) {
            const BtrfsNode& n = block.node;
            if (!n.leaf() || !roots_.count(n.owner)) return;
            const std::span<const uint8_t> bytes = block.bytes();
            for (const BtrfsNode::Item& item : n.items) {
                const BtrfsKey& key = item.key;
                if (key.type != btrfs::kInodeItem && key.type != btrfs::kInodeRef && key.type != btrfs::kExtentData)
                    continue;
                if (isLive(n.owner, key.objectid)) continue;
                const std::span<const uint8_t> data = bytes.subspan(item.offset, item.size);
                Old& o = old[{n.owner, key.objectid}];
                if (key.type == btrfs::kInodeItem) {
                    // Uses >= so that a later block of the same generation replaces an earlier
                    // one. An item that fails to parse leaves what was kept.
                    if (n.generation >= o.inodeGeneration && BtrfsInode::parse(data, o.inode))
                        o.hasInode = true, o.inodeGeneration = n.generation;
                } else if (key.type == btrfs::kInodeRef) {
                    // index (8), name length (2), the name: the first of the item's names.
                    if (n.generation < o.nameGeneration || data.size() < 10) continue;
                    // The name length is clipped to the bytes present. The key's offset names the
                    // parent folder's inode.
                    const size_t length = std::min<size_t>(btrfs::load<uint16_t>(data.data() + 8), data.size() - 10);
                    if (length == 0) continue;
                    o.parent = key.offset;
                    o.name.assign(reinterpret_cast<const char*>(data.data() + 10), length);
                    o.nameGeneration = n.generation;
                } else {
                    // Extent items are kept per file offset, each from the newest block that holds
                    // one.
                    auto& [generation, r] = o.extents[key.offset];
                    if (n.generation < generation) continue;
                    BtrfsExtentRecord fresh;
                    fresh.fileOffset = key.offset;
                    if (!BtrfsFileExtent::parse(data, fresh.extent)) continue;
                    if (fresh.extent.kind == BtrfsFileExtent::Kind::Inline)
                        fresh.inlineBytes.assign(data.begin() + static_cast<std::ptrdiff_t>(fresh.extent.inlineOffset),
                                                 data.end());
                    generation = n.generation;
                    r = std::move(fresh);
                }
            }
        },
        &control);

    RowIndex orphans = kNoRow;
    std::map<std::pair<uint64_t, uint64_t>, RowIndex> made;
    size_t found = 0;
    // The row of the deleted inode `key`, made once (its folder's first); a chain of
    // folders that comes back to itself ends in ORPHAN_ENTRY.
    std::function<RowIndex(const std::pair<uint64_t, uint64_t>&)> rowOf = [&](const std::pair<uint64_t, uint64_t>& key) {
        if (auto m = made.find(key); m != made.end()) return m->second;
        made[key] = kNoRow;  // under way
        Old& o = old.at(key);
        RowIndex parent = kNoRow;
        const std::pair<uint64_t, uint64_t> up{key.first, o.parent};
        // The parent is the row of a live folder from folderRows_. Failing that, it is a deleted
        // folder's row, made first by recursion. An item without a name or parent, or with a
        // parent that is neither, goes under the orphan folder.
        if (o.parent != 0 && !o.name.empty()) {
            if (auto f = folderRows_.find(up); f != folderRows_.end()) {
                parent = f->second;
            } else if (auto d = old.find(up); d != old.end() && d->second.hasInode && d->second.inode.isFolder()) {
                parent = rowOf(up);  // kNoRow when it is under way: a loop
            }
        }
        if (parent == kNoRow) {
            // The orphan folder is created only when first needed, under ROOT.
            if (orphans == kNoRow) {
                EntryRow r;
                r.name = kOrphanFolderName;
                r.parent = rootRow;
                r.kind = EntryKind::Folder;
                BtrfsEntry e;
                e.mode = 0x4000;
                e.synthetic = true;
                orphans = addRow(std::move(r), e);
            }
            parent = orphans;
        }
        BtrfsEntry e;
        e.tree = key.first;
        e.inode = key.second;
        e.hasInode = true;
        e.mode = o.inode.mode;
        e.size = o.inode.size;
        e.flags = o.inode.flags;
        e.accessed = o.inode.accessed, e.changed = o.inode.changed, e.modified = o.inode.modified;
        e.created = o.inode.created;
        EntryRow r;
        // An inode with no name found is named by number, e.g. inode 300 gives inode_300.
        r.name = !o.name.empty() ? o.name : "inode_" + std::to_string(key.second);
        r.parent = parent;
        r.deleted = true;
        r.kind = e.isFolder() ? EntryKind::Folder : e.isFile() ? EntryKind::File : EntryKind::Other;
        r.size = e.isFile() ? std::min<uint64_t>(e.size, INT64_MAX) : 0;
        // A deleted file's extent records go into oldExtents_ in ascending file offset, the map's
        // order, which is the key order the data stream expects. e.old indexes them for openData.
        if (e.isFile()) {
            e.old = static_cast<uint32_t>(oldExtents_.size());
            std::vector<BtrfsExtentRecord> records;
            for (auto& [offset, slot] : o.extents) records.push_back(std::move(slot.second));
            oldExtents_.push_back(std::move(records));
        }
        ++found;
        return made[key] = addRow(std::move(r), e);
    };
    // Only inodes with an inode item get rows. Those already made through recursion are skipped.
    for (auto& [key, o] : old)
        if (o.hasInode && !made.count(key)) rowOf(key);
    if (found > 0)
        feedback.message(std::to_string(found) + " deleted Btrfs files and folders were found in older tree blocks");
}

const BtrfsEntry* BtrfsParser::entry(EntryRef ref) const {
    // Reference n names entries_[n-1]. kNoEntry, or anything past the end, gives null.
    if (ref == kNoEntry || ref > entries_.size()) return nullptr;
    return &entries_[ref - 1];
}

EntryTexts BtrfsParser::entryTexts(EntryRef ref) {
    EntryTexts texts;
    const BtrfsEntry* e = entry(ref);
    // Synthetic rows and entries without an inode give empty texts.
    if (e == nullptr || e->synthetic || !e->hasInode) return texts;
    texts.created = dateTextFromUnix(e->created.seconds);
    texts.accessed = dateTextFromUnix(e->accessed.seconds);
    texts.modified = dateTextFromUnix(e->modified.seconds);
    texts.attributes = ext2Class::permissionText(static_cast<uint16_t>(e->mode));
    return texts;
}

EntryTimes BtrfsParser::times(EntryRef ref) {
    EntryTimes t;
    const BtrfsEntry* e = entry(ref);
    if (e == nullptr || e->synthetic || !e->hasInode) return t;
    t.created = e->created;
    t.accessed = e->accessed;
    t.modified = e->modified;
    t.changed = e->changed;
    // Btrfs times carry nanoseconds, hence nine fractional digits.
    t.fractionDigits = 9;
    return t;
}

Result<EntryData> BtrfsParser::openData(EntryRef ref, Feedback&) {
    const BtrfsEntry* e = entry(ref);
    if (e == nullptr) return Status::failure("not an entry of this volume");
    EntryData data;
    data.times = times(ref);
    auto root = roots_.find(e->tree);
    // Anything that is not a readable file gets an empty stream and size 0.
    if (e->synthetic || !e->isFile() || !e->hasInode || root == roots_.end()) {
        data.stream = std::make_unique<MemoryStream>(std::vector<uint8_t>{});
        data.size = 0;
        return data;
    }
    // An entry whose old index falls within oldExtents_ reads from its remembered records, always
    // checked against data checksums.
    if (e->old < oldExtents_.size()) {
        data.stream = BtrfsDataStream::open(volume_, oldExtents_[e->old], e->size, true);
        data.size = data.stream->size();
        return data;
    }
    std::vector<BtrfsExtentRecord> records;
    // Walks only this inode's extent data keys, which arrive in key order as the stream needs.
    const BtrfsKey from{e->inode, btrfs::kExtentData, 0}, to{e->inode, btrfs::kExtentData, UINT64_MAX};
    BtrfsVolume::WalkReport report =
        volume_.walk(root->second.bytenr, root->second.level, from, to,
                     [&](const BtrfsKey& key, std::span<const uint8_t> bytes) {
                         BtrfsExtentRecord r;
                         r.fileOffset = key.offset;
                         if (!BtrfsFileExtent::parse(bytes, r.extent)) return true;
                         if (r.extent.kind == BtrfsFileExtent::Kind::Inline)
                             r.inlineBytes.assign(bytes.begin() + static_cast<std::ptrdiff_t>(r.extent.inlineOffset),
                                                  bytes.end());
                         records.push_back(std::move(r));
                         return true;
                     });
    // Checksums are checked unless the inode's no-data-checksum flag is set.
    data.stream = BtrfsDataStream::open(volume_, std::move(records), e->size,
                                        (e->flags & BtrfsInode::kNoDataChecksums) == 0);
    data.size = data.stream->size();
    // If any block of the walk failed, the call returns an error and the built stream is
    // discarded.
    if (!report.failed.empty())
        return Status::failure("the tree blocks that map this file's data cannot be read");
    return data;
}

}  // namespace quenlow::fs
