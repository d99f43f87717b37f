#include "filesystems/btrfs/BtrfsVolume.h"

#include <algorithm>
#include <unordered_set>

#include "filesystems/btrfs/BtrfsChecksum.h"

namespace quenlow::fs {

namespace {

constexpr size_t kCacheBlocks = 512;

}  // namespace

bool BtrfsVolume::open(int64_t volumeBytes, std::string& error) {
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
    if (!chunks_.addSystemArray(super_.sysChunkArray) || chunks_.empty()) {
        error = "the Btrfs system chunk array is damaged";
        return false;
    }
    return readChunkTree(error);
}

bool BtrfsVolume::readChunkTree(std::string& error) {
    BtrfsChunkMap all = chunks_;
    const BtrfsKey from{btrfs::kFirstChunkTreeObjectid, btrfs::kChunkItem, 0};
    const BtrfsKey to{btrfs::kFirstChunkTreeObjectid, btrfs::kChunkItem, UINT64_MAX};
    WalkReport report = walk(super_.chunkRoot, super_.chunkRootLevel, from, to,
                             [&](const BtrfsKey& key, std::span<const uint8_t> data) {
                                 BtrfsChunk chunk;
                                 size_t used = 0;
                                 if (BtrfsChunk::parse(data, key.offset, chunk, used)) all.add(chunk);
                                 return true;
                             });
    if (report.blocks == 0) {
        error = "the Btrfs chunk tree cannot be read";
        return false;
    }
    chunks_ = std::move(all);
    cache_.clear();
    return true;
}

int64_t BtrfsVolume::physical(uint64_t logical, uint64_t& run) const {
    std::vector<uint64_t> copies = chunks_.locate(logical, super_.devid, run);
    if (copies.empty() || copies[0] > static_cast<uint64_t>(INT64_MAX)) {
        run = 0;
        return -1;
    }
    return static_cast<int64_t>(copies[0]);
}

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

std::shared_ptr<const BtrfsVolume::Block> BtrfsVolume::readBlock(uint64_t logical, int level) const {
    if (auto it = cache_.find(logical); it != cache_.end()) {
        if (level < 0 || it->second->node.level == level) return it->second;
        return nullptr;
    }
    const size_t size = super_.nodeSize;
    uint64_t run = 0;
    std::vector<uint64_t> copies = chunks_.locate(logical, super_.devid, run);
    if (run < size) return nullptr;
    for (uint64_t at : copies) {
        if (at > static_cast<uint64_t>(INT64_MAX)) continue;
        auto block = std::make_shared<Block>();
        block->bytes.resize(size);
        if (!view_.read(static_cast<int64_t>(at), block->bytes.data(), size).ok()) continue;
        if (super_.checksumType == 0 && !blockChecksumHolds(block->bytes)) continue;
        block->node = BtrfsNode::parse(block->bytes);
        const BtrfsNode& n = block->node;
        if (n.bytenr != logical || n.fsid != super_.metadataUuid || n.level >= btrfs::kMaxLevel || !n.sound) continue;
        if (level >= 0 && n.level != level) continue;
        if (cache_.size() >= kCacheBlocks) cache_.clear();
        cache_.emplace(logical, block);
        return block;
    }
    return nullptr;
}

BtrfsVolume::WalkReport BtrfsVolume::walk(uint64_t root, uint8_t level, const BtrfsKey& from, const BtrfsKey& to,
                                          const Visit& visit, WorkControl* control) const {
    WalkReport report;
    std::unordered_set<uint64_t> seen;
    bool go = true;
    // Visits the block at `logical` whose keys must lie in [low, high].
    std::function<void(uint64_t, int, BtrfsKey, BtrfsKey)> descend = [&](uint64_t logical, int lv, BtrfsKey low,
                                                                         BtrfsKey high) {
        if (!go) return;
        if (!seen.insert(logical).second) {
            ++report.loops;
            return;
        }
        std::shared_ptr<const Block> block = readBlock(logical, lv);
        if (!block) {
            report.failed.push_back(logical);
            return;
        }
        ++report.blocks;
        const BtrfsNode& n = block->node;
        if (n.leaf()) {
            if (control != nullptr && control->poll()) {
                report.stopped = true;
                go = false;
                return;
            }
            for (const BtrfsNode::Item& item : n.items) {
                if (item.key < low || item.key < from) continue;
                if (high < item.key || to < item.key) break;
                if (!visit(item.key, std::span<const uint8_t>(block->bytes).subspan(item.offset, item.size))) {
                    go = false;
                    return;
                }
            }
            return;
        }
        for (size_t i = 0; i < n.pointers.size() && go; ++i) {
            const BtrfsKey childLow = std::max(n.pointers[i].key, low);
            BtrfsKey childHigh = high;
            if (i + 1 < n.pointers.size()) {
                const BtrfsKey& next = n.pointers[i + 1].key;
                if (next < from) continue;  // the whole child lies before the range
                // The child holds keys below the next pointer's.
                BtrfsKey below = next;
                if (below.offset > 0) --below.offset;
                else if (below.type > 0) --below.type, below.offset = UINT64_MAX;
                else --below.objectid, below.type = 0xFF, below.offset = UINT64_MAX;
                childHigh = std::min(childHigh, below);
            }
            if (to < n.pointers[i].key || high < childLow) break;
            descend(n.pointers[i].blockptr, lv - 1, childLow, childHigh);
        }
    };
    if (level < btrfs::kMaxLevel) descend(root, level, BtrfsKey{}, BtrfsKey::max());
    return report;
}

void BtrfsVolume::findDataSums(uint64_t logical, uint64_t length, SectorSums& out) const {
    if (!verifiesData() || length == 0 || logical > UINT64_MAX - length) return;
    const uint64_t sector = super_.sectorSize;
    // An item may start before `logical`: as far back as one leaf of sums reaches.
    const uint64_t reach = uint64_t{super_.nodeSize} / 4 * sector;
    const BtrfsKey from{btrfs::kExtentCsumObjectid, btrfs::kExtentCsum, logical > reach ? logical - reach : 0};
    const BtrfsKey to{btrfs::kExtentCsumObjectid, btrfs::kExtentCsum, logical + length - 1};
    const size_t before = out.size();
    walk(sumRoot_, sumLevel_, from, to, [&](const BtrfsKey& key, std::span<const uint8_t> data) {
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
