#pragma once
// A byte range of another reader read as a source of its own: a partition of a disk, or any
// stretch a layer above names (an array member inside a partition, a logical volume's
// extents). Byte 0 here is byte `start` of the inner reader; the source ends `length` bytes
// later, or where the inner reader ends if that comes first. The inner reader is shared: any
// number of windows may look into one open disk.

#include <cstdint>
#include <memory>

#include "disk/CoreReader.h"

namespace quenlow::disk {

class WindowReader : public CoreReader {
public:
    WindowReader(std::shared_ptr<const readWriteInterface> inner, int64_t start, int64_t length);

    ReadReport readAt(int64_t offset, void* out, size_t bytes) const override;
    ReadReport readSlices(int64_t offset, const Slice* slices, size_t count) const override;
    uint64_t readLeading(int64_t offset, const Slice* slices, size_t count) const override;
    bool readSlicesCached(int64_t offset, const Slice* slices, size_t count) const override;
    Held held(int64_t offset, uint64_t limit) const override;
    int64_t sizeBytes() const override { return length_; }

    bool open(const std::string&) override { return true; }
    // Fails past the window's end.
    bool seek(int64_t offset, int32_t method = 0) override;

    int64_t start() const { return start_; }
    const readWriteInterface& inner() const { return *inner_; }

private:
    // Whether [offset, offset + bytes) lies inside the window, so a read may pass through.
    bool inside(int64_t offset, uint64_t bytes) const;

    std::shared_ptr<const readWriteInterface> inner_;
    int64_t start_ = 0;
};

}  // namespace quenlow::disk
