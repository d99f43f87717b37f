/*
 * Opens a Btrfs volume and reads its metadata through the chunk map. open picks the newest usable
 * superblock copy, seeds chunks_ from its system chunk array, and then readChunkTree walks the
 * chunk tree to complete the map. physical, readLogical, readBlock and readAhead turn logical
 * addresses into device offsets with chunks_.locate for super_.devid, and scanTreeBlocks reads
 * through readLogical. Tree blocks pass through check, which validates a node-sized window of a
 * shared slab, and readBlock keeps them in the bounded cache_. walk descends a tree over a key
 * range, fetching the leaves under each level-1 node ahead in joined reads, and findDataSums runs
 * it on the checksum tree given by setChecksumTree.
 */
#include "filesystems/btrfs/BtrfsVolume.h"

#include <algorithm>
#include <unordered_set>

#include "filesystems/btrfs/BtrfsChecksum.h"
#include "platform/ByteReader.h"

namespace quenlow::fs {

namespace {

// When the cache holds this many blocks, remember empties it whole before adding the next one, so
// it never holds more than this.
constexpr size_t kCacheBlocks = 512;
// Joined reads of tree blocks take up to this many bytes (and at least two blocks).
constexpr uint64_t kAheadBytes = uint64_t{1} << 20;

}  // namespace

// Copies are tried in kCopies order, and the loop stops at the first that would end past
// volumeBytes; a negative size lets every copy be tried. A copy replaces the kept one only when it
// is usable at its offset and has a strictly higher generation, so of equal generations the
// earlier copy wins.
bool BtrfsVolume::open(int64_t volumeBytes, std::string& error) {
    openNote_.clear();
    bool found = false;
    std::vector<uint8_t> bytes(BtrfsSuperblock::kSize);
    for (uint64_t at : BtrfsSuperblock::kCopies) {
        if (volumeBytes >= 0 && at + BtrfsSuperblock::kSize > static_cast<uint64_t>(volumeBytes)) break;
        if (!view_.read(static_cast<int64_t>(at), bytes.data(), bytes.size()).ok()) continue;
        BtrfsSuperblock s = BtrfsSuperblock::parse(bytes);
        if (!s.usable(at) || (found && s.generation <= super_.generation)) continue;
        super_ = std::move(s);
        superOffset_ = at;
        found = true;
    }
    if (!found) {
        error = "no Btrfs superblock was found on the volume";
        return false;
    }
    // The chunk tree walk locates its own blocks through this map, so the system array must map at
    // least one chunk.
    if (!chunks_.addSystemArray(super_.sysChunkArray) || chunks_.empty()) {
        error = "the Btrfs system chunk array is damaged";
        return false;
    }
    return readChunkTree(error);
}

// Each walk starts from a copy of the system-array map and adds every chunk item that parses;
// items that fail to parse are skipped and the walk goes on. The current root is read with no
// generation check, and a backup is tried only when some of its blocks fail. A backup is taken
// only if it reads at least one block and none fail. A current tree that reads in part and has no
// whole backup is still used.
bool BtrfsVolume::readChunkTree(std::string& error) {
    const BtrfsKey from{btrfs::kFirstChunkTreeObjectid, btrfs::kChunkItem, 0};
    const BtrfsKey to{btrfs::kFirstChunkTreeObjectid, btrfs::kChunkItem, UINT64_MAX};
    const BtrfsChunkMap system = chunks_;
    auto read = [&](uint64_t root, uint8_t level, uint64_t generation, BtrfsChunkMap& all) {
        all = system;
        return walk(root, level, from, to,
                    [&](const BtrfsKey& key, std::span<const uint8_t> data) {
                        BtrfsChunk chunk;
                        size_t used = 0;
                        if (BtrfsChunk::parse(data, key.offset, chunk, used)) all.add(chunk);
                        return true;
                    },
                    nullptr, generation);
    };
    BtrfsChunkMap all;
    WalkReport report = read(super_.chunkRoot, super_.chunkRootLevel, 0, all);
    if (!report.failed.empty()) {
        // A chunk tree of an earlier commit: its blocks were not written over in place.
        for (const BtrfsBackupRoot& b : super_.backups) {
            // Backups are skipped when empty, equal to the current chunk root, or not older than
            // the superblock. The first that qualifies in backups order is taken, not necessarily
            // the newest.
            if (b.chunkRoot == 0 || b.chunkRoot == super_.chunkRoot || b.chunkRootGeneration >= super_.generation)
                continue;
            BtrfsChunkMap older;
            const WalkReport r = read(b.chunkRoot, b.chunkRootLevel, b.chunkRootGeneration, older);
            if (r.blocks == 0 || !r.failed.empty()) continue;
            openNote_ = "the Btrfs chunk tree of generation " + std::to_string(super_.generation) +
                        " cannot be read whole: it was read from the backup roots of generation " +
                        std::to_string(b.chunkRootGeneration);
            report = r;
            all = std::move(older);
            break;
        }
    }
    if (report.blocks == 0) {
        error = "the Btrfs chunk tree cannot be read (nor that of any backup root)";
        return false;
    }
    // Blocks cached during the walks are dropped, so the cache starts empty under the completed
    // map.
    chunks_ = std::move(all);
    cache_.clear();
    return true;
}

// Example: backups of generations 98, 100 and 99 under a superblock of generation 101 come out as
// 100, 99, 98. A backup naming the current root tree, or one not older, is left out.
std::vector<BtrfsBackupRoot> BtrfsVolume::olderRoots() const {
    std::vector<BtrfsBackupRoot> out;
    for (const BtrfsBackupRoot& b : super_.backups)
        if (b.treeRoot != 0 && b.treeRoot != super_.root && b.treeRootGeneration < super_.generation)
            out.push_back(b);
    std::sort(out.begin(), out.end(), [](const BtrfsBackupRoot& a, const BtrfsBackupRoot& b) {
        return a.treeRootGeneration > b.treeRootGeneration;
    });
    return out;
}

// Only the first copy counts; a first copy beyond INT64_MAX is reported as unmapped, with run set
// to 0.
int64_t BtrfsVolume::physical(uint64_t logical, uint64_t& run) const {
    std::vector<uint64_t> copies = chunks_.locate(logical, super_.devid, run);
    if (copies.empty() || copies[0] > static_cast<uint64_t>(INT64_MAX)) {
        run = 0;
        return -1;
    }
    return static_cast<int64_t>(copies[0]);
}

// The range is split where a mapping ends. With run 4096 at the start and length 10000, the first
// piece is 4096 bytes and the next locate starts at logical + 4096. An unmapped piece (run 0)
// takes all that is left and stays a nothingRead failure. Copies are tried in turn, and the report
// of the last one tried is merged at offset done.
disk::ReadReport BtrfsVolume::readLogical(uint64_t logical, uint8_t* out, size_t length) const {
    disk::ReadReport total;
    size_t done = 0;
    while (done < length) {
        uint64_t run = 0;
        std::vector<uint64_t> copies = chunks_.locate(logical + done, super_.devid, run);
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(run == 0 ? length - done : run, length - done));
        disk::ReadReport best = disk::ReadReport::nothingRead(out + done, piece);
        for (uint64_t at : copies) {
            if (at > static_cast<uint64_t>(INT64_MAX)) continue;
            disk::ReadReport r = view_.read(static_cast<int64_t>(at), out + done, piece);
            best = std::move(r);
            if (best.ok()) break;
        }
        total.merge(best, done);
        done += piece;
    }
    return total;
}

