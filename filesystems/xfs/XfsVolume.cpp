/*
 * Finds a usable superblock, from the primary at offset 0, from group copies at the primary's
 * group spacing, or from a byte search for copies, and then turns XFS addresses into byte offsets
 * with it. Block and inode numbers carry their group in the high bits, so blockOffset() maps them
 * to linear offsets and every read goes through it. inodeChunks() reads each group's inode header
 * and walks its inode B+tree to list allocated inode chunks; mapDataFork() turns an inode's extent
 * list or block-map B+tree into extents sorted by file offset. findSuperblock() must succeed
 * first, since every other method reads the adopted super_.
 */
#include "filesystems/xfs/XfsVolume.h"

#include <algorithm>
#include <unordered_set>

#include "filesystems/xfs/XfsBtreeBlock.h"
#include "platform/ByteReader.h"

namespace quenlow::fs {

namespace {

// No tree of a group or file is taller (the per-group trees stay below 9 levels).
constexpr unsigned kMaxLevels = 9;
// The largest sector a superblock is read with.
constexpr size_t kMaxSector = 32768;
// The most extents one fork is mapped with: far beyond any real file, bounded memory.
constexpr size_t kMaxExtents = size_t{1} << 22;

}  // namespace

// A superblock becomes super_ only when its geometry is sound and, for version 5, its CRC matches;
// a rejected one leaves super_ unchanged.
bool XfsVolume::adopt(const XfsSuperblock& s, std::span<const uint8_t> sector) {
    if (!s.sound() || !s.crcValid(sector)) return false;
    super_ = s;
    return true;
}

// Returns true once a superblock is adopted; `note` is set only when a group copy stood in for the
// primary.
bool XfsVolume::findSuperblock(int64_t volumeBytes, WorkControl& control, std::string& note) {
    std::vector<uint8_t> sector(kMaxSector);
    // The full 32 KiB is read so that any sector size a superblock may declare is covered by the
    // CRC check.
    view_.readQuiet(0, sector.data(), sector.size());
    const XfsSuperblock primary = XfsSuperblock::parse(sector);
    if (adopt(primary, sector)) return true;
    const std::string why = primary.magic != XfsSuperblock::kMagic ? "the primary superblock is missing"
                            : !primary.sound()                      ? "the primary superblock is damaged"
                                                                    : "the primary superblock fails its CRC";
    auto found = [&](uint64_t group) {
        note = why + ": the copy of allocation group " + std::to_string(group) + " was read";
        return true;
    };
    // The primary's group and block sizes, when they still make sense.
    const uint64_t groupBytes = uint64_t{primary.agBlocks} * primary.blockSize;
    // The primary's group size is trusted for the copy search only if its block size is a power of
    // two from 512 to 65536 and its groups have at least 5 blocks.
    if (primary.magic == XfsSuperblock::kMagic && primary.agBlocks >= 5 && primary.blockSize >= 512 &&
        primary.blockSize <= 65536 && (primary.blockSize & (primary.blockSize - 1)) == 0) {
        // Tries the copies of groups 1 to 64 at multiples of the primary's group size that still
        // lie inside the volume.
        for (uint64_t g = 1; g <= 64 && g * groupBytes < static_cast<uint64_t>(volumeBytes); ++g) {
            view_.readQuiet(static_cast<int64_t>(g * groupBytes), sector.data(), sector.size());
            const XfsSuperblock copy = XfsSuperblock::parse(sector);
            // A copy must agree with the primary's group and block sizes, so a stray superblock of
            // another geometry is not adopted here.
            if (copy.agBlocks == primary.agBlocks && copy.blockSize == primary.blockSize && adopt(copy, sector))
                return found(g);
        }
    }
    // Groups are made of equal size (the last one may be shorter), rounded up to whole blocks
    // and to the stripe unit: group 1 of a volume of n groups lies a little past 1/n of it.
    constexpr int64_t kSearched = int64_t{1} << 30;
    uint64_t group = 0;
    // Tries 2 to 64 groups for as long as 1/n of the volume exceeds 1 GiB; smaller guesses fall
    // inside the first-gigabyte scan below.
    for (int64_t n = 2; n <= 64 && volumeBytes / n > kSearched; ++n) {
        // Example: for a 100 GiB volume and n = 4, near is 25 GiB and the window runs from 256 KiB
        // before it to 2 MiB after it.
        const int64_t near = volumeBytes / n / 512 * 512;
        if (searchCopies(near - (256 << 10), near + (2 << 20), control, group)) return found(group);
        if (control.poll()) return false;
    }
    // Scanning from 512 skips offset 0, where the primary was already rejected.
    if (searchCopies(512, std::min(volumeBytes, kSearched), control, group)) return found(group);
    return false;
}

// Checks every 512-byte boundary in [from, to) for a superblock copy and reports the group it
// belongs to.
bool XfsVolume::searchCopies(int64_t from, int64_t to, WorkControl& control, uint64_t& group) {
    constexpr int64_t kChunk = 1 << 20;
    // Each 1 MiB step reads an extra 32 KiB, so a candidate starting near the end of the step
    // still has a whole maximal sector in the buffer.
    std::vector<uint8_t> buffer(kChunk + kMaxSector);
    for (int64_t base = from; base < to; base += kChunk) {
        if (control.poll()) return false;
        view_.readQuiet(base, buffer.data(), buffer.size());
        for (int64_t at = 0; at < kChunk && base + at < to; at += 512) {
            const platform::ByteReader in(buffer.data() + at, 4);
            if (in.be32(0) != XfsSuperblock::kMagic) continue;
            const std::span<const uint8_t> here(buffer.data() + at, kMaxSector);
            const XfsSuperblock copy = XfsSuperblock::parse(here);
            const uint64_t groupBytes = uint64_t{copy.agBlocks} * copy.blockSize;
            const uint64_t offset = static_cast<uint64_t>(base + at);
            // A copy must sit at an exact multiple of its own group size and below its group
            // count, which both filters out chance magic numbers and gives its group number.
            if (groupBytes == 0 || offset % groupBytes != 0 || offset / groupBytes >= copy.agCount) continue;
            if (adopt(copy, here)) {
                group = offset / groupBytes;
                return true;
            }
        }
    }
    return false;
}

// Block numbers are the group shifted by agBlockLog with the block in the group below it, while
// groups hold only agBlocks blocks. Example: agBlockLog 16, agBlocks 50000, block (2 << 16) | 10
// gives linear block 100010. Returns -1 for in-group parts at or past agBlocks and for blocks past
// the volume's end.
int64_t XfsVolume::blockOffset(uint64_t block) const {
    const uint64_t group = block >> super_.agBlockLog;
    const uint64_t inGroup = block & ((uint64_t{1} << super_.agBlockLog) - 1);
    if (group >= super_.agCount || inGroup >= super_.agBlocks) return -1;
    const uint64_t linear = group * super_.agBlocks + inGroup;
    if (linear >= super_.dataBlocks) return -1;
    return static_cast<int64_t>(linear * super_.blockSize);
}

// Counts how many of `count` blocks from `block` stay inside its group, which may be the short
// last one. Example: dataBlocks 130000, agBlocks 50000, group 2 ends at 30000, so 100 blocks from
// in-group block 29990 give 10. Zero when `block` itself is invalid.
uint64_t XfsVolume::blocksInGroup(uint64_t block, uint64_t count) const {
    if (blockOffset(block) < 0) return 0;
    const uint64_t group = block >> super_.agBlockLog;
    const uint64_t inGroup = block & ((uint64_t{1} << super_.agBlockLog) - 1);
    const uint64_t groupEnd = std::min<uint64_t>(super_.agBlocks, super_.dataBlocks - group * super_.agBlocks);
    return std::min(count, groupEnd - inGroup);
}

uint64_t XfsVolume::inodeNumber(uint32_t group, uint32_t groupInode) const {
    return (uint64_t{group} << (super_.agBlockLog + super_.inodesPerBlockLog)) | groupInode;
}

// Splits the number into group, block in the group (the next agBlockLog bits) and slot (the low
// inodesPerBlockLog bits). Example: logs 16 and 3, number (1 << 19) | (5 << 3) | 2 is slot 2 of
// block 5 of group 1.
int64_t XfsVolume::inodeOffset(uint64_t number) const {
    const unsigned perBlock = super_.inodesPerBlockLog;
    const uint64_t block = (number >> (super_.agBlockLog + perBlock) << super_.agBlockLog) |
                           ((number >> perBlock) & ((uint64_t{1} << super_.agBlockLog) - 1));
    const int64_t at = blockOffset(block);
    if (at < 0) return -1;
    return at + static_cast<int64_t>((number & ((uint64_t{1} << perBlock) - 1)) * super_.inodeSize);
}

std::optional<std::vector<uint8_t>> XfsVolume::readInode(uint64_t number) const {
    const int64_t at = inodeOffset(number);
    if (at < 0) return std::nullopt;
    // The enclosing block is read whole and the inode copied out of it; sound() makes
    // inodesPerBlock inodes fill a block exactly, so the copy stays inside it.
    const int64_t blockStart = at - at % super_.blockSize;
    std::vector<uint8_t> block(super_.blockSize);
    if (!view_.read(blockStart, block.data(), block.size()).ok()) return std::nullopt;
    const auto from = block.begin() + (at - blockStart);
    return std::vector<uint8_t>(from, from + super_.inodeSize);
}

std::vector<XfsGroupChunk> XfsVolume::inodeChunks(WorkControl& control, VolumeHealth& health,
                                                   std::vector<std::string>& faults) const {
    std::vector<XfsGroupChunk> chunks;
    std::vector<uint8_t> sector(super_.sectorSize);
    for (uint32_t g = 0; g < super_.agCount; ++g) {
        if (control.poll()) break;
        // Each group's inode header sits in its third sector, counted from the group's first byte.
        const int64_t at = static_cast<int64_t>(uint64_t{g} * super_.agBlocks * super_.blockSize) + 2 * super_.sectorSize;
        const disk::VolumeView::ReadReport report = view_.read(at, sector.data(), sector.size());
        // A sector that cannot be read is recorded against the volume's health and that group is
        // skipped.
        if (health.unreadable.addFailures(MetadataKind::BootSector, at, report, super_.sectorSize, 0)) continue;
        const XfsAgInodeHeader agi = XfsAgInodeHeader::parse(sector);
        ++health.consistency.records;
        if (!agi.valid(sector, g, super_.v5()) || agi.levels == 0 || agi.levels > kMaxLevels ||
            agi.root >= super_.agBlocks) {
            ++health.consistency.failedRecords;
            // A header that passes when checked without a CRC but fails with one is reported as
            // failing its CRC; any other failure is reported as damage.
            const bool crc = agi.valid(sector, g, false) && !agi.valid(sector, g, super_.v5());
            faults.push_back("the inode header (AGI) of allocation group " + std::to_string(g) +
                             (crc ? " fails its CRC" : " is damaged") + ": its inodes are read only where folders name them");
            continue;
        }
        walkInodeTree(g, agi.root, agi.levels, chunks, health, faults);
    }
    return chunks;
}

void XfsVolume::walkInodeTree(uint32_t group, uint32_t root, uint32_t levels, std::vector<XfsGroupChunk>& out,
                              VolumeHealth& health, std::vector<std::string>& faults) const {
    const size_t bs = super_.blockSize;
    const std::string tree = "the inode B+tree of allocation group " + std::to_string(group);
    std::vector<uint8_t> block(bs);
    std::unordered_set<uint32_t> seen;
    // Depth first, children in key order: (block, level expected).
    std::vector<std::pair<uint32_t, uint32_t>> stack{{root, levels - 1}};
    while (!stack.empty()) {
        const auto [agBlock, level] = stack.back();
        stack.pop_back();
        // The seen set makes a block reached twice count as a loop, so a cyclic tree ends instead
        // of repeating.
        if (agBlock >= super_.agBlocks || !seen.insert(agBlock).second) {
            ++health.consistency.loops;
            faults.push_back(tree + (agBlock >= super_.agBlocks ? " points past its group" : " loops"));
            continue;
        }
        const int64_t at = blockOffset((uint64_t{group} << super_.agBlockLog) | agBlock);
        if (at < 0) continue;
        const disk::VolumeView::ReadReport report = view_.read(at, block.data(), bs);
        if (health.unreadable.addFailures(MetadataKind::InodeTables, at, report, bs, 0)) continue;
        const XfsBtreeBlock header = XfsBtreeBlock::parse(block, XfsBtreeBlock::Form::Short, super_.v5());
        ++health.consistency.records;
        // Each block must be a valid short-form node at exactly the level its parent implies.
        if (!header.valid(block, XfsBtreeBlock::Form::Short, super_.v5()) || header.level != level) {
            ++health.consistency.failedRecords;
            const bool crc = header.magicRight(XfsBtreeBlock::Form::Short, super_.v5()) && header.level == level;
            faults.push_back("block " + std::to_string(agBlock) + " of " + tree + (crc ? " fails its CRC" : " is damaged"));
            continue;
        }
        const platform::ByteReader in(block);
        if (level == 0) {
            // The record count is clamped to what the block can hold, so a corrupt count cannot
            // read past it.
            const size_t n = std::min<size_t>(header.records, header.capacity(bs, XfsInodeChunk::kBytes));
            for (size_t i = 0; i < n; ++i) {
                const size_t r = header.headerBytes + i * XfsInodeChunk::kBytes;
                out.push_back({group, XfsInodeChunk::parse(std::span(block).subspan(r, XfsInodeChunk::kBytes),
                                                           super_.sparseInodes())});
            }
            continue;
        }
        // Interior nodes hold 4-byte keys then 4-byte pointers; the pointers start after all
        // `most` key slots, not after the used ones.
        const size_t most = header.capacity(bs, 8);
        const size_t n = std::min<size_t>(header.records, most);
        // Children are pushed in reverse so the lowest key is popped first, which emits chunks in
        // key order.
        for (size_t i = n; i-- > 0;) stack.emplace_back(in.be32(header.headerBytes + most * 4 + i * 4), level - 1);
    }
}

XfsMapping XfsVolume::mapDataFork(std::span<const uint8_t> inodeBytes, const XfsInode& inode) const {
    XfsMapping map;
    const size_t literal = inode.literalOffset();
    if (literal > inodeBytes.size()) return map;
    // The data fork begins at the inode's literal area; its length comes from the inode for this
    // inode size.
    const std::span<const uint8_t> fork = inodeBytes.subspan(literal, inode.dataForkBytes(inodeBytes.size()));
    if (inode.format == XfsInode::Extents) {
        const size_t room = fork.size() / XfsExtent::kBytes;
        // A count larger than the fork holds is recorded as a problem, and only the extents that
        // fit are read.
        if (inode.dataExtents > room) {
            map.complete = false;
            map.problem = "the inode claims " + std::to_string(inode.dataExtents) + " extents, its fork holds " +
                          std::to_string(room);
        }
        const size_t n = static_cast<size_t>(std::min<uint64_t>(inode.dataExtents, room));
        for (size_t i = 0; i < n; ++i) map.extents.push_back(XfsExtent::parse(fork.subspan(i * XfsExtent::kBytes)));
    } else if (inode.format == XfsInode::Btree) {
        const platform::ByteReader in(fork);
        const unsigned level = in.be16(0), records = in.be16(2);
        // The in-inode root has a 4-byte header, then 8-byte keys and 8-byte pointers; `most` is
        // how many pairs fit, and pointers start after all its key slots.
        const size_t most = fork.size() >= 4 ? (fork.size() - 4) / 16 : 0;
        // The root in the inode must point to blocks below it, so level 0 is rejected along with
        // overlarge levels or counts.
        if (level == 0 || level > kMaxLevels || records > most) {
            map.complete = false;
            map.problem = "the root of the block map is damaged";
            return map;
        }
        std::unordered_set<uint64_t> seen;
        // The walk stops at the first child that returns false, which only the extent limit
        // causes.
        for (size_t i = 0; i < records; ++i)
            if (!mapNode(in.be64(4 + most * 8 + i * 8), level - 1, map, seen)) break;
    }
    // Extents are ordered by file offset; the stable sort keeps tree order among equal offsets.
    // Forks in other formats return here with no extents.
    std::stable_sort(map.extents.begin(), map.extents.end(),
                     [](const XfsExtent& a, const XfsExtent& b) { return a.logical < b.logical; });
    return map;
}

bool XfsVolume::mapNode(uint64_t blockNumber, unsigned level, XfsMapping& map, std::unordered_set<uint64_t>& seen) const {
    // Records only the first problem and marks the map incomplete, then lets the caller go on to
    // the next sibling.
    auto fail = [&](std::string why) {
        if (map.complete) map.problem = std::move(why);
        map.complete = false;
        return true;  // the siblings may still be read
    };
    // Only the extent limit stops the whole walk; it is checked before each node, so one leaf may
    // still push the total past kMaxExtents.
    if (map.extents.size() >= kMaxExtents) return !fail("the block map holds too many extents");
    // The seen set spans the whole fork, so any block reached twice is taken as a loop.
    if (!seen.insert(blockNumber).second) return fail("the block map loops");
    const int64_t at = blockOffset(blockNumber);
    if (at < 0) return fail("a block of the block map lies outside the volume");
    const size_t bs = super_.blockSize;
    std::vector<uint8_t> block(bs);
    if (!view_.read(at, block.data(), bs).ok()) return fail("a block of the block map could not be read");
    const XfsBtreeBlock header = XfsBtreeBlock::parse(block, XfsBtreeBlock::Form::Long, super_.v5());
    if (!header.valid(block, XfsBtreeBlock::Form::Long, super_.v5()))
        return fail(super_.v5() ? "a block of the block map fails its CRC" : "a block of the block map is damaged");
    if (header.level != level) return fail("a block of the block map is at the wrong level");
    const platform::ByteReader in(block);
    if (level == 0) {
        const size_t n = std::min<size_t>(header.records, header.capacity(bs, XfsExtent::kBytes));
        for (size_t i = 0; i < n; ++i)
            map.extents.push_back(XfsExtent::parse(std::span(block).subspan(header.headerBytes + i * XfsExtent::kBytes)));
        return true;
    }
    // Long-form interior nodes hold 8-byte keys then 8-byte pointers, the pointers starting after
    // all `most` key slots.
    const size_t most = header.capacity(bs, 16);
    const size_t n = std::min<size_t>(header.records, most);
    for (size_t i = 0; i < n; ++i)
        if (!mapNode(in.be64(header.headerBytes + most * 8 + i * 8), level - 1, map, seen)) return false;
    return true;
}

}  // namespace quenlow::fs
