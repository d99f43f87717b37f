#pragma once
// A reader that misbehaves the ways disks do, around any other reader: chosen byte ranges
// fail as bad sectors (every 512-byte sector that touches one reads as zeros and fails; the
// rest is the inner reader's), runs come back short (at most `shortRuns` sectors a request,
// though the rest is readable, and scattered reads are refused), and reads are slow
// (`delay` per request). Offsets are of the inner reader's address space (baseOffset is the
// wrapper's own, added as any reader adds it). Reads that touched a failing sector are
// counted; with `record` set, every sector asked for is kept in `sectorsRead`.

#include <chrono>
#include <cstdint>
#include <set>
#include <thread>

#include "disk/UnreadableRangesReader.h"

namespace quenlow::test {

class FailingReader : public disk::UnreadableRangesReader {
public:
    explicit FailingReader(disk::readWriteInterface& inner) : UnreadableRangesReader(inner) {}

    // Bytes [offset, offset + bytes) fail from now on (whole sectors around them).
    void fail(int64_t offset, int64_t bytes) {
        if (offset >= 0 && bytes > 0) UnreadableRangesReader::fail(static_cast<uint64_t>(offset), static_cast<uint64_t>(bytes));
    }

    bool read(void* buffer, uint32_t count) override {
        pause();
        if (count > 0) note(position_, count);
        return UnreadableRangesReader::read(buffer, count);
    }
    uint32_t readRun(int64_t offset, void* buffer, uint32_t sectors) override {
        pause();
        note(offset + baseOffset, int64_t{sectors} * disk::kSectorSize);
        if (shortRuns > 0 && sectors > shortRuns) sectors = shortRuns;
        return UnreadableRangesReader::readRun(offset, buffer, sectors);
    }
    bool readPieces(const Piece* pieces, size_t count) override {
        pause();
        for (size_t i = 0; i < count; ++i) note(pieces[i].offset + baseOffset, int64_t{pieces[i].sectors} * disk::kSectorSize);
        return shortRuns == 0 && UnreadableRangesReader::readPieces(pieces, count);
    }

    bool record = false;
    std::set<int64_t> sectorsRead;
    uint32_t shortRuns = 0;                 // 0: runs come back whole
    std::chrono::microseconds delay{0};     // per request

private:
    void pause() const {
        if (delay.count() > 0) std::this_thread::sleep_for(delay);
    }
    void note(int64_t offset, int64_t bytes) {
        if (!record || offset < 0) return;
        for (int64_t s = offset / disk::kSectorSize; s * disk::kSectorSize < offset + bytes; ++s) sectorsRead.insert(s);
    }
};

}  // namespace quenlow::test
