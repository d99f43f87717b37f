/*
 * Decodes the three compression kinds of Btrfs extents into a buffer capped at a caller's limit.
 * btrfsDecompress picks the decoder by number. The zlib and zstd paths run streaming decoders into
 * a preallocated buffer and trim it to what was produced. The LZO path walks Btrfs's segment
 * framing and appends each segment's output. Each decoder sets `complete` when the output reached
 * the limit or its input ended cleanly, and keeps whatever was decoded before a fault.
 */
#include "filesystems/btrfs/BtrfsDecompress.h"

#include <lzo/lzo1x.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>

#include "platform/ByteReader.h"

namespace quenlow::fs {

namespace {

constexpr size_t kLzoSector = 4096;
constexpr size_t kLzoSegmentMax = 65536;  // a segment holds one sector of data

// Decodes with one inflate call using Z_FINISH, taking as much as fits. Sizes are clipped to the
// 32-bit counters zlib uses. A failed init returns nothing with complete still false.
std::vector<uint8_t> inflateAll(std::span<const uint8_t> in, size_t limit, bool& complete) {
    std::vector<uint8_t> out(limit);
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return {};
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(std::min<size_t>(in.size(), UINT32_MAX));
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(std::min<size_t>(limit, UINT32_MAX));
    const int rc = inflate(&z, Z_FINISH);
    complete = rc == Z_STREAM_END || z.avail_out == 0;
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

std::vector<uint8_t> zstdAll(std::span<const uint8_t> in, size_t limit, bool& complete) {
    std::vector<uint8_t> out(limit);
    ZSTD_DStream* z = ZSTD_createDStream();
    if (z == nullptr) return {};
    ZSTD_inBuffer src{in.data(), in.size(), 0};
    ZSTD_outBuffer dst{out.data(), out.size(), 0};
    size_t rc = 1;
    // Stops when the frame ends (rc 0), the output fills, an error occurs, or a call moves neither
    // buffer. The last case would otherwise spin forever on truncated input.
    while (rc != 0 && dst.pos < dst.size) {
        const size_t before = src.pos + dst.pos;
        rc = ZSTD_decompressStream(z, &dst, &src);
        if (ZSTD_isError(rc) || src.pos + dst.pos == before) break;
    }
    complete = rc == 0 || dst.pos == dst.size;
    out.resize(dst.pos);
    ZSTD_freeDStream(z);
    return out;
}

std::vector<uint8_t> lzoAll(std::span<const uint8_t> in, size_t limit, bool& complete) {
    std::vector<uint8_t> out;
    complete = false;
    // lzo_init runs once per process. If it fails, no LZO data is ever decoded.
    static const bool ready = lzo_init() == LZO_E_OK;
    if (!ready) return out;
    const platform::ByteReader reader(in);
    // The first four bytes give the framed length, clipped to the input's size. Segments start
    // right after them.
    const size_t total = std::min<size_t>(reader.le32(0), in.size());
    out.reserve(limit);
    size_t at = 4;
    std::vector<uint8_t> segment(kLzoSegmentMax);
    while (at < total && out.size() < limit) {
        // A segment's length never straddles a sector: fewer than four bytes left are skipped.
        if (kLzoSector - at % kLzoSector < 4) at += kLzoSector - at % kLzoSector;
        if (!reader.fits(at, 4) || at + 4 > total) break;
        const size_t length = reader.le32(at);
        at += 4;
        // A zero or overlong segment length ends decoding with complete false, keeping the
        // segments before it.
        if (length == 0 || length > total - at) return out;
        lzo_uint produced = segment.size();
        // Each segment decodes into a 64 KiB scratch buffer. Input the decoder leaves unconsumed
        // is tolerated.
        const int rc = lzo1x_decompress_safe(in.data() + at, length, segment.data(), &produced, nullptr);
        if (rc != LZO_E_OK && rc != LZO_E_INPUT_NOT_CONSUMED) return out;
        // Appends no more than the limit leaves room for.
        out.insert(out.end(), segment.begin(), segment.begin() + std::min<size_t>(produced, limit - out.size()));
        at += length;
    }
    complete = out.size() == limit || at >= total;
    return out;
}

}  // namespace

// Unknown compression numbers give an empty result with complete false.
std::vector<uint8_t> btrfsDecompress(uint8_t compression, std::span<const uint8_t> in, size_t limit, bool& complete) {
    complete = false;
    switch (compression) {
        case 1: return inflateAll(in, limit, complete);
        case 2: return lzoAll(in, limit, complete);
        case 3: return zstdAll(in, limit, complete);
        default: return {};
    }
}

}  // namespace quenlow::fs
