#include "disk/ReadReport.h"

#include <algorithm>
#include <cstring>

namespace quenlow::disk {

void addRange(std::vector<ByteRange>& ranges, uint64_t offset, uint64_t length) {
    if (length == 0) return;
    if (!ranges.empty() && ranges.back().end() >= offset && ranges.back().offset <= offset) {
        ByteRange& last = ranges.back();
        last.length = std::max(last.end(), offset + length) - last.offset;
        return;
    }
    auto at = std::lower_bound(ranges.begin(), ranges.end(), offset,
                               [](const ByteRange& r, uint64_t o) { return r.offset < o; });
    at = ranges.insert(at, ByteRange{offset, length});
    // Join with the neighbours it now touches.
    if (at != ranges.begin() && std::prev(at)->end() >= at->offset) {
        auto before = std::prev(at);
        before->length = std::max(before->end(), at->end()) - before->offset;
        at = ranges.erase(at) - 1;
    }
    while (std::next(at) != ranges.end() && at->end() >= std::next(at)->offset) {
        auto after = std::next(at);
        at->length = std::max(at->end(), after->end()) - at->offset;
        ranges.erase(after);
    }
}

bool failKnownRanges(const std::vector<ByteRange>& failing, uint64_t from, uint8_t* out, size_t bytes,
                     ReadReport& report, uint64_t reportAt) {
    const uint64_t to = from + bytes;
    bool touched = false;
    // The failing ranges that end after the read starts.
    auto it = std::upper_bound(failing.begin(), failing.end(), from,
                               [](uint64_t o, const ByteRange& r) { return o < r.end(); });
    for (; it != failing.end() && it->offset < to; ++it) {
        const uint64_t a = std::max(it->offset, from);
        const uint64_t b = std::min(it->end(), to);
        std::memset(out + (a - from), 0, static_cast<size_t>(b - a));
        addRange(report.failed, reportAt + (a - from), b - a);
        touched = true;
    }
    return touched;
}

ReadReport ReadReport::nothingRead(void* out, size_t bytes) {
    ReadReport report;
    std::memset(out, 0, bytes);
    addRange(report.failed, 0, bytes);
    return report;
}

uint64_t ReadReport::delivered(uint64_t bytes) const {
    uint64_t first = bytes;
    if (!failed.empty()) first = std::min(first, failed.front().offset);
    if (!pastSource.empty()) first = std::min(first, pastSource.front().offset);
    return first;
}

void ReadReport::merge(const ReadReport& other, uint64_t at) {
    for (const ByteRange& r : other.failed) addRange(failed, at + r.offset, r.length);
    for (const ByteRange& r : other.pastSource) addRange(pastSource, at + r.offset, r.length);
}

}  // namespace quenlow::disk
