#pragma once
// Arithmetic in GF(2^8) with the polynomial 0x11d and generator 2, as RAID-6's Q syndrome
// uses it, and the byte-wise operations its rebuilds need. Table driven: log and exp
// tables for single products; for whole buffers a 256-byte product table per constant or,
// where the processor has SSSE3, two 16-byte tables (the products of the low and of the high
// nibble) looked up 16 bytes at a time; syndromes summed 16 bytes at a time with SSE2.

#include <cstddef>
#include <cstdint>

namespace quenlow::disk::gf {

uint8_t mul(uint8_t a, uint8_t b);
uint8_t inverse(uint8_t a);  // 0 for 0
// 2 to the power `k` (any k, taken mod 255).
uint8_t pow2(int64_t k);
// The products of every byte with `c`.
const uint8_t* productTable(uint8_t c);

// The syndromes of a row less its lost data units, in one pass: qOut = q + sum of 2^i
// data[i], and (when pOut is not null) pOut = p + sum of data[i]; a null data[i] is a lost
// unit (counted as zeros), as is a null q or p. The outputs may be the inputs' buffers.
void syndromes(const uint8_t* const* data, size_t count, const uint8_t* p, const uint8_t* q, uint8_t* pOut,
               uint8_t* qOut, size_t bytes);
// out = c * in byte by byte (in place allowed).
void multiply(uint8_t* out, const uint8_t* in, uint8_t c, size_t bytes);
// Two lost data units a and b of a row from Pab (P with every other data unit added) and
// Qab (likewise for Q): b = cp * Pab ^ cq * Qab, a = Pab ^ b. The outputs may be the inputs'
// buffers.
void solveTwo(uint8_t* a, uint8_t* b, const uint8_t* pab, const uint8_t* qab, uint8_t cp, uint8_t cq, size_t bytes);

}  // namespace quenlow::disk::gf
