#pragma once
// Another reader with chosen byte ranges that cannot be read: every 512-byte sector that
// touches one fails as a bad sector of a disk does, its bytes zeros, whatever the inner
// reader holds there. A ddrescue image is read through one: where its mapfile does not
// say the bytes were copied, the image holds zeros ddrescue wrote, never the disk's data.
//
// Offsets are of the inner reader's address space; this reader's own baseOffset is added
// as any reader adds it. Which sectors it holds (piecesInside) is the inner reader's say:
// a failing sector is still there, it only cannot be read.

#include <memory>
#include <vector>

#include "disk/VolumeView.h"
#include "disk/readWriteInterface.h"

namespace quenlow::disk {

class UnreadableRangesReader : public readWriteInterface {
public:
    // Wraps `inner`, which the caller keeps alive.
    explicit UnreadableRangesReader(readWriteInterface& inner, std::vector<ByteRange> failing = {});
    // Wraps and owns `inner`.
    UnreadableRangesReader(std::unique_ptr<readWriteInterface> inner, std::vector<ByteRange> failing);

    // Bytes [offset, offset + bytes) fail from now on (whole sectors around them).
    void fail(uint64_t offset, uint64_t bytes);
    // The failing ranges, sorted and joined.
    const std::vector<ByteRange>& failing() const { return failing_; }
    readWriteInterface& inner() const { return inner_; }

    bool open(const std::string&) override { return true; }
    bool seek(int64_t offset, int32_t method = 0) override;
    // The inner reader's bytes with every failing sector zeroed; fails when one was touched.
    bool read(void* buffer, uint32_t count) override;
    // The inner reader's run, cut at the first failing sector.
    uint32_t readRun(int64_t offset, void* buffer, uint32_t sectors) override;
    bool piecesInside(const Piece* pieces, size_t count) const override;
    // Refuses (false) when a piece touches a failing sector: the caller reads piece by piece.
    bool readPieces(const Piece* pieces, size_t count) override;
    int64_t sizeBytes() const override { return inner_.sizeBytes(); }

    // The sectors from byte `offset` on (up to `sectors`) before the first failing one.
    uint32_t readableSectors(int64_t offset, uint32_t sectors) const;
    // Reads that touched a failing sector.
    int64_t failedReads = 0;

protected:
    // Where the next read() starts, in the inner reader's address space.
    int64_t position_ = 0;

private:
    std::unique_ptr<readWriteInterface> owned_;
    readWriteInterface& inner_;
    std::vector<ByteRange> failing_;
};

}  // namespace quenlow::disk
