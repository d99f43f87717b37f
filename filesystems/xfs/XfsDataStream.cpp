/*
 * Builds the readable stream of an inode's data fork. Local-format data is copied straight from
 * the inode's literal area. Otherwise the volume's block map is walked extent by extent: each
 * extent becomes a volume run, and each gap, unwritten extent or part past its allocation group
 * becomes a hole. Neighbouring holes are merged, and the doubtful ones are noted as damage on the
 * finished stream. For a symbolic link the stream covers a fixed number of blocks and is then
 * handed to linkTarget, which pulls the target's bytes out of them.
 */
#include "filesystems/xfs/XfsDataStream.h"

#include <algorithm>

#include "platform/ByteReader.h"

namespace quenlow::fs {

namespace {

constexpr uint32_t kLinkMagic = 0x58534C4D;  // "XSLM"
constexpr size_t kLinkHeader = 56;
constexpr uint64_t kLongestLink = 1024;

}  // namespace

std::unique_ptr<DataStream> XfsDataStream::open(const XfsVolume& volume, std::span<const uint8_t> bytes,
                                                const XfsInode& inode, uint64_t size, std::string& problem) {
    problem.clear();
    if (inode.format == XfsInode::Local) {
        // Both bounds keep the copied range inside `bytes`: dataForkBytes is 0 when the inode is
        // no longer than its literal offset, and never more than what follows that offset.
        const size_t literal = std::min(inode.literalOffset(), bytes.size());
        const size_t n = static_cast<size_t>(std::min<uint64_t>(size, inode.dataForkBytes(bytes.size())));
        return std::make_unique<MemoryStream>(std::vector<uint8_t>(bytes.begin() + literal, bytes.begin() + literal + n));
    }
    const XfsMapping map = volume.mapDataFork(bytes, inode);
    problem = map.problem;
    const uint64_t bs = volume.blockSize();
    const bool link = inode.isSymlink();
    // This is enough blocks for the longest target once each block's header is taken off, plus one
    // more: ceil(1024 / (bs - 56)) + 1. For example, bs 4096 gives 2 blocks (8192 bytes) and bs
    // 512 gives 4 blocks. The link's own size is applied later, by linkTarget.
    const uint64_t linkBlocks = link ? (kLongestLink + bs - kLinkHeader - 1) / (bs - kLinkHeader) + 1 : 0;
    const uint64_t limit = link ? linkBlocks * bs : size;
    std::vector<Run> runs;
    std::vector<ByteRange> damaged;
    uint64_t at = 0;  // bytes reached
    // Appends a hole of `length` at `at`, joining it to a hole just before it. A hole marked lost
    // is also remembered as damage, which is set on the stream once the stream exists.
    auto hole = [&](uint64_t length, bool lost) {
        if (length == 0) return;
        if (lost) damaged.push_back({at, length});
        if (!runs.empty() && runs.back().hole())
            runs.back().length += length;
        else
            runs.push_back({length, -1});
        at += length;
    };
    for (const XfsExtent& e : map.extents) {
        if (at >= limit) break;
        // Extents out of order or overlapping give nothing twice.
        if (e.logical > (UINT64_MAX / bs) || e.logical * bs < at) continue;
        // The gap up to the extent is a sparse part, reported damaged only when the map was not
        // read whole.
        hole(e.logical * bs - at, !map.complete);
        // Unwritten extents read as zeros wherever they lie. Written ones are cut to the blocks
        // that lie inside their group.
        const uint64_t inside = e.unwritten ? e.count : volume.blocksInGroup(e.physical, e.count);
        if (e.unwritten)
            hole(uint64_t{e.count} * bs, false);
        else if (inside > 0) {
            runs.push_back({inside * bs, volume.blockOffset(e.physical)});
            at += inside * bs;
        }
        // Only the first problem is reported. The cut-off blocks still take their logical space as
        // damaged holes, so later extents keep their offsets.
        if (!e.unwritten && inside < e.count) {
            if (problem.empty()) problem = "an extent runs past its allocation group";
            hole((e.count - inside) * bs, true);
        }
    }
    // `at` may already be past limit, because extents are not cut at it; the stream's size is
    // limit either way.
    if (at < limit) hole(limit - at, !map.complete);
    std::unique_ptr<XfsDataStream> stream(new XfsDataStream(volume.view(), std::move(runs), limit));
    // Damage past the stream's end is dropped, and a range that crosses the end is shortened to
    // it.
    for (const ByteRange& r : damaged)
        if (r.offset < limit) stream->noteDamage(r.offset, std::min(r.length, limit - r.offset));
    if (link) return linkTarget(volume, std::move(stream), size);
    return stream;
}

std::unique_ptr<DataStream> XfsDataStream::linkTarget(const XfsVolume& volume, std::unique_ptr<DataStream> blocks,
                                                      uint64_t size) {
    // The target is at most kLongestLink bytes, however large the inode's size claims.
    const size_t want = static_cast<size_t>(std::min(size, kLongestLink));
    std::vector<uint8_t> raw(static_cast<size_t>(blocks->size()));
    blocks->read(0, raw.data(), raw.size());
    if (!volume.superblock().v5()) {
        raw.resize(std::min(want, raw.size()));
        return std::make_unique<MemoryStream>(std::move(raw));
    }
    std::vector<uint8_t> target;
    const size_t bs = volume.blockSize();
    // On v5 volumes each block must start with the link magic; the walk stops at the first block
    // without it, or once `want` bytes are gathered. For example, size 600 with bs 512 takes 456
    // bytes from the first block and 144 from the second.
    for (size_t at = 0; at + bs <= raw.size() && target.size() < want; at += bs) {
        if (platform::ByteReader(raw.data() + at, bs).be32(0) != kLinkMagic) break;
        const size_t n = std::min(bs - kLinkHeader, want - target.size());
        target.insert(target.end(), raw.begin() + static_cast<std::ptrdiff_t>(at + kLinkHeader),
                      raw.begin() + static_cast<std::ptrdiff_t>(at + kLinkHeader + n));
    }
    return std::make_unique<MemoryStream>(std::move(target));
}

}  // namespace quenlow::fs
