/*
 * Builds the browsable list of an ext volume. parse finds the superblock and the descriptors and
 * runs the naming walk. buildTable turns the named inodes into ExtInodeEntry records sorted by
 * key, with a synthetic "ROOT" at kExtRootKey. link then makes the child lists, and fillTree shows
 * the first level. entries_ and entryTable_ run row for row, so a reference is an index into both
 * plus one, and refOfKey finds keys by binary search on that order. The browse and save calls use
 * only the stored records, except openData, which rereads a file's inode to build its stream.
 */
#include "filesystems/ext/ext2Class.h"

#include <algorithm>
#include <cstdio>

#include "filesystems/EntryFormat.h"
#include "filesystems/ParserRegistry.h"
#include "filesystems/ext/ExtDataStream.h"

namespace quenlow::fs {

namespace {

// A text longer than the 96-byte buffer is cut short by snprintf rather than overrunning it.
std::string counted(const char* format, uint64_t a, uint64_t b) {
    char text[96];
    std::snprintf(text, sizeof text, format, static_cast<unsigned long long>(a), static_cast<unsigned long long>(b));
    return text;
}

}  // namespace

ParserInfo extParserInfo() {
    ParserInfo info;
    info.name = "ext2/3/4";
    info.kind = FileSystemKind::Ext;
    info.typeNames = {"extX", "ext2", "ext3", "ext4"};
    info.modes = {Mode::Standard};
    info.create = [](const ParserSetup& setup) { return std::make_unique<ext2Class>(setup); };
    return info;
}

ext2Class::ext2Class(const ParserSetup& setup) : setup_(setup), volume_(setup.view) {}

ext2Class::~ext2Class() = default;

ParseOutcome ext2Class::parse(WorkControl& control, Feedback& feedback, Mode) {
    // Both tables are cleared first, so a repeated parse starts from nothing.
    entries_.clear();
    entryTable_.clear();
    rootItem_ = insertRootItem(setup_);
    const int64_t volumeBytes = volumes::recordSizeBytes(setup_.volume);
    if (volumeBytes == 0) return {Status::failure("the volume's size is 0: nothing to read"), true};
    if (!volume_.findSuperblock(volumeBytes, control))
        return {Status::failure("no ext2/ext3/ext4 superblock was found on the volume"), true};
    // Only these exact read-only feature values give a message; any other value says nothing.
    switch (volume_.superblock().featureRoCompat) {
        case 0: feedback.message(kExt2Text); break;
        case 3: feedback.message(kExt3Text); break;
        case 0x7B: feedback.message(kExt4Text); break;
        default: break;
    }
    // health_ is reset before the descriptor read, because both the descriptors and the walk add
    // to its unreadable account.
    health_ = {};
    if (!volume_.readDescriptors(&health_.unreadable))
        return {Status::failure("the ext group descriptors lie outside the volume"), true};
    ExtNamingWalk walk(volume_, control, feedback);
    walk.reportTo(&health_.unreadable);
    buildTable(walk.run(), feedback);
    health_.consistency.records += walk.foldersChecked();
    health_.consistency.failedRecords += walk.foldersFailed();
    // Group descriptors that could not be read may be what hides the root's inode table.
    const auto& kinds = health_.unreadable.kinds();
    // Suppose the walk finds that inode 2 is no folder. If no descriptor block failed, rootLost is
    // set. If any group descriptor block could not be read, it is not.
    health_.consistency.rootLost =
        walk.rootLost() && std::none_of(kinds.begin(), kinds.end(), [](const UnreadableStructures& k) {
            return k.kind == MetadataKind::GroupDescriptors;
        });
    // link must come before fillTree, which shows ROOT's children from the lists that link builds.
    link(feedback);
    fillTree(feedback);
    ParseOutcome outcome;
    outcome.health = health_;
    return outcome;
}

// One entry per name of an inode, in key order (a file's hard links are entries that share
// its key; a folder keeps one name, the last the walk gave), the inodes read once: those
// of one group together in pieces of up to 1 MiB of its table. An inode that cannot be read
// leaves its names unused. The "ROOT" record takes key 2.
void ext2Class::buildTable(std::vector<ExtNamed> named, Feedback& feedback) {
    feedback.status("clearing vector....");
    const ExtSuperblock& s = volume_.superblock();
    const uint64_t inodeSize = s.inodeSize;
    // This is the number of inodes per 1 MiB read: 4096 for 256-byte inodes and 8192 for 128-byte
    // ones, with a minimum of 1.
    const uint64_t window = std::max<uint64_t>(1, (uint64_t{1} << 20) / inodeSize);
    entries_.reserve(named.size() + 1);
    std::vector<uint8_t> buffer;
    // named is sorted by key, so each run of one group within window of its first key becomes one
    // read, and a key's hard links share a run. Take keys 10, 10, 500 and 8200 with 8192 per
    // group: 10..500 is one read of 491 inodes, and 8200 starts a new run.
    for (size_t i = 0; i < named.size();) {
        const uint32_t first = static_cast<uint32_t>(named[i].key);
        const uint32_t group = first / s.inodesPerGroup;
        size_t j = i;
        while (j < named.size() && static_cast<uint32_t>(named[j].key) / s.inodesPerGroup == group &&
               static_cast<uint32_t>(named[j].key) - first < window)
            ++j;
        const uint32_t last = static_cast<uint32_t>(named[j - 1].key);
        // inodeOffset takes the inode number, key + 1. When it returns -1, every name in the run
        // is dropped.
        const int64_t at = volume_.inodeOffset(first + 1);
        if (at >= 0) {
            buffer.assign(static_cast<size_t>((last - first + 1) * inodeSize), 0);
            disk::VolumeView::ReadReport report = volume_.readAt(at, buffer.data(), buffer.size());
            // folderKey keeps one name per folder: once a folder's key has made a record, later
            // names at that key in the run are skipped. As run puts the name met last first, that
            // is the name kept.
            int32_t folderKey = -1;
            health_.unreadable.addFailures(MetadataKind::InodeTables, at, report, volume_.blockSize(),
                                           volume_.blockSize() / inodeSize);
            for (size_t k = i; k < j; ++k) {
                // Names at kExtRootKey are dropped, because that key belongs to the synthetic
                // "ROOT" record inserted below.
                if (named[k].key == kExtRootKey || named[k].key == folderKey) continue;
                const uint64_t offset = static_cast<uint64_t>(static_cast<uint32_t>(named[k].key) - first) * inodeSize;
                bool failed = false;
                // An inode is skipped, and its names lost, when any failed or past-source range
                // overlaps it by even one byte. With 256-byte inodes, a failed 512..1024 loses the
                // run's third and fourth inodes.
                for (const auto& list : {report.failed, report.pastSource})
                    for (const disk::ByteRange& r : list)
                        if (r.offset < offset + inodeSize && r.end() > offset) failed = true;
                if (failed) continue;
                ExtInode inode = ExtInode::parse(std::span<const uint8_t>(buffer.data() + offset, inodeSize));
                if (inode.isFolder()) folderKey = named[k].key;
                weigh(inode, named[k]);
                ExtInodeEntry e;
                e.name = std::move(named[k].name);
                e.key = named[k].key;
                e.parentRef = named[k].parentRef;
                // The entry's type replaces the inode's type bits, and the low 12 bits stay. Inode
                // mode 0x81A4 under typeMode 0x4000 gives 0x41A4.
                e.mode = named[k].typeMode != 0 ? static_cast<uint16_t>((inode.mode & 0x0FFF) | named[k].typeMode)
                                                : inode.mode;
                e.size = inode.size;
                e.tableBlock = volume_.groups()[group].inodeTable;
                // The index within the group's table is the key modulo the group size; key 8194
                // with 8192 per group is index 2.
                e.tableIndex = static_cast<uint32_t>(named[k].key) % s.inodesPerGroup;
                e.accessed = inode.accessed, e.changed = inode.changed, e.modified = inode.modified;
                e.nanoseconds = inode.nanoseconds;
                e.uid = inode.uid, e.gid = inode.gid, e.born = inode.born;
                entries_.push_back(std::move(e));
            }
        }
        i = j;
    }
    ExtInodeEntry root;
    root.name = "ROOT";
    root.key = kExtRootKey;
    root.mode = 0x4000;
    root.synthetic = true;
    // lower_bound puts "ROOT" where its key falls, so entries_ stays sorted for refOfKey. No other
    // record at that key survived the loop.
    auto it = std::lower_bound(entries_.begin(), entries_.end(), kExtRootKey,
                               [](const ExtInodeEntry& e, int32_t key) { return e.key < key; });
    entries_.insert(it, std::move(root));
}

void ext2Class::weigh(const ExtInode& inode, const ExtNamed& named) {
    // An inode's type is one of the seven; a directory entry that gives a type gives the
    // inode's own.
    VolumeConsistency& c = health_.consistency;
    // Each named inode counts as one entry and one record. It fails when its type bits are none of
    // the seven, or when the entry gave a different type, such as an inode type of 0xA000 under an
    // entry typed 0x8000.
    ++c.entries;
    ++c.records;
    const uint16_t type = inode.mode & 0xF000;
    const bool known = type == 0x1000 || type == 0x2000 || type == 0x4000 || type == 0x6000 || type == 0x8000 ||
                       type == 0xA000 || type == 0xC000;
    if (!known || (named.typeMode != 0 && named.typeMode != type)) ++c.failedRecords;
}

EntryRef ext2Class::refOfKey(int32_t key) const {
    // lower_bound gives the first record of equal keys. The reference is index + 1, which entry()
    // turns back into an index.
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                               [](const ExtInodeEntry& e, int32_t k) { return e.key < k; });
    if (it == entries_.end() || it->key != key) return kNoEntry;
    return static_cast<EntryRef>(it - entries_.begin()) + 1;
}

