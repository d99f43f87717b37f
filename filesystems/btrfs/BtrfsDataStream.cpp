#include "filesystems/btrfs/BtrfsDataStream.h"

#include <algorithm>
#include <cstring>

#include "filesystems/btrfs/BtrfsDecompress.h"

namespace quenlow::fs {

namespace {

// Runs of the volume, with the parts that no chunk maps here known damaged from the start.
class MappedRuns : public RunStream {
public:
    using RunStream::RunStream;
    using DataStream::noteDamage;
};

}  // namespace

std::unique_ptr<DataStream> BtrfsDataStream::open(const BtrfsVolume& volume, std::vector<BtrfsExtentRecord> records,
                                                  uint64_t size) {
    std::vector<Piece> pieces;
    uint64_t at = 0;  // file bytes covered so far
    bool packed = false;
    auto hole = [&](uint64_t to) {
        if (to <= at) return;
        if (!pieces.empty() && pieces.back().kind == Piece::Kind::Hole)
            pieces.back().length += to - at;
        else
            pieces.push_back({at, to - at, Piece::Kind::Hole, 0, 0});
        at = to;
    };
    for (size_t r = 0; r < records.size() && at < size; ++r) {
        const BtrfsExtentRecord& rec = records[r];
        const BtrfsFileExtent& e = rec.extent;
        uint64_t start = rec.fileOffset, length = e.fileBytes();
        if (length == 0 || start >= size || length > UINT64_MAX - start) continue;
        length = std::min(length, size - start);
        // Items that overlap the ones before them give only what lies beyond.
        uint64_t skip = 0;
        if (start < at) {
            if (start + length <= at) continue;
            skip = at - start;
        }
        hole(start);
        const uint64_t take = length - skip;
        const bool empty = e.kind == BtrfsFileExtent::Kind::Prealloc ||
                           (e.kind == BtrfsFileExtent::Kind::Regular && e.diskBytenr == 0);
        if (empty) {
            hole(at + take);
            continue;
        }
        if (e.kind == BtrfsFileExtent::Kind::Regular && e.compression == BtrfsFileExtent::kNone && !e.encrypted) {
            const uint64_t logical = e.diskBytenr + e.offset + skip;
            if (logical < e.diskBytenr) continue;
            pieces.push_back({at, take, Piece::Kind::Plain, logical, 0});
        } else {
            pieces.push_back({at, take, Piece::Kind::Packed, skip, r});
            packed = true;
        }
        at += take;
    }
    hole(size);
    if (packed) return std::unique_ptr<DataStream>(new BtrfsDataStream(volume, std::move(records), std::move(pieces), size));

    std::vector<RunStream::Run> runs;
    std::vector<ByteRange> unmapped;
    for (const Piece& p : pieces) {
        if (p.kind == Piece::Kind::Hole) {
            runs.push_back({p.length, -1});
            continue;
        }
        uint64_t done = 0;
        while (done < p.length) {
            uint64_t run = 0;
            const int64_t physical = volume.physical(p.logical + done, run);
            const uint64_t n = run == 0 ? p.length - done : std::min(run, p.length - done);
            if (physical < 0) unmapped.push_back({p.fileOffset + done, n});
            runs.push_back({n, physical});
            done += n;
        }
    }
    auto stream = std::make_unique<MappedRuns>(volume.view(), std::move(runs), size);
    for (const ByteRange& r : unmapped) stream->noteDamage(r.offset, r.length);
    return stream;
}

size_t BtrfsDataStream::pieceAt(uint64_t offset) const {
    auto it = std::upper_bound(pieces_.begin(), pieces_.end(), offset,
                               [](uint64_t o, const Piece& p) { return o < p.fileOffset; });
    return it == pieces_.begin() ? 0 : static_cast<size_t>(it - pieces_.begin()) - 1;
}

DataStream::Extent BtrfsDataStream::extentAt(uint64_t offset) const {
    if (offset >= size_ || pieces_.empty()) return {};
    const Piece& p = pieces_[pieceAt(offset)];
    const uint64_t end = std::min(p.fileOffset + p.length, size_);
    return {end > offset ? end - offset : 0, p.kind == Piece::Kind::Hole};
}

const std::vector<uint8_t>& BtrfsDataStream::unpacked(size_t r, const Piece& piece) {
    if (cachedRecord_ == r) return cache_;
    cachedRecord_ = r;
    cache_.clear();
    const BtrfsExtentRecord& rec = records_[r];
    const BtrfsFileExtent& e = rec.extent;
    if (e.encrypted) return cache_;
    if (e.kind == BtrfsFileExtent::Kind::Inline) {
        if (e.compression == BtrfsFileExtent::kNone) {
            cache_ = rec.inlineBytes;
        } else {
            bool complete = false;
            cache_ = btrfsDecompress(e.compression, rec.inlineBytes,
                                     static_cast<size_t>(std::min(e.ramBytes, kMaxDecompressed)), complete);
        }
        return cache_;
    }
    if (e.diskBytes == 0 || e.diskBytes > kMaxDecompressed || e.ramBytes > kMaxDecompressed) return cache_;
    std::vector<uint8_t> packed(static_cast<size_t>(e.diskBytes));
    disk::ReadReport report = volume_.readLogical(e.diskBytenr, packed.data(), packed.size());
    bool complete = false;
    cache_ = btrfsDecompress(e.compression, packed, static_cast<size_t>(e.ramBytes), complete);
    if (!report.ok()) noteDamage(piece.fileOffset, piece.length);
    return cache_;
}

size_t BtrfsDataStream::read(uint64_t offset, void* out, size_t length) {
    if (offset >= size_) return 0;
    length = static_cast<size_t>(std::min<uint64_t>(length, size_ - offset));
    auto* dst = static_cast<uint8_t*>(out);
    size_t done = 0;
    while (done < length) {
        const uint64_t pos = offset + done;
        const Piece& p = pieces_[pieceAt(pos)];
        const uint64_t within = pos - p.fileOffset;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(p.length - within, length - done));
        if (n == 0) break;
        if (p.kind == Piece::Kind::Hole) {
            std::memset(dst + done, 0, n);
        } else if (p.kind == Piece::Kind::Plain) {
            disk::ReadReport report = volume_.readLogical(p.logical + within, dst + done, n);
            for (const auto& list : {report.failed, report.pastSource})
                for (const ByteRange& r : list) noteDamage(pos + r.offset, std::min<uint64_t>(r.length, n - r.offset));
        } else {
            const BtrfsFileExtent& e = records_[p.record].extent;
            const std::vector<uint8_t>& bytes = unpacked(p.record, p);
            // Inline data starts at the file offset of its item; an extent at its offset.
            const uint64_t base = (e.kind == BtrfsFileExtent::Kind::Inline ? 0 : e.offset) + p.logical + within;
            const size_t have = base < bytes.size() ? static_cast<size_t>(std::min<uint64_t>(bytes.size() - base, n)) : 0;
            if (have > 0) std::memcpy(dst + done, bytes.data() + base, have);
            if (have < n) {
                std::memset(dst + done + have, 0, n - have);
                noteDamage(pos + have, n - have);
            }
        }
        done += n;
    }
    return done;
}

}  // namespace quenlow::fs
