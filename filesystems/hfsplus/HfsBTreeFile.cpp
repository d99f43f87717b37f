/*
 * Reads an HFS+ B-tree file, such as the catalog or the extents-overflow file, through its fork's
 * extents. The constructor turns the extents into pieces that map fork offsets to volume offsets,
 * marking pieces outside the volume as unreadable. open must run next to take the node size and
 * count from the header node; forEachNode then reads the nodes in batches through readFork and
 * hands on each node that is fully read, of a known kind and with records. When account_ and
 * consistency_ are set, reads report their failures and nodes are counted.
 */
#include "filesystems/hfsplus/HfsBTreeFile.h"

#include <algorithm>

#include "filesystems/hfsplus/HfsHeaderRecord.h"
#include "filesystems/hfsplus/HfsNodeDescriptor.h"

namespace quenlow::fs {

namespace {

// With 4096-byte nodes, one read covers 1024 nodes.
constexpr size_t kPieceBytes = 4 << 20;

// Half-open ranges: ranges that only touch do not overlap.
bool overlaps(const std::vector<disk::ByteRange>& ranges, uint64_t offset, uint64_t length) {
    for (const disk::ByteRange& r : ranges)
        if (r.offset < offset + length && offset < r.end()) return true;
    return false;
}

}  // namespace

HfsBTreeFile::HfsBTreeFile(disk::VolumeView view, uint32_t blockSize, uint64_t volumeBlocks,
                           std::vector<HfsExtent> extents, uint64_t logicalSize)
    : view_(view) {
    // Blocks the source holds: an extent past them cannot be read either.
    const int64_t source = view.sourceLength();
    // Example: a 1 GiB source with 4096-byte blocks limits extents to the first 262144 blocks.
    if (source >= 0) volumeBlocks = std::min<uint64_t>(volumeBlocks, static_cast<uint64_t>(source) / blockSize);
    uint64_t at = 0;
    for (const HfsExtent& e : extents) {
        // An extent at block 0 or past the end gets volume offset -1 but keeps its length, so
        // later pieces keep their fork offsets: with 4096-byte blocks, {100, 2} maps fork 0 to
        // volume 409600 and the next extent starts at fork 8192.
        bool inside = e.startBlock != 0 && uint64_t{e.startBlock} + e.blockCount <= volumeBlocks;
        uint64_t length = uint64_t{e.blockCount} * blockSize;
        pieces_.push_back({at, inside ? static_cast<int64_t>(uint64_t{e.startBlock} * blockSize) : -1, length});
        at += length;
    }
    // Capped at the logical size, so nodes past the file's end are not counted.
    forkBytes_ = std::min(at, logicalSize);
}

bool HfsBTreeFile::open() {
    // 512 bytes, the smallest HFS+ node size, hold the header node's descriptor and header record.
    std::vector<uint8_t> head(512);
    std::vector<disk::ByteRange> failed;
    readFork(0, head.data(), head.size(), failed);
    HfsHeaderRecord header = HfsHeaderRecord::parse(head);
    // Any unread byte here or an invalid node size fails open, and nodeSize_ stays unset.
    if (!failed.empty() || !header.nodeSizeValid()) return false;
    nodeSize_ = header.nodeSize;
    // Example: 1000 nodes in the header but a 2 MiB fork of 4096-byte nodes give 512.
    nodeCount_ = static_cast<uint32_t>(std::min<uint64_t>(header.totalNodes, forkBytes_ / nodeSize_));
    return true;
}

void HfsBTreeFile::readFork(uint64_t offset, uint8_t* out, size_t bytes, std::vector<disk::ByteRange>& failed) const {
    // Bytes no read fills stay zero.
    std::fill(out, out + bytes, 0);
    uint64_t covered = 0;  // bytes of the request that some piece holds
    for (const Piece& p : pieces_) {
        // The overlap of the request with this piece: a request at 6000 for 4000 bytes and a piece
        // at 8192 of 8192 bytes give 8192 to 10000.
        uint64_t from = std::max(offset, p.forkOffset), to = std::min(offset + bytes, p.forkOffset + p.length);
        if (from >= to) continue;
        covered += to - from;
        if (p.volumeOffset < 0) {
            // Failed ranges are relative to the request's start.
            disk::addRange(failed, from - offset, to - from);
            continue;
        }
        const int64_t at = p.volumeOffset + static_cast<int64_t>(from - p.forkOffset);
        disk::VolumeView::ReadReport report = view_.read(at, out + (from - offset), static_cast<size_t>(to - from));
        // A node holds at most one catalog record (key and file or folder record) per 96 bytes.
        if (account_ != nullptr && nodeSize_ != 0)
            account_->addFailures(kind_, at, report, nodeSize_, kind_ == MetadataKind::CatalogNodes ? nodeSize_ / 96 : 0);
        for (const auto* list : {&report.failed, &report.pastSource})
            for (const disk::ByteRange& r : *list) disk::addRange(failed, from - offset + r.offset, r.length);
    }
    // The shortfall is put at the request's end: 8192 bytes asked with 4096 covered fail from 4096
    // to 8192.
    if (covered < bytes) disk::addRange(failed, covered, bytes - covered);  // past the extents (they are in order)
}

uint32_t HfsBTreeFile::nextReadable(uint32_t node) const {
    for (const Piece& p : pieces_) {
        const uint64_t end = p.forkOffset + p.length;
        if (p.volumeOffset < 0 || end <= uint64_t{node} * nodeSize_) continue;
        // The first node at `node` or later that ends inside this piece.
        uint64_t k = std::max<uint64_t>(node, p.forkOffset / nodeSize_);
        return static_cast<uint32_t>(std::min<uint64_t>(k, nodeCount_));
    }
    return nodeCount_;
}

bool HfsBTreeFile::forEachNode(WorkControl& control, Feedback& feedback,
                               const std::function<void(uint32_t, std::span<const uint8_t>)>& visit) {
    if (nodeSize_ == 0) return true;
    // At least one node per batch, even for nodes above 4 MiB.
    const uint32_t perPiece = static_cast<uint32_t>(std::max<size_t>(1, kPieceBytes / nodeSize_));
    std::vector<uint8_t> buffer(static_cast<size_t>(perPiece) * nodeSize_);
    std::vector<disk::ByteRange> failed;
    feedback.progressRange(0, nodeCount_);
    // Starts at node 1, past the header node, and each step skips nodes that lie only in
    // unreadable pieces.
    for (uint32_t first = nextReadable(1); first < nodeCount_; first = nextReadable(first + std::min(perPiece, nodeCount_ - first))) {
        if (control.poll()) return false;
        feedback.progressPosition(first);
        const uint32_t count = std::min(perPiece, nodeCount_ - first);
        failed.clear();
        readFork(uint64_t{first} * nodeSize_, buffer.data(), size_t{count} * nodeSize_, failed);
        for (uint32_t k = 0; k < count; ++k) {
            std::span<const uint8_t> node(buffer.data() + size_t{k} * nodeSize_, nodeSize_);
            HfsNodeDescriptor d = HfsNodeDescriptor::parse(node);
            const bool unread = overlaps(failed, uint64_t{k} * nodeSize_, nodeSize_);
            // Non-zero nodes that were read count as records, those of an unknown kind also as
            // failures; all-zero nodes count as unused.
            if (consistency_ != nullptr && !unread && std::any_of(node.begin(), node.end(), [](uint8_t b) { return b != 0; })) {
                ++consistency_->records;
                if (!d.knownKind()) ++consistency_->failedRecords;
            }
            // Nodes with any unread byte are skipped, so zeroed gaps never reach visit.
            if (!d.knownKind() || d.recordCount == 0 || unread) continue;
            visit(first + k, node);
        }
    }
    return true;
}

}  // namespace quenlow::fs