// The address at byte 0x30 must equal logical, and the checksum is verified only for checksum type
// 0; other types rely on the remaining checks. The block shares the slab, so a joined read-ahead
// slab stays alive while any of its blocks is held.
std::shared_ptr<const BtrfsVolume::Block> BtrfsVolume::check(std::shared_ptr<const uint8_t[]> slab, size_t at,
                                                              uint64_t logical, int level, uint64_t generation) const {
    const std::span<const uint8_t> bytes(slab.get() + at, super_.nodeSize);
    // The header's own claims first: they rule out most wrong blocks before the checksum.
    if (platform::ByteReader(bytes).le64(0x30) != logical) return nullptr;
    if (super_.checksumType == 0 && !blockChecksumHolds(bytes)) return nullptr;
    auto block = std::make_shared<Block>();
    block->node = BtrfsNode::parse(bytes);
    const BtrfsNode& n = block->node;
    if (n.fsid != super_.metadataUuid || n.level >= btrfs::kMaxLevel || !n.sound) return nullptr;
    if ((level >= 0 && n.level != level) || (generation != 0 && n.generation != generation)) return nullptr;
    block->slab = std::move(slab);
    block->at = at;
    return block;
}

void BtrfsVolume::remember(uint64_t logical, const std::shared_ptr<const Block>& block) const {
    if (cache_.size() >= kCacheBlocks) cache_.clear();
    cache_.emplace(logical, block);
}

