/*
 * Turns a file's extent records into a readable stream. open walks the records in key order and
 * lays the file out as pieces: holes, plain logical ranges, and packed records whose bytes come
 * from inline data or decompression. It then picks a reader. If any piece is packed or data
 * checksums were gathered, a BtrfsDataStream keeps the pieces: read finds the piece under each
 * position with pieceAt, zero-fills holes, sends plain bytes through readPlain and serves packed
 * bytes from unpacked, which caches one record. Otherwise each plain piece is resolved to device
 * runs once and served by a RunStream, with unmapped ranges noted as damage from the start.
 */
#include "filesystems/btrfs/BtrfsDataStream.h"

#include <algorithm>
#include <cstring>

#include "filesystems/btrfs/BtrfsChecksum.h"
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
                                                  uint64_t size, bool verify) {
    std::vector<Piece> pieces;
    uint64_t at = 0;  // file bytes covered so far
    bool packed = false;
    // Extends the file with zeros from `at` to `to`, growing a preceding hole piece so that
    // adjacent holes stay one piece. A `to` not beyond `at` adds nothing. Example: with at 4096,
    // hole(8192) adds or grows a 4096-byte hole and moves at to 8192.
    auto hole = [&](uint64_t to) {
        if (to <= at) return;
        if (!pieces.empty() && pieces.back().kind == Piece::Kind::Hole)
            pieces.back().length += to - at;
        else
            pieces.push_back({at, to - at, Piece::Kind::Hole, 0, 0});
        at = to;
    };
    // Stops once the file's size is covered, so records beyond it give nothing.
    for (size_t r = 0; r < records.size() && at < size; ++r) {
        const BtrfsExtentRecord& rec = records[r];
        const BtrfsFileExtent& e = rec.extent;
        uint64_t start = rec.fileOffset, length = e.fileBytes();
        // Skips records that are empty, start at or past the file's end, or whose end would wrap
        // past 64 bits. What remains is clipped to the file's size.
        if (length == 0 || start >= size || length > UINT64_MAX - start) continue;
        length = std::min(length, size - start);
        // Items that overlap the ones before them give only what lies beyond.
        uint64_t skip = 0;
        // Example: after `at` reached 4096, a record at 0 of 8192 bytes gets skip 4096 and takes
        // 4096. A record ending at or before 4096 is dropped.
        if (start < at) {
            if (start + length <= at) continue;
            skip = at - start;
        }
        // A gap between the bytes covered so far and this record's start becomes a hole.
        hole(start);
        const uint64_t take = length - skip;
        // Preallocated extents and regular extents with disk address 0 read as zeros.
        const bool empty = e.kind == BtrfsFileExtent::Kind::Prealloc ||
                           (e.kind == BtrfsFileExtent::Kind::Regular && e.diskBytenr == 0);
        if (empty) {
            hole(at + take);
            continue;
        }
        if (e.kind == BtrfsFileExtent::Kind::Regular && e.compression == BtrfsFileExtent::kNone && !e.encrypted) {
            // The piece's first byte lies at the extent's address plus the item's offset into it
            // plus any skipped bytes. If that sum wraps, the record is dropped and `at` stays, so
            // the next hole call fills its range with zeros.
            const uint64_t logical = e.diskBytenr + e.offset + skip;
            if (logical < e.diskBytenr) continue;
            pieces.push_back({at, take, Piece::Kind::Plain, logical, 0});
        } else {
            // A packed piece keeps its skipped byte count in `logical` and its record index,
            // because its bytes come from the record and not from a logical address.
            pieces.push_back({at, take, Piece::Kind::Packed, skip, r});
            packed = true;
        }
        at += take;
    }
    // Fills up to the file's size, so the pieces cover [0, size) with no gaps and in ascending
    // order, which pieceAt's binary search relies on.
    hole(size);
    BtrfsVolume::SectorSums sums;
    // Gathers checksums only for what the pieces use. A plain piece is covered from the start of
    // the sector below its first byte. A non-inline packed record is covered over its whole
    // on-disk extent, since its compressed bytes are checked as they are read. Sorting lets
    // failingSectors find them by binary search.
    if (verify && volume.verifiesData()) {
        const uint64_t sector = volume.sectorSize();
        for (const Piece& p : pieces) {
            if (p.kind == Piece::Kind::Plain) {
                const uint64_t from = p.logical / sector * sector;
                volume.findDataSums(from, p.logical + p.length - from, sums);
            } else if (p.kind == Piece::Kind::Packed && records[p.record].extent.kind != BtrfsFileExtent::Kind::Inline) {
                volume.findDataSums(records[p.record].extent.diskBytenr, records[p.record].extent.diskBytes, sums);
            }
        }
        std::sort(sums.begin(), sums.end());
    }
    // Packed pieces need decompression and gathered checksums need sector-wise reads, so either
    // keeps the piece-based stream. Otherwise the file becomes plain runs.
    if (packed || !sums.empty()) {
        std::unique_ptr<BtrfsDataStream> s(new BtrfsDataStream(volume, std::move(records), std::move(pieces), size));
        s->sums_ = std::move(sums);
        return s;
    }

    std::vector<RunStream::Run> runs;
    std::vector<ByteRange> unmapped;
    for (const Piece& p : pieces) {
        if (p.kind == Piece::Kind::Hole) {
            // Holes and unmapped ranges both take physical -1. Only the unmapped ones are noted as
            // damage below.
            runs.push_back({p.length, -1});
            continue;
        }
        uint64_t done = 0;
        while (done < p.length) {
            uint64_t run = 0;
            const int64_t physical = volume.physical(p.logical + done, run);
            // physical reports in `run` how far its mapping stays contiguous, and a run of 0 takes
            // the rest of the piece in one step. Example: a 200000-byte piece whose first lookup
            // gives run 65536 yields a 65536-byte run, then looks up again from there.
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

// Finds the last piece whose fileOffset is at or below `offset` by binary search over the
// ascending offsets. An offset before every piece gives 0.
size_t BtrfsDataStream::pieceAt(uint64_t offset) const {
    auto it = std::upper_bound(pieces_.begin(), pieces_.end(), offset,
                               [](uint64_t o, const Piece& p) { return o < p.fileOffset; });
    return it == pieces_.begin() ? 0 : static_cast<size_t>(it - pieces_.begin()) - 1;
}

DataStream::Extent BtrfsDataStream::extentAt(uint64_t offset) const {
    // Gives the bytes left in the piece from `offset` and whether it is a hole. Past the end, or
    // with no pieces, the extent is empty.
    if (offset >= size_ || pieces_.empty()) return {};
    const Piece& p = pieces_[pieceAt(offset)];
    const uint64_t end = std::min(p.fileOffset + p.length, size_);
    return {end > offset ? end - offset : 0, p.kind == Piece::Kind::Hole};
}

// Holds only the most recent record's bytes. Consecutive reads within one compressed extent
// decompress it once, but alternating between two records decompresses each again. The record is
// marked cached before the work, so one that gives nothing is not retried.
const std::vector<uint8_t>& BtrfsDataStream::unpacked(size_t r, const Piece& piece) {
    if (cachedRecord_ == r) return cache_;
    cachedRecord_ = r;
    cache_.clear();
    const BtrfsExtentRecord& rec = records_[r];
    const BtrfsFileExtent& e = rec.extent;
    // Encrypted records give no bytes, so read zero-fills them and notes damage.
    if (e.encrypted) return cache_;
    if (e.kind == BtrfsFileExtent::Kind::Inline) {
        if (e.compression == BtrfsFileExtent::kNone) {
            cache_ = rec.inlineBytes;
        } else {
            // `complete` is not consulted: a short result becomes damage when read runs past its
            // end. The output is capped at kMaxDecompressed.
            bool complete = false;
            cache_ = btrfsDecompress(e.compression, rec.inlineBytes,
                                     static_cast<size_t>(std::min(e.ramBytes, kMaxDecompressed)), complete);
        }
        return cache_;
    }
    // Extents with no disk bytes, or with either size above kMaxDecompressed, give no bytes. This
    // bounds both the read buffer and the output.
    if (e.diskBytes == 0 || e.diskBytes > kMaxDecompressed || e.ramBytes > kMaxDecompressed) return cache_;
    std::vector<uint8_t> packed(static_cast<size_t>(e.diskBytes));
    // Reads the whole compressed extent from its logical start, whatever part of it the piece
    // uses.
    disk::ReadReport report = volume_.readLogical(e.diskBytenr, packed.data(), packed.size());
    bool complete = false;
    cache_ = btrfsDecompress(e.compression, packed, static_cast<size_t>(e.ramBytes), complete);
    // A failing sector of compressed bytes spoils what the whole extent gives.
    if (!report.ok() || !failingSectors(e.diskBytenr, packed.data(), packed.size()).empty())
        noteDamage(piece.fileOffset, piece.length);
    return cache_;
}

// Clips the request to the file's size and walks it piece by piece, each step copying at most to
// the end of the current piece.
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
        // n is 0 only when pos lies at or past the end of the piece pieceAt found. Stopping then
        // returns the bytes done so far.
        if (n == 0) break;
        if (p.kind == Piece::Kind::Hole) {
            std::memset(dst + done, 0, n);
        } else if (p.kind == Piece::Kind::Plain) {
            readPlain(p, within, dst + done, n);
        } else {
            const BtrfsFileExtent& e = records_[p.record].extent;
            const std::vector<uint8_t>& bytes = unpacked(p.record, p);
            // Inline data starts at the file offset of its item; an extent at its offset.
            const uint64_t base = (e.kind == BtrfsFileExtent::Kind::Inline ? 0 : e.offset) + p.logical + within;
            const size_t have = base < bytes.size() ? static_cast<size_t>(std::min<uint64_t>(bytes.size() - base, n)) : 0;
            if (have > 0) std::memcpy(dst + done, bytes.data() + base, have);
            // Bytes beyond what the decompressed data reaches are zeros and reported damaged from
            // that file position on.
            if (have < n) {
                std::memset(dst + done + have, 0, n - have);
                noteDamage(pos + have, n - have);
            }
        }
        done += n;
    }
    return done;
}

// Starts at the first sum at or after `logical` and checks with CRC-32C each sector that lies
// wholly within `length` bytes, returning offsets relative to `logical`. A sector only partly
// inside is not checked.
std::vector<uint64_t> BtrfsDataStream::failingSectors(uint64_t logical, const uint8_t* bytes, size_t length) const {
    std::vector<uint64_t> failing;
    if (sums_.empty()) return failing;
    const uint64_t sector = volume_.sectorSize();
    auto it = std::lower_bound(sums_.begin(), sums_.end(), std::make_pair(logical, uint32_t{0}));
    for (; it != sums_.end() && it->first - logical + sector <= length; ++it)
        if (crc32c({bytes + (it->first - logical), static_cast<size_t>(sector)}) != it->second)
            failing.push_back(it->first - logical);
    return failing;
}

// Plain bytes, read in whole sectors where checksums are kept so that each can be checked.
void BtrfsDataStream::readPlain(const Piece& p, uint64_t within, uint8_t* out, size_t n) {
    const uint64_t pos = p.fileOffset + within, logical = p.logical + within;
    // Maps the failed and past-the-source ranges of a read report, given as buffer offsets, onto
    // file positions. `shift` is where the requested bytes begin in the buffer, and only the
    // overlap with [shift, shift+n) is noted.
    auto noteFailures = [&](const disk::ReadReport& report, uint64_t shift) {
        for (const auto& list : {report.failed, report.pastSource})
            for (const ByteRange& r : list) {
                const uint64_t from = std::max(r.offset, shift), end = std::min<uint64_t>(r.end(), shift + n);
                if (end > from) noteDamage(pos + from - shift, end - from);
            }
    };
    // Without checksums the requested bytes are read directly.
    if (sums_.empty()) {
        noteFailures(volume_.readLogical(logical, out, n), 0);
        return;
    }
    const uint64_t sector = volume_.sectorSize();
    // Widens the read to whole sectors so that each can be checked. Example: sector 4096, logical
    // 5000, n 3000 gives from 4096, shift 904 and span 4096, since 904+3000 rounds up to one
    // sector.
    const uint64_t from = logical / sector * sector, shift = logical - from;
    const uint64_t span = (shift + n + sector - 1) / sector * sector;
    std::vector<uint8_t> buffer(static_cast<size_t>(span));
    const disk::ReadReport report = volume_.readLogical(from, buffer.data(), buffer.size());
    std::memcpy(out, buffer.data() + shift, n);
    noteFailures(report, shift);
    // Only the part of a failing sector inside the request is reported. The bytes themselves have
    // already been copied as read.
    for (uint64_t bad : failingSectors(from, buffer.data(), buffer.size())) {
        const uint64_t a = std::max(bad, shift), b = std::min(bad + sector, shift + n);
        if (b > a) noteDamage(pos + a - shift, b - a);
    }
}

}  // namespace quenlow::fs