// Every entry in key order is pushed at the head of its parent's list, so each list runs in
// falling key order. An entry is never its own child, and as every entry has one parent and
// "ROOT" has none, no list walked from "ROOT" comes back to an entry.
void ext2Class::link(Feedback& feedback) {
    feedback.status("Maintaining Parent Child....");
    feedback.progressRange(0, static_cast<int64_t>(entries_.size()));
    for (size_t i = 0; i < entries_.size(); ++i) {
        // Progress is reported every 4096 records and at the last, so a large volume does not
        // flood the feedback.
        if (i % 4096 == 0 || i + 1 == entries_.size()) {
            feedback.status(counted("Maintaining Parent Child for record %llu of %llu....", i, entries_.size()));
            feedback.progressPosition(static_cast<int64_t>(i + 1));
        }
        ExtInodeEntry& e = entries_[i];
        EntryRow row;
        // The name moves out of the record into the row, which is where names live from here on.
        row.name = std::move(e.name);
        // A parentRef of 0 or below, the entry's own key, or a key with no record leaves the row
        // without a parent. A parent with hard links resolves to its first record.
        if (e.parentRef > 0 && e.parentRef != e.key) {
            if (EntryRef p = refOfKey(e.parentRef); p != kNoEntry) row.parent = static_cast<RowIndex>(p - 1);
        }
        // The synthetic "ROOT" is never a File, whatever its mode says.
        row.kind = e.isFolder() ? EntryKind::Folder : !e.synthetic && e.isFile() ? EntryKind::File : EntryKind::Other;
        // Sizes above INT64_MAX are clamped so they fit the row's signed size.
        row.size = std::min<uint64_t>(e.size, INT64_MAX);
        entryTable_.add(std::move(row));
    }
    SiblingOrder order;
    order.pushAtHead = true;
    entryTable_.link(order);
}

