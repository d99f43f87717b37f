#pragma once
// The compressed extents of Btrfs: zlib streams, LZO in Btrfs's own framing (a total length,
// then segments each with its length, none crossing a 4 KiB sector boundary: fewer than four
// bytes left in a sector are padding) and zstd frames. Pure: bytes in, bytes out.

#include <cstdint>
#include <span>
#include <vector>

namespace quenlow::fs {

// Decompresses `in` (compression 1 zlib, 2 LZO, 3 zstd) into at most `limit` bytes. The
// result is shorter than `limit` when the data ends early or is damaged from some point
// on (`complete` false then, unless the stream ended cleanly).
std::vector<uint8_t> btrfsDecompress(uint8_t compression, std::span<const uint8_t> in, size_t limit, bool& complete);

}  // namespace quenlow::fs
