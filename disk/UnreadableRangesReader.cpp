#include "disk/UnreadableRangesReader.h"

#include <algorithm>
#include <cstring>

namespace quenlow::disk {

UnreadableRangesReader::UnreadableRangesReader(readWriteInterface& inner, std::vector<ByteRange> failing)
    : readWriteInterface(inner.context()), inner_(inner) {
    for (const ByteRange& r : failing) fail(r.offset, r.length);
    length = inner_.sizeBytes();
    handle = inner_.handle;
}

UnreadableRangesReader::UnreadableRangesReader(std::unique_ptr<readWriteInterface> inner, std::vector<ByteRange> failing)
    : UnreadableRangesReader(*inner, std::move(failing)) {
    owned_ = std::move(inner);
}

void UnreadableRangesReader::fail(uint64_t offset, uint64_t bytes) {
    if (bytes == 0) return;
    const uint64_t first = offset / kSectorSize * kSectorSize;
    const uint64_t last = offset + bytes < offset ? UINT64_MAX : offset + bytes - 1;
    const uint64_t end = last / kSectorSize >= UINT64_MAX / kSectorSize ? UINT64_MAX / kSectorSize * kSectorSize
                                                                         : (last / kSectorSize + 1) * kSectorSize;
    addRange(failing_, first, end - first);
}

uint32_t UnreadableRangesReader::readableSectors(int64_t offset, uint32_t sectors) const {
    if (offset < 0) return 0;
    const uint64_t from = static_cast<uint64_t>(offset) / kSectorSize * kSectorSize;
    const uint64_t end = static_cast<uint64_t>(offset) + uint64_t{sectors} * kSectorSize;
    // The first failing range that ends after the first sector starts.
    auto it = std::upper_bound(failing_.begin(), failing_.end(), from,
                               [](uint64_t o, const ByteRange& r) { return o < r.end(); });
    if (it == failing_.end() || it->offset >= end) return sectors;
    if (it->offset <= static_cast<uint64_t>(offset)) return 0;
    // Whole sectors before the one the range starts in.
    return static_cast<uint32_t>((it->offset - static_cast<uint64_t>(offset)) / kSectorSize);
}

bool UnreadableRangesReader::seek(int64_t offset, int32_t) {
    int64_t target = 0;
    if (__builtin_add_overflow(offset, baseOffset, &target) || target < 0) return false;
    position_ = target;
    return true;
}

bool UnreadableRangesReader::read(void* buffer, uint32_t count) {
    if (count == 0) return true;
    auto* out = static_cast<unsigned char*>(buffer);
    const int64_t at = position_;
    position_ += count;
    std::memset(out, 0, count);
    bool ok = inner_.seek(at, 0) && inner_.read(out, count);
    // Every sector the read touches that fails, zeroed.
    const int64_t first = at / kSectorSize * kSectorSize;
    const uint32_t sectors = static_cast<uint32_t>((static_cast<uint64_t>(at - first) + count + kSectorSize - 1) / kSectorSize);
    bool touched = false;
    for (uint32_t done = 0; done < sectors;) {
        done += readableSectors(first + int64_t{done} * kSectorSize, sectors - done);
        if (done >= sectors) break;
        const int64_t from = std::max<int64_t>(first + int64_t{done} * kSectorSize, at);
        const int64_t to = std::min<int64_t>(first + int64_t{done + 1} * kSectorSize, at + count);
        std::memset(out + (from - at), 0, static_cast<size_t>(to - from));
        touched = true;
        ++done;
    }
    if (touched) ++failedReads;
    return ok && !touched;
}

uint32_t UnreadableRangesReader::readRun(int64_t offset, void* buffer, uint32_t sectors) {
    int64_t at = 0;
    if (sectors == 0 || __builtin_add_overflow(offset, baseOffset, &at) || at < 0) return 0;
    const uint32_t good = readableSectors(at, sectors);
    if (good < sectors) ++failedReads;
    if (good == 0) return 0;
    return std::min(good, inner_.readRun(at, buffer, good));
}

bool UnreadableRangesReader::piecesInside(const Piece* pieces, size_t count) const {
    std::vector<Piece> shifted(pieces, pieces + count);
    for (Piece& p : shifted)
        if (__builtin_add_overflow(p.offset, baseOffset, &p.offset)) return false;
    return inner_.piecesInside(shifted.data(), shifted.size());
}

bool UnreadableRangesReader::readPieces(const Piece* pieces, size_t count) {
    std::vector<Piece> shifted(pieces, pieces + count);
    for (Piece& p : shifted) {
        int64_t at = 0;
        if (__builtin_add_overflow(p.offset, baseOffset, &at) || at < 0) return false;
        if (readableSectors(at, p.sectors) < p.sectors) {
            ++failedReads;
            return false;
        }
        p.offset = at;
    }
    return inner_.readPieces(shifted.data(), shifted.size());
}

}  // namespace quenlow::disk
