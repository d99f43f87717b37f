#include "disk/UnreadableRangesReader.h"

#include <algorithm>
#include <cstring>

namespace quenlow::disk {

UnreadableRangesReader::UnreadableRangesReader(const readWriteInterface& inner, std::vector<ByteRange> failing)
    : CoreReader(inner.context()), inner_(inner) {
    for (const ByteRange& r : failing) fail(r.offset, r.length);
    length_ = inner_.sizeBytes();
    handle_ = inner_.handle();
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

bool UnreadableRangesReader::failIn(int64_t offset, uint8_t* out, size_t bytes, ReadReport& report,
                                    uint64_t reportAt) const {
    if (offset < 0 || bytes == 0) return false;
    // The failing ranges are whole sectors.
    const bool touched = failKnownRanges(failing_, static_cast<uint64_t>(offset), out, bytes, report, reportAt);
    if (touched) ++failedReads_;
    return touched;
}

ReadReport UnreadableRangesReader::readAt(int64_t offset, void* out, size_t bytes) const {
    ReadReport report = inner_.readAt(offset, out, bytes);
    failIn(offset, static_cast<uint8_t*>(out), bytes, report, 0);
    return report;
}

ReadReport UnreadableRangesReader::readSlices(int64_t offset, const Slice* slices, size_t count) const {
    ReadReport report = inner_.readSlices(offset, slices, count);
    uint64_t at = 0;
    for (size_t i = 0; i < count; ++i) {
        failIn(offset + static_cast<int64_t>(at), static_cast<uint8_t*>(slices[i].data), slices[i].bytes, report, at);
        at += slices[i].bytes;
    }
    return report;
}

uint64_t UnreadableRangesReader::readLeading(int64_t offset, const Slice* slices, size_t count) const {
    const uint64_t got = inner_.readLeading(offset, slices, count);
    if (offset < 0 || got == 0) return got;
    const uint64_t from = static_cast<uint64_t>(offset);
    auto it = std::upper_bound(failing_.begin(), failing_.end(), from,
                               [](uint64_t o, const ByteRange& r) { return o < r.end(); });
    if (it == failing_.end() || it->offset >= from + got) return got;
    ++failedReads_;
    return it->offset <= from ? 0 : it->offset - from;
}

bool UnreadableRangesReader::readSlicesCached(int64_t offset, const Slice* slices, size_t count) const {
    if (offset < 0) return false;
    uint64_t bytes = 0;
    for (size_t i = 0; i < count; ++i) bytes += slices[i].bytes;
    const uint64_t from = static_cast<uint64_t>(offset) / kSectorSize * kSectorSize;
    const uint64_t to = (static_cast<uint64_t>(offset) + bytes + kSectorSize - 1) / kSectorSize * kSectorSize;
    auto it = std::upper_bound(failing_.begin(), failing_.end(), from,
                               [](uint64_t o, const ByteRange& r) { return o < r.end(); });
    if (it != failing_.end() && it->offset < to) return false;
    return inner_.readSlicesCached(offset, slices, count);
}

}  // namespace quenlow::disk
