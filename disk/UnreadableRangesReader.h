#pragma once
// Another reader with chosen byte ranges that cannot be read: every 512-byte sector that
// touches one fails as a bad sector of a disk does, its bytes zeros, whatever the inner
// reader holds there. A ddrescue image is read through one: where its mapfile does not
// say the bytes were copied, the image holds zeros ddrescue wrote, never the disk's data.
//
// Offsets are of the inner reader's address space; this reader's own base offset is added
// by seek() as any reader adds it. Which sectors it holds (held()) is the inner reader's
// say: a failing sector is still there, it only cannot be read. The failing ranges are set
// before reads start.

#include <atomic>
#include <memory>
#include <vector>

#include "disk/CoreReader.h"
#include "disk/ReadReport.h"

namespace quenlow::disk {

class UnreadableRangesReader : public CoreReader {
public:
    // Wraps `inner`, which the caller keeps alive.
    explicit UnreadableRangesReader(const readWriteInterface& inner, std::vector<ByteRange> failing = {});
    // Wraps and owns `inner`.
    UnreadableRangesReader(std::unique_ptr<readWriteInterface> inner, std::vector<ByteRange> failing);

    // Bytes [offset, offset + bytes) fail from now on (whole sectors around them).
    void fail(uint64_t offset, uint64_t bytes);
    // The failing ranges, sorted and joined.
    const std::vector<ByteRange>& failing() const { return failing_; }
    const readWriteInterface& inner() const { return inner_; }

    // The inner reader's bytes with every failing sector zeroed and reported failed.
    ReadReport readAt(int64_t offset, void* out, size_t bytes) const override;
    ReadReport readSlices(int64_t offset, const Slice* slices, size_t count) const override;
    // The inner reader's leading bytes up to the first failing sector.
    uint64_t readLeading(int64_t offset, const Slice* slices, size_t count) const override;
    // The inner reader's, for a read that touches no failing sector.
    bool readSlicesCached(int64_t offset, const Slice* slices, size_t count) const override;
    Held held(int64_t offset, uint64_t limit) const override { return inner_.held(offset, limit); }
    int64_t sizeBytes() const override { return inner_.sizeBytes(); }

    bool open(const std::string&) override { return true; }

    // The sectors from byte `offset` on (up to `sectors`) before the first failing one.
    uint32_t readableSectors(int64_t offset, uint32_t sectors) const;
    // Reads that touched a failing sector.
    int64_t failedReads() const { return failedReads_; }

protected:
    // Zeroes the failing sectors of `bytes` read at `offset` into `out` and adds them to
    // `report` from `reportAt` on; true when one was touched.
    bool failIn(int64_t offset, uint8_t* out, size_t bytes, ReadReport& report, uint64_t reportAt) const;

private:
    std::unique_ptr<readWriteInterface> owned_;
    const readWriteInterface& inner_;
    std::vector<ByteRange> failing_;
    mutable std::atomic<int64_t> failedReads_{0};
};

}  // namespace quenlow::disk