// The first level: the children of "ROOT" but for devices, pipes and sockets.
void ext2Class::fillTree(Feedback& feedback) {
    feedback.status("filling root entries in  tree....");
    const EntryRef root = refOfKey(kExtRootKey);
    // Without a "ROOT" record, kNoRow is shown.
    entryTable_.showChildrenOf(root == kNoEntry ? kNoRow : static_cast<RowIndex>(root - 1));
    fillFirstLevel(setup_.tree, rootItem_, entryTable_.firstLevel());
}

// ---------------------------------------------------------------------------------------
// Entries as the browse and save steps see them

const ExtInodeEntry* ext2Class::entry(EntryRef ref) const {
    // kNoEntry and references past the end give null. Otherwise a reference is index + 1.
    if (ref == kNoEntry || ref > entries_.size()) return nullptr;
    return &entries_[ref - 1];
}

std::string ext2Class::permissionText(uint16_t mode) {
    static const char* const kMarkers[] = {"-OE", "-OW", "-OR", "-GE", "-GW", "-GR", "-UE", "-UW", "-UR"};
    std::string text;
    // Bit 0 maps to "-OE" and bit 8 to "-UR". Mode 0755 gives "-OE-OR-GE-GR-UE-UW-UR", and a mode
    // with none of the nine bits set gives an empty text.
    for (int bit = 0; bit < 9; ++bit)
        if (mode & (1u << bit)) text += kMarkers[bit];
    return text;
}

