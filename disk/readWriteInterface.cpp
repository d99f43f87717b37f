/*
 * Supplies the default behaviour of the reader base. The per-sector calls do nothing and succeed,
 * the byte core is built from seek() and read() under a lock, and the scattered, leading and run
 * reads all come down to readAt(). held() answers from sizeBytes() alone.
 */
#include "disk/readWriteInterface.h"

#include <algorithm>
#include <cstring>

#include "disk/RecoveryContext.h"

namespace quenlow::disk {

bool readWriteInterface::read(void*, uint32_t) { return true; }

bool readWriteInterface::seek(int64_t, int32_t) { return true; }

bool readWriteInterface::rotate(std::string*) { return true; }

ReadReport readWriteInterface::readAt(int64_t offset, void* buffer, size_t bytes) const {
    ReadReport report;
    auto* out = static_cast<uint8_t*>(buffer);
    // A zero-length read reports nothing; a negative offset cannot be sought, so every byte is
    // zeros and reported failed.
    if (bytes == 0) return report;
    if (offset < 0) {
        std::memset(out, 0, bytes);
        addRange(report.failed, 0, bytes);
        return report;
    }
    std::lock_guard<std::mutex> lock(faceMutex_);
    // The lock serialises the position that seek() and read() move, which is why this const method
    // may cast constness away.
    auto* self = const_cast<readWriteInterface*>(this);
    const int64_t size = sizeBytes();
    // seek() adds the base offset; it is taken off first.
    auto sectorAt = [&](int64_t at, uint8_t* into) { return self->seek(at - baseOffset_, 0) && self->read(into, kSectorSize); };
    size_t done = 0;
    while (done < bytes) {
        const int64_t at = offset + static_cast<int64_t>(done);
        const size_t left = bytes - done;
        // An unknown size (0) never reports pastSource; with size 1000, offset 512 and 1024 bytes,
        // the sector at 512 is read and the 512 bytes from 1000 on are zeros.
        if (size > 0 && at >= size) {
            std::memset(out + done, 0, left);
            addRange(report.pastSource, done, left);
            return report;
        }
        uint8_t sector[kSectorSize] = {};
        // The local sector starts zeroed, so a failed read that filled nothing gives zeros; for
        // 1300 bytes, two whole sectors are read, then one more whose first 276 bytes are kept.
        if (left < kSectorSize) {
            // Whole sectors only: one is read and its head kept.
            if (!sectorAt(at, sector)) addRange(report.failed, done, left);
            std::memcpy(out + done, sector, left);
            return report;
        }
        // One sector at a time; one that fails is zeros unless its read left something.
        if (!sectorAt(at, sector)) addRange(report.failed, done, kSectorSize);
        std::memcpy(out + done, sector, kSectorSize);
        done += kSectorSize;
    }
    return report;
}

ReadReport readWriteInterface::readSlices(int64_t offset, const Slice* slices, size_t count) const {
    ReadReport report;
    uint64_t at = 0;
    for (size_t i = 0; i < count; ++i) {
        report.merge(readAt(offset + static_cast<int64_t>(at), slices[i].data, slices[i].bytes), at);
        at += slices[i].bytes;
    }
    return report;
}

uint64_t readWriteInterface::readLeading(int64_t offset, const Slice* slices, size_t count) const {
    uint64_t total = 0;
    for (size_t i = 0; i < count; ++i) total += slices[i].bytes;
    return readSlices(offset, slices, count).delivered(total);
}

readWriteInterface::Held readWriteInterface::held(int64_t offset, uint64_t limit) const {
    const int64_t size = sizeBytes();
    if (limit == 0) return {};
    // Limit 0 gives the empty answer; less than a whole sector left gives not held for the whole
    // limit; size 4096, offset 1024 and limit 10 gives 6 held sectors.
    if (offset < 0 || size <= offset || size - offset < static_cast<int64_t>(kSectorSize)) return {false, limit};
    return {true, std::min<uint64_t>(limit, static_cast<uint64_t>(size - offset) / kSectorSize)};
}

uint32_t readWriteInterface::readRun(int64_t offset, void* buffer, uint32_t sectors) const {
    int64_t at = 0;
    // No sectors, or an overflowing offset plus base offset, reads nothing.
    if (sectors == 0 || __builtin_add_overflow(offset, baseOffset_, &at)) return 0;
    const uint64_t bytes = uint64_t{sectors} * kSectorSize;
    // The division drops a partly delivered last sector.
    return static_cast<uint32_t>(readAt(at, buffer, bytes).delivered(bytes) / kSectorSize);
}

void readWriteInterface::reportFailure(const std::string& userText, const std::string& detail) {
    // The detail is kept when given, else the user text; only the user text is ever shown.
    lastError_ = detail.empty() ? userText : detail;
    if (!userText.empty() && context_ != nullptr && context_->feedback != nullptr)
        context_->feedback->message(userText);
}

// Never served from memory, so callers must make the usual read.
bool readWriteInterface::readSlicesCached(int64_t, const Slice*, size_t) const { return false; }

}  // namespace quenlow::disk
