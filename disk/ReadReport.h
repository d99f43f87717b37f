#pragma once
// What a read could not deliver. Every reader's core read call returns one: the byte ranges
// whose sectors failed to read and the bytes that lie past the end of the source, both
// relative to the start of the read.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quenlow::disk {

// A span of bytes, relative to whatever it is about (a read, a volume, a file's data).
struct ByteRange {
    uint64_t offset = 0;
    uint64_t length = 0;
    uint64_t end() const { return offset + length; }
    bool operator==(const ByteRange&) const = default;
};

// Appends [offset, offset + length) to sorted `ranges`, joining it to a neighbour it touches.
void addRange(std::vector<ByteRange>& ranges, uint64_t offset, uint64_t length);

struct ReadReport;

// Marks the bytes of a read of `bytes` at `from` that lie in sorted `failing` as failed: zeros
// at `out`, and their ranges in `report` at `reportAt` past the read's own offsets. Says
// whether any did.
bool failKnownRanges(const std::vector<ByteRange>& failing, uint64_t from, uint8_t* out, size_t bytes,
                     ReadReport& report, uint64_t reportAt);

struct ReadReport {
    std::vector<ByteRange> failed;      // sectors whose read failed (their bytes are what the
                                        // read left, zeros where it left nothing)
    std::vector<ByteRange> pastSource;  // bytes past the end of the source (zeros)
    bool ok() const { return failed.empty() && pastSource.empty(); }
    // A read that could not be made at all (no source, a negative offset): its `bytes` at
    // `out` zeros, every one of them failed.
    static ReadReport nothingRead(void* out, size_t bytes);
    // The bytes from the start that were delivered in full: the offset of the first byte
    // that failed or lies past the source, or `bytes` when there is none.
    uint64_t delivered(uint64_t bytes) const;
    // Adds `other`, a report of a read that started `at` bytes into this one.
    void merge(const ReadReport& other, uint64_t at);
};

}  // namespace quenlow::disk