// A cached block is returned only if it matches the asked level and generation; a mismatch gives
// null without reading the copies again. The block must lie whole in the first mapped run. Each
// copy is read into its own slab, and the first that checks is cached and returned.
std::shared_ptr<const BtrfsVolume::Block> BtrfsVolume::readBlock(uint64_t logical, int level,
                                                                 uint64_t generation) const {
    if (auto it = cache_.find(logical); it != cache_.end()) {
        const BtrfsNode& n = it->second->node;
        if ((level < 0 || n.level == level) && (generation == 0 || n.generation == generation)) return it->second;
        return nullptr;
    }
    const size_t size = super_.nodeSize;
    uint64_t run = 0;
    std::vector<uint64_t> copies = chunks_.locate(logical, super_.devid, run);
    if (run < size) return nullptr;
    for (uint64_t at : copies) {
        if (at > static_cast<uint64_t>(INT64_MAX)) continue;
        std::shared_ptr<uint8_t[]> slab = std::make_shared_for_overwrite<uint8_t[]>(size);
        if (!view_.read(static_cast<int64_t>(at), slab.get(), size).ok()) continue;
        if (auto block = check(std::move(slab), 0, logical, level, generation)) {
            remember(logical, block);
            return block;
        }
    }
    return nullptr;
}

// Only the first copy of each child is considered. Children already cached, not contiguous, or too
// close to INT64_MAX to add most are left to readBlock. most is at least two blocks, so a pair of
// adjacent blocks always fits.
void BtrfsVolume::readAhead(const std::vector<std::pair<uint64_t, uint64_t>>& children, Ahead& ahead) const {
    const uint64_t size = super_.nodeSize, most = std::max(kAheadBytes, 2 * size);
    struct Place {
        uint64_t physical, logical, generation;
    };
    std::vector<Place> places;
    places.reserve(children.size());
    for (const auto& [logical, generation] : children) {
        uint64_t run = 0;
        std::vector<uint64_t> copies = chunks_.locate(logical, super_.devid, run);
        if (run < size || copies.empty() || copies[0] > static_cast<uint64_t>(INT64_MAX) - most ||
            cache_.count(logical))
            continue;
        places.push_back({copies[0], logical, generation});
    }
    // By place on the volume: runs of blocks close together (a gap of up to three blocks
    // is read through) are read at once.
    std::sort(places.begin(), places.end(), [](const Place& a, const Place& b) { return a.physical < b.physical; });
    struct Run {
        size_t from, count;
        uint64_t length;
    };
    std::vector<Run> runs;
    // Example with 16 KiB blocks: first copies at 0, 16384 and 65536 join, being 1 and 3 blocks
    // apart start to start (within 4), and give one read of 81920 bytes. One at 147456 would be 5
    // blocks on and would start a new group. Overlapping or equal places also break a group, and
    // single blocks are not read here.
    for (size_t i = 0; i < places.size();) {
        const uint64_t first = places[i].physical;
        size_t n = 1;
        while (i + n < places.size() && places[i + n].physical >= places[i + n - 1].physical + size &&
               places[i + n].physical - places[i + n - 1].physical <= 4 * size &&
               places[i + n].physical - first + size <= most)
            ++n;
        const uint64_t length = places[i + n - 1].physical - first + size;
        if (n > 1) runs.push_back({i, n, length});
        i += n;
    }
    for (const Run& r : runs) {
        std::shared_ptr<uint8_t[]> slab = std::make_shared_for_overwrite<uint8_t[]>(static_cast<size_t>(r.length));
        if (!view_.read(static_cast<int64_t>(places[r.from].physical), slab.get(), static_cast<size_t>(r.length)).ok())
            continue;
        // Each block is checked as a leaf (level 0) with its parent's generation; those that check
        // go to ahead, not to the cache.
        for (size_t k = r.from; k < r.from + r.count; ++k)
            if (auto block = check(slab, static_cast<size_t>(places[k].physical - places[r.from].physical),
                                   places[k].logical, 0, places[k].generation))
                ahead.emplace(places[k].logical, std::move(block));
    }
}

