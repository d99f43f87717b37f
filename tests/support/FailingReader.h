#pragma once
// A reader that fails chosen byte ranges of any other reader, as a disk with bad sectors
// would: every 512-byte sector that touches a failing range reads as zeros and fails; the
// rest is the inner reader's. Offsets are of the inner reader's address space (baseOffset
// is the wrapper's own, added as any reader adds it). Reads of failing sectors are counted;
// with `record` set, every sector asked for is kept in `sectorsRead`.

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "disk/readWriteInterface.h"

namespace quenlow::test {

class FailingReader : public disk::readWriteInterface {
public:
    explicit FailingReader(disk::readWriteInterface& inner) : inner_(inner) {
        length = inner.sizeBytes();
        handle = 1;
    }
    // Bytes [offset, offset + bytes) fail from now on (whole sectors around them).
    void fail(int64_t offset, int64_t bytes) { failing_.emplace_back(offset, offset + bytes); }

    bool open(const std::string&) override { return true; }
    bool seek(int64_t offset, int32_t = 0) override {
        pos_ = offset + baseOffset;
        return pos_ >= 0;
    }
    bool read(void* buffer, uint32_t count) override {
        if (count == 0) return true;
        note(pos_, count);
        if (failsAny(pos_, count)) {
            ++failedReads;
            std::memset(buffer, 0, count);
            pos_ += count;
            return false;
        }
        bool ok = inner_.seek(pos_, 0) && inner_.read(buffer, count);
        pos_ += count;
        return ok;
    }
    uint32_t readRun(int64_t offset, void* buffer, uint32_t sectors) override {
        // The inner reader's run, cut at the first failing sector.
        const int64_t at = offset + baseOffset;
        note(at, int64_t{sectors} * disk::kSectorSize);
        uint32_t good = 0;
        while (good < sectors && !failsAny(at + int64_t{good} * disk::kSectorSize, disk::kSectorSize)) ++good;
        if (good == 0) return 0;
        return inner_.readRun(at, buffer, good);
    }
    int64_t sizeBytes() const override { return inner_.sizeBytes(); }

    int64_t failedReads = 0;
    bool record = false;
    std::set<int64_t> sectorsRead;

private:
    void note(int64_t offset, int64_t bytes) {
        if (!record || offset < 0) return;
        for (int64_t s = offset / disk::kSectorSize; s * disk::kSectorSize < offset + bytes; ++s) sectorsRead.insert(s);
    }

    bool failsAny(int64_t offset, int64_t bytes) const {
        const int64_t first = offset / disk::kSectorSize * disk::kSectorSize;
        const int64_t end = (offset + bytes + disk::kSectorSize - 1) / disk::kSectorSize * disk::kSectorSize;
        return std::any_of(failing_.begin(), failing_.end(),
                           [&](const auto& r) { return r.first < end && first < r.second; });
    }

    disk::readWriteInterface& inner_;
    std::vector<std::pair<int64_t, int64_t>> failing_;
    int64_t pos_ = 0;
};

}  // namespace quenlow::test
