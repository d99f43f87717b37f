#pragma once
// The reading rule of readers over a file: bytes are read in runs as large as the request,
// and where a run does not come in full the 512-byte piece where it stopped is read again
// on its own, so that every piece gets exactly what a seek and a read of 512 bytes would
// give it. A piece that starts at or past the end of the source is past the source.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "disk/ReadReport.h"
#include "disk/readWriteInterface.h"

namespace quenlow::disk {

// `readFull(at, out, n)` reads n bytes at source offset `at` and returns how many leading
// bytes came (less than n at the end of the source or at an error, negative when none did).
// `size` is the source's size in bytes, or negative when unknown.
template <class ReadFull>
ReadReport readInPieces(int64_t offset, uint8_t* out, size_t bytes, int64_t size, ReadFull&& readFull) {
    ReadReport report;
    size_t done = 0;
    while (done < bytes) {
        const int64_t at = offset + static_cast<int64_t>(done);
        const size_t left = bytes - done;
        if (size >= 0 && at >= size) {
            std::memset(out + done, 0, left);
            addRange(report.pastSource, done, left);
            break;
        }
        if (left >= kSectorSize) {
            const size_t run = left / kSectorSize * kSectorSize;
            const int64_t got = readFull(at, out + done, run);
            if (got == static_cast<int64_t>(run)) {
                done += run;
                continue;
            }
            done += got > 0 ? static_cast<size_t>(got) / kSectorSize * kSectorSize : 0;
        }
        // The piece where the run stopped (or a tail below a sector, read as a whole one).
        uint8_t sector[kSectorSize] = {};
        const size_t keep = std::min<size_t>(bytes - done, kSectorSize);
        if (readFull(offset + static_cast<int64_t>(done), sector, kSectorSize) != static_cast<int64_t>(kSectorSize))
            addRange(report.failed, done, keep);
        std::memcpy(out + done, sector, keep);
        done += keep;
    }
    return report;
}

// A read at any byte offset and length through `aligned(offset, out, bytes)`, which reads
// whole sectors at a sector offset: an unaligned request reads the sectors that cover it and
// keeps its own bytes, with the report cut to them.
template <class Aligned>
ReadReport readCovering(int64_t offset, uint8_t* out, size_t bytes, Aligned&& aligned) {
    const int64_t head = offset % kSectorSize;
    if (head == 0 && bytes % kSectorSize == 0) return aligned(offset, out, bytes);
    const size_t covering = (static_cast<size_t>(head) + bytes + kSectorSize - 1) / kSectorSize * kSectorSize;
    std::vector<uint8_t> temp(covering);
    const ReadReport whole = aligned(offset - head, temp.data(), covering);
    std::memcpy(out, temp.data() + head, bytes);
    ReadReport report;
    const uint64_t from = static_cast<uint64_t>(head);
    const uint64_t to = from + bytes;
    auto cut = [&](const std::vector<ByteRange>& in, std::vector<ByteRange>& into) {
        for (const ByteRange& r : in) {
            const uint64_t a = std::max(r.offset, from);
            const uint64_t b = std::min(r.end(), to);
            if (a < b) addRange(into, a - from, b - a);
        }
    };
    cut(whole.failed, report.failed);
    cut(whole.pastSource, report.pastSource);
    return report;
}

}  // namespace quenlow::disk
