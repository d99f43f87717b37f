#pragma once
// Arithmetic in GF(2^8) with the polynomial 0x11d and generator 2, as RAID-6's Q syndrome
// uses it, and the byte-wise operations its rebuilds need. Table driven: log and exp
// tables for single products, a 256-byte product table per constant for whole buffers,
// multiplication by 2 eight bytes at a time.

#include <cstddef>
#include <cstdint>

namespace quenlow::disk::gf {

uint8_t mul(uint8_t a, uint8_t b);
uint8_t inverse(uint8_t a);  // 0 for 0
// 2 to the power `k` (any k, taken mod 255).
uint8_t pow2(int64_t k);
// The products of every byte with `c`.
const uint8_t* productTable(uint8_t c);

// acc = acc * 2 ^ in, byte by byte (in may be null: acc = acc * 2).
void doubleAndAdd(uint8_t* acc, const uint8_t* in, size_t bytes);
// out = table[in] byte by byte (in place allowed).
void multiply(uint8_t* out, const uint8_t* in, const uint8_t* table, size_t bytes);
// Two lost data units a and b of a row from Pab (P with every other data unit added) and
// Qab (likewise for Q): b = tp[Pab] ^ tq[Qab], a = Pab ^ b. The outputs may be the inputs'
// buffers.
void solveTwo(uint8_t* a, uint8_t* b, const uint8_t* pab, const uint8_t* qab, const uint8_t* tp,
              const uint8_t* tq, size_t bytes);

}  // namespace quenlow::disk::gf