// seen holds every address visited in this walk, so a block reached twice counts in loops and is
// not read again. Each child is read with one level less and its parent's pointer generation, so a
// block at an unexpected level or generation fails and its address goes to failed. go becomes
// false when visit returns false or control asks to stop, and that ends every pending descent.
BtrfsVolume::WalkReport BtrfsVolume::walk(uint64_t root, uint8_t level, const BtrfsKey& from, const BtrfsKey& to,
                                          const Visit& visit, WorkControl* control, uint64_t generation) const {
    WalkReport report;
    std::unordered_set<uint64_t> seen;
    Ahead ahead;
    bool go = true;
    // Visits the block at `logical` whose keys must lie in [low, high].
    std::function<void(uint64_t, int, uint64_t, BtrfsKey, BtrfsKey)> descend =
        [&](uint64_t logical, int lv, uint64_t generation, BtrfsKey low, BtrfsKey high) {
        if (!go) return;
        if (!seen.insert(logical).second) {
            ++report.loops;
            return;
        }
        std::shared_ptr<const Block> block;
        if (auto it = ahead.find(logical); it != ahead.end()) {
            // Not kept: a walk reads each leaf once, and its slab is taken again at once.
            block = std::move(it->second);
            ahead.erase(it);
        } else {
            block = readBlock(logical, lv, generation);
        }
        if (!block) {
            report.failed.push_back(logical);
            return;
        }
        ++report.blocks;
        const BtrfsNode& n = block->node;
        const std::span<const uint8_t> bytes = block->bytes();
        // Control is polled once per leaf, before its items. Items below low or from are skipped,
        // and the first item above high or to ends the leaf.
        if (n.leaf()) {
            if (control != nullptr && control->poll()) {
                report.stopped = true;
                go = false;
                return;
            }
            for (const BtrfsNode::Item& item : n.items) {
                if (item.key < low || item.key < from) continue;
                if (high < item.key || to < item.key) break;
                if (!visit(item.key, bytes.subspan(item.offset, item.size))) {
                    go = false;
                    return;
                }
            }
            return;
        }
        // The children to follow, each with the range of keys it may hold.
        struct Child {
            size_t index;
            BtrfsKey low, high;
        };
        std::vector<Child> children;
        // A child's keys run from its pointer key to just below the next pointer's key, narrowed
        // to the parent's range. Children lying wholly before from are skipped, and the loop ends
        // at the first pointer past to or past the parent's range.
        for (size_t i = 0; i < n.pointers.size(); ++i) {
            const BtrfsKey childLow = std::max(n.pointers[i].key, low);
            BtrfsKey childHigh = high;
            if (i + 1 < n.pointers.size()) {
                const BtrfsKey& next = n.pointers[i + 1].key;
                if (next < from) continue;  // the whole child lies before the range
                // The child holds keys below the next pointer's.
                BtrfsKey below = next;
                // This decrements the key in (objectid, type, offset) order: next {256, 1, 0}
                // gives {256, 0, UINT64_MAX}, and {257, 0, 0} gives {256, 0xFF, UINT64_MAX}.
                if (below.offset > 0) --below.offset;
                else if (below.type > 0) --below.type, below.offset = UINT64_MAX;
                else --below.objectid, below.type = 0xFF, below.offset = UINT64_MAX;
                childHigh = std::min(childHigh, below);
            }
            if (to < n.pointers[i].key || high < childLow) break;
            children.push_back({i, childLow, childHigh});
        }
        // At level 1 the children are leaves, so when more than one will be visited, those not yet
        // seen are fetched ahead in joined reads.
        if (lv == 1 && children.size() > 1) {
            std::vector<std::pair<uint64_t, uint64_t>> leaves;
            leaves.reserve(children.size());
            for (const Child& c : children)
                if (!seen.count(n.pointers[c.index].blockptr))
                    leaves.emplace_back(n.pointers[c.index].blockptr, n.pointers[c.index].generation);
            readAhead(leaves, ahead);
        }
        for (const Child& c : children) {
            if (!go) break;
            descend(n.pointers[c.index].blockptr, lv - 1, n.pointers[c.index].generation, c.low, c.high);
        }
        // Read-ahead blocks that no child took are dropped once this node is done.
        ahead.clear();
    };
    // A root level at or beyond kMaxLevel gives an empty report with zero blocks.
    if (level < btrfs::kMaxLevel) descend(root, level, generation, BtrfsKey{}, BtrfsKey::max());
    return report;
}

