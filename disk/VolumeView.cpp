#include "disk/VolumeView.h"

#include <algorithm>
#include <cstring>

namespace quenlow::disk {

VolumeView::VolumeView(const readWriteInterface& reader, int64_t start) : reader_(&reader), start_(start) {}

int64_t VolumeView::sourceLength() const {
    if (reader_ == nullptr) return 0;
    int64_t size = reader_->sizeBytes();
    if (size <= 0) return -1;
    return std::max<int64_t>(0, size - start_);
}

bool VolumeView::pastSource(int64_t offset) const {
    int64_t end = sourceLength();
    return end >= 0 && offset >= end;
}

ReadReport VolumeView::read(int64_t offset, void* buffer, size_t bytes) const {
    if (bytes == 0) return {};
    int64_t absolute = 0;
    if (reader_ == nullptr || offset < 0 || __builtin_add_overflow(offset, start_, &absolute) || absolute < 0) {
        ReadReport report;
        std::memset(buffer, 0, bytes);
        addRange(report.failed, 0, bytes);
        return report;
    }
    return reader_->readAt(absolute, buffer, bytes);
}

}  // namespace quenlow::disk