EntryTexts ext2Class::entryTexts(EntryRef ref) {
    EntryTexts texts;
    const ExtInodeEntry* e = entry(ref);
    // Null and synthetic records give empty texts.
    if (e == nullptr || e->synthetic) return texts;
    texts.created = dateTextFromUnix(e->changed.seconds);
    texts.accessed = dateTextFromUnix(e->accessed.seconds);
    texts.modified = dateTextFromUnix(e->modified.seconds);
    texts.attributes = permissionText(e->mode);
    return texts;
}

// The Creation column shows the inode's change time; the times given here say the same.
EntryTimes ext2Class::times(EntryRef ref) {
    EntryTimes t;
    const ExtInodeEntry* e = entry(ref);
    if (e == nullptr || e->synthetic) return t;
    t.created = e->changed;
    t.changed = e->changed;
    t.accessed = e->accessed;
    t.modified = e->modified;
    // Nine fraction digits are shown only when the inode held nanoseconds.
    t.fractionDigits = e->nanoseconds ? 9 : 0;
    return t;
}

EntryIdentity ext2Class::identity(EntryRef ref) const {
    EntryIdentity id;
    const ExtInodeEntry* e = entry(ref);
    // This flag is set even for the null and "ROOT" results returned next.
    id.createdIsOther = true;
    if (e == nullptr || e->synthetic) return id;
    // The key is turned back into the inode number through uint32, so key 11 gives inode 12.
    id.number = static_cast<uint64_t>(static_cast<uint32_t>(e->key)) + 1;
    id.mode = e->mode;
    id.uid = e->uid;
    id.gid = e->gid;
    id.born = e->born;
    return id;
}

Result<EntryData> ext2Class::openData(EntryRef ref, Feedback&) {
    const ExtInodeEntry* e = entry(ref);
    if (e == nullptr) return Status::failure("not an entry of this volume");
    EntryData data;
    data.times = times(ref);
    // "ROOT" and anything that is not a file get an empty stream, so data.size is 0.
    if (e->synthetic || !e->isFile()) {
        data.stream = std::make_unique<MemoryStream>(std::vector<uint8_t>{});
    } else {
        std::optional<ExtInode> inode = volume_.readInode(static_cast<uint32_t>(e->key) + 1);
        if (!inode) return Status::failure("the inode of this file cannot be read");
        // The entry's own type decides (a directory entry may have said "file").
        inode->mode = e->mode;
        data.stream = ExtDataStream::open(volume_, *inode);
    }
    data.size = data.stream->size();
    return data;
}

}  // namespace quenlow::fs
