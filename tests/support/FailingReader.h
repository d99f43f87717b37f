#pragma once
// A reader that misbehaves the ways disks do, around any other reader: chosen byte ranges
// fail as bad sectors (every 512-byte sector that touches one reads as zeros and fails; the
// rest is the inner reader's), requests come in short pieces (at most `shortRuns` sectors
// asked of the inner reader at a time, scattered reads one slice at a time), and reads are
// slow (`delay` per request). Offsets are of the inner reader's address space (a base offset
// is the wrapper's own, added by seek as any reader adds it). Reads that touched a failing
// sector are counted; with `record` set, every sector asked for is kept in `sectorsRead`.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>

#include "disk/UnreadableRangesReader.h"

namespace quenlow::test {

class FailingReader : public disk::UnreadableRangesReader {
public:
    explicit FailingReader(const disk::readWriteInterface& inner) : UnreadableRangesReader(inner) {}

    // Bytes [offset, offset + bytes) fail from now on (whole sectors around them).
    void fail(int64_t offset, int64_t bytes) {
        if (offset >= 0 && bytes > 0) UnreadableRangesReader::fail(static_cast<uint64_t>(offset), static_cast<uint64_t>(bytes));
    }

    disk::ReadReport readAt(int64_t offset, void* out, size_t bytes) const override {
        pause();
        note(offset, static_cast<int64_t>(bytes));
        const size_t piece = shortRuns > 0 ? size_t{shortRuns} * disk::kSectorSize : bytes;
        if (bytes <= piece) return UnreadableRangesReader::readAt(offset, out, bytes);
        disk::ReadReport report;
        for (size_t done = 0; done < bytes;) {
            const size_t n = std::min(piece, bytes - done);
            report.merge(UnreadableRangesReader::readAt(offset + static_cast<int64_t>(done), static_cast<uint8_t*>(out) + done, n),
                         done);
            done += n;
        }
        return report;
    }
    disk::ReadReport readSlices(int64_t offset, const Slice* slices, size_t count) const override {
        if (shortRuns == 0) {
            pause();
            uint64_t at = 0;
            for (size_t i = 0; i < count; ++i) at += slices[i].bytes;
            note(offset, static_cast<int64_t>(at));
            return UnreadableRangesReader::readSlices(offset, slices, count);
        }
        return readWriteInterface::readSlices(offset, slices, count);  // one readAt per slice
    }

    bool record = false;
    mutable std::set<int64_t> sectorsRead;
    uint32_t shortRuns = 0;                 // 0: requests go to the inner reader whole
    std::chrono::microseconds delay{0};     // per request

private:
    void pause() const {
        if (delay.count() > 0) std::this_thread::sleep_for(delay);
    }
    void note(int64_t offset, int64_t bytes) const {
        if (!record || offset < 0) return;
        std::lock_guard<std::mutex> lock(mutex_);
        for (int64_t s = offset / disk::kSectorSize; s * disk::kSectorSize < offset + bytes; ++s) sectorsRead.insert(s);
    }
    mutable std::mutex mutex_;
};

}  // namespace quenlow::test
