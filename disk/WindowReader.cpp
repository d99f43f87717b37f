#include "disk/WindowReader.h"

#include <algorithm>
#include <cstring>

namespace quenlow::disk {

WindowReader::WindowReader(std::shared_ptr<const readWriteInterface> inner, int64_t start, int64_t length)
    : CoreReader(inner->context()), inner_(std::move(inner)), start_(std::max<int64_t>(0, start)) {
    const int64_t innerSize = inner_->sizeBytes();
    int64_t available = innerSize > start_ ? innerSize - start_ : 0;
    if (innerSize <= 0) available = std::max<int64_t>(0, length);  // size unknown: the window says
    length_ = std::clamp<int64_t>(length, 0, available);
    handle_ = inner_->handle();
}

bool WindowReader::inside(int64_t offset, uint64_t bytes) const {
    return offset >= 0 && static_cast<uint64_t>(offset) <= static_cast<uint64_t>(length_) &&
           bytes <= static_cast<uint64_t>(length_ - offset);
}

ReadReport WindowReader::readAt(int64_t offset, void* out, size_t bytes) const {
    if (bytes == 0) return {};
    if (offset < 0) return ReadReport::nothingRead(out, bytes);
    const uint64_t within = offset >= length_ ? 0 : std::min<uint64_t>(bytes, static_cast<uint64_t>(length_ - offset));
    ReadReport report;
    if (within > 0) report = inner_->readAt(start_ + offset, out, static_cast<size_t>(within));
    if (within < bytes) {
        std::memset(static_cast<uint8_t*>(out) + within, 0, bytes - within);
        addRange(report.pastSource, within, bytes - within);
    }
    return report;
}

ReadReport WindowReader::readSlices(int64_t offset, const Slice* slices, size_t count) const {
    uint64_t total = 0;
    for (size_t i = 0; i < count; ++i) total += slices[i].bytes;
    if (!inside(offset, total)) return readWriteInterface::readSlices(offset, slices, count);
    return inner_->readSlices(start_ + offset, slices, count);
}

uint64_t WindowReader::readLeading(int64_t offset, const Slice* slices, size_t count) const {
    uint64_t total = 0;
    for (size_t i = 0; i < count; ++i) total += slices[i].bytes;
    if (!inside(offset, total)) return readWriteInterface::readLeading(offset, slices, count);
    return inner_->readLeading(start_ + offset, slices, count);
}

bool WindowReader::readSlicesCached(int64_t offset, const Slice* slices, size_t count) const {
    uint64_t total = 0;
    for (size_t i = 0; i < count; ++i) total += slices[i].bytes;
    return inside(offset, total) && inner_->readSlicesCached(start_ + offset, slices, count);
}

readWriteInterface::Held WindowReader::held(int64_t offset, uint64_t limit) const {
    if (limit == 0) return {};
    if (offset < 0 || offset >= length_ || length_ - offset < static_cast<int64_t>(kSectorSize)) return {false, limit};
    const uint64_t left = static_cast<uint64_t>(length_ - offset) / kSectorSize;
    const Held inner = inner_->held(start_ + offset, std::min(limit, left));
    return {inner.held, std::max<uint64_t>(1, std::min(inner.sectors, left))};
}

bool WindowReader::seek(int64_t offset, int32_t method) {
    return CoreReader::seek(offset, method) && next_ < length_;
}

}  // namespace quenlow::disk
