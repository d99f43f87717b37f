#pragma once
// One volume of a source as its reader sees it: byte offsets from the volume's first byte,
// reads bounded by the source, every unreadable sector reported. Parsers, the volume
// finder and every other user of a volume read through a view; the view reads through the
// reader's core call, which keeps no position, so any number of views on any threads can
// share one reader.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "disk/ReadReport.h"
#include "disk/readWriteInterface.h"

namespace quenlow::disk {

class VolumeView {
public:
    VolumeView() = default;
    // The volume starting at byte `start` of `reader`'s address space (baseOffset 0).
    VolumeView(const readWriteInterface& reader, int64_t start);

    bool valid() const { return reader_ != nullptr; }
    const readWriteInterface* reader() const { return reader_; }
    int64_t start() const { return start_; }
    // Bytes from the volume's start to the end of the source; -1 when the source's size is
    // not known.
    int64_t sourceLength() const;
    // Whether byte `offset` of the volume lies past the end of the source.
    bool pastSource(int64_t offset) const;

    // What one read could not deliver, relative to the start of the read.
    using ReadReport = disk::ReadReport;

    // Reads `bytes` at volume offset `offset` exactly as a seek and a 512-byte read per
    // sector would deliver them. A negative offset reads zeros and is reported as failed; a
    // short tail is read as a whole sector.
    ReadReport read(int64_t offset, void* out, size_t bytes) const;
    // The same without a report, for metadata whose checks catch damage themselves.
    void readQuiet(int64_t offset, void* out, size_t bytes) const { (void)read(offset, out, bytes); }

private:
    const readWriteInterface* reader_ = nullptr;
    int64_t start_ = 0;
};

}  // namespace quenlow::disk