// piece is the read-ahead size rounded down to whole blocks: with 16 KiB blocks it is 1048576 (64
// blocks), and a block larger than 1 MiB gives one block per piece. Non-metadata chunks, and
// chunks longer than a known source, are skipped. A trailing partial block of a chunk is not read.
void BtrfsVolume::scanTreeBlocks(const std::function<void(const Block&)>& visit, WorkControl* control) const {
    const uint64_t size = super_.nodeSize, piece = std::max(kAheadBytes, size) / size * size;
    const int64_t source = view_.sourceLength();
    for (const auto& [start, chunk] : chunks_.chunks()) {
        if (!(chunk.type & BtrfsChunk::kMetadata) || (source >= 0 && chunk.length > static_cast<uint64_t>(source)))
            continue;
        for (uint64_t off = 0; off + size <= chunk.length; off += piece) {
            if (control != nullptr && control->poll()) return;
            const uint64_t n = std::min(piece, (chunk.length - off) / size * size);
            std::shared_ptr<uint8_t[]> slab = std::make_shared_for_overwrite<uint8_t[]>(static_cast<size_t>(n));
            (void)readLogical(start + off, slab.get(), static_cast<size_t>(n));  // the checks catch what failed
            for (uint64_t k = 0; k < n; k += size)
                if (auto block = check(slab, static_cast<size_t>(k), start + off + k, -1, 0)) visit(*block);
        }
    }
}

// reach bounds how far before logical a checksum item may start. A leaf holds at most nodeSize/4
// four-byte sums, so with 16384-byte nodes and 4096-byte sectors that is 4096 sums, 16 MiB back.
// Only the entries appended here are sorted; what out held before is left as it was.
void BtrfsVolume::findDataSums(uint64_t logical, uint64_t length, SectorSums& out) const {
    if (!verifiesData() || length == 0 || logical > UINT64_MAX - length) return;
    const uint64_t sector = super_.sectorSize;
    // An item may start before `logical`: as far back as one leaf of sums reaches.
    const uint64_t reach = uint64_t{super_.nodeSize} / 4 * sector;
    const BtrfsKey from{btrfs::kExtentCsumObjectid, btrfs::kExtentCsum, logical > reach ? logical - reach : 0};
    const BtrfsKey to{btrfs::kExtentCsumObjectid, btrfs::kExtentCsum, logical + length - 1};
    const size_t before = out.size();
    walk(sumRoot_, sumLevel_, from, to, [&](const BtrfsKey& key, std::span<const uint8_t> data) {
        // Each 4-byte group is the little-endian sum of one sector counted from key.offset: with
        // key.offset 1048576 and 4096-byte sectors, k = 8 is the sector at 1056768. The loop ends
        // on address overflow or past the range, and sectors before logical are skipped.
        for (size_t k = 0; k + 4 <= data.size(); k += 4) {
            const uint64_t at = key.offset + (k / 4) * sector;
            if (at < key.offset || at >= logical + length) break;
            if (at >= logical)
                out.emplace_back(at, uint32_t{data[k]} | uint32_t{data[k + 1]} << 8 | uint32_t{data[k + 2]} << 16 |
                                         uint32_t{data[k + 3]} << 24);
        }
        return true;
    });
    std::sort(out.begin() + static_cast<std::ptrdiff_t>(before), out.end());
}

}  // namespace quenlow::fs
