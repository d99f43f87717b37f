/*
 * Keeps two cursors, position_ in the caller's offsets and next_ in readAt()'s shifted by
 * baseOffset_; read() advances both even when readAt() fails.
 */
#include "disk/CoreReader.h"

namespace quenlow::disk {

bool CoreReader::seek(int64_t offset, int32_t) {
    int64_t target = 0;
    if (__builtin_add_overflow(offset, baseOffset_, &target) || target < 0) return false;
    position_ = offset;
    next_ = target;
    return true;
}

bool CoreReader::read(void* buffer, uint32_t count) {
    if (count == 0) return true;
    const int64_t at = next_;
    next_ += count;
    position_ += count;
    return readAt(at, buffer, count).ok();
}

}  // namespace quenlow::disk
