/*
 * Multiplies, inverts and sums bytes in GF(2^8) from tables built once on first use: exp and log
 * tables, and a full 256-by-256 product table whose rows also serve as per-constant lookup tables.
 * syndromes() forms the RAID-6 P and Q sums of a row with Horner's rule. multiply() and solveTwo()
 * apply constant products to whole buffers. Each buffer routine does whole 16-byte blocks with
 * SSE2 or, when the processor reports SSSE3 at run time, with nibble lookups. It then finishes the
 * remaining bytes from the product table, with the same arithmetic as the wide path.
 */
#include "disk/Galois.h"

#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace quenlow::disk::gf {

namespace {

// Built once. exp runs over 512 entries so that exp[log a + log b], at most 254 + 254 = 508, needs
// no reduction mod 255. Entries for 0 stay zero from value-initialisation, so every product with 0
// is 0, and log[0] is never used as a real logarithm.
struct Tables {
    std::array<uint8_t, 512> exp{};
    std::array<int, 256> log{};
    std::array<std::array<uint8_t, 256>, 256> product{};
    Tables() {
        unsigned x = 1;
        for (int i = 0; i < 255; ++i) {
            exp[static_cast<size_t>(i)] = static_cast<uint8_t>(x);
            log[x] = i;
            x <<= 1;
            // Doubling x and, when bit 8 comes out, adding (XOR) the polynomial keeps x below 256:
            // from 0x80, doubling gives 0x100, and 0x100 ^ 0x11d = 0x1d.
            if (x & 0x100) x ^= 0x11d;
        }
        for (int i = 255; i < 512; ++i) exp[static_cast<size_t>(i)] = exp[static_cast<size_t>(i - 255)];
        for (unsigned a = 1; a < 256; ++a)
            for (unsigned b = 1; b < 256; ++b)
                product[a][b] = exp[static_cast<size_t>(log[a] + log[b])];
    }
};

const Tables& tables() {
    // A function-local static, so the tables are built on first use and their construction is
    // thread-safe under C++11.
    static const Tables t;
    return t;
}

}  // namespace

uint8_t mul(uint8_t a, uint8_t b) { return tables().product[a][b]; }

uint8_t inverse(uint8_t a) {
    if (a == 0) return 0;
    const Tables& t = tables();
    // 2^(255 - log a) times 2^(log a) is 2^255 = 1. The % 255 maps a = 1 (log 0) to exp[0] = 1
    // rather than exp[255]. For a = 2: log 1 gives exp[254].
    return t.exp[static_cast<size_t>((255 - t.log[a]) % 255)];
}

uint8_t pow2(int64_t k) {
    // C++ % keeps the sign of k, so a negative remainder is lifted: k = -1 gives 254, and 2 *
    // 2^254 = 1.
    int64_t e = k % 255;
    if (e < 0) e += 255;
    return tables().exp[static_cast<size_t>(e)];
}

const uint8_t* productTable(uint8_t c) { return tables().product[c].data(); }

void syndromes(const uint8_t* const* data, size_t count, const uint8_t* p, const uint8_t* q, uint8_t* pOut,
               uint8_t* qOut, size_t bytes) {
    size_t i = 0;
#ifdef __SSE2__
    // 16 bytes at a time, the sums kept in registers over every unit (Horner from the last).
    const __m128i poly = _mm_set1_epi8(0x1d);
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= bytes; i += 16) {
        __m128i qs = zero, ps = zero;
        // Doubling before adding data[k], from the last unit down, leaves data[k] multiplied by
        // 2^k. A lost unit still gets its doubling, so the units below it keep their powers.
        for (size_t k = count; k-- > 0;) {
            // SSE2 has no byte shift. The signed compare marks bytes whose top bit is set with
            // 0xFF, and the mask turns those marks into the 0x1d reduction term. The byte add then
            // doubles every byte, dropping that top bit.
            const __m128i overflow = _mm_and_si128(_mm_cmpgt_epi8(zero, qs), poly);
            qs = _mm_xor_si128(_mm_add_epi8(qs, qs), overflow);
            if (data[k] == nullptr) continue;
            const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data[k] + i));
            qs = _mm_xor_si128(qs, d);
            ps = _mm_xor_si128(ps, d);
        }
        // Every load for these 16 bytes comes before the stores, which is what lets the outputs
        // share the inputs' buffers.
        if (q != nullptr) qs = _mm_xor_si128(qs, _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + i)));
        if (pOut != nullptr) {
            if (p != nullptr) ps = _mm_xor_si128(ps, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(pOut + i), ps);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(qOut + i), qs);
    }
#endif
    // Handles the bytes left below a 16-byte block, or all of them without SSE2, with the same
    // steps in the same order.
    for (; i < bytes; ++i) {
        uint8_t qs = 0, ps = 0;
        for (size_t k = count; k-- > 0;) {
            qs = static_cast<uint8_t>((qs << 1) ^ ((qs & 0x80) ? 0x1d : 0));
            if (data[k] == nullptr) continue;
            qs ^= data[k][i];
            ps ^= data[k][i];
        }
        if (q != nullptr) qs ^= q[i];
        if (pOut != nullptr) pOut[i] = static_cast<uint8_t>(ps ^ (p != nullptr ? p[i] : 0));
        qOut[i] = qs;
    }
}

namespace {

#if defined(__x86_64__) || defined(__i386__)
#define QUENLOW_GF_SSSE3 1

bool hasSsse3() {
    // Asked of the processor once. The SSSE3 functions below are compiled for that instruction set
    // but called only when this holds.
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}

// The products of c with every low nibble and with every high nibble.
struct Nibbles {
    alignas(16) uint8_t low[16];
    alignas(16) uint8_t high[16];
    // Multiplication by c distributes over XOR, so c * v = c * (v & 0x0f) ^ c * (v & 0xf0). For v
    // = 0x53 that is low[3] ^ high[5].
    explicit Nibbles(uint8_t c) {
        for (unsigned i = 0; i < 16; ++i) {
            low[i] = mul(c, static_cast<uint8_t>(i));
            high[i] = mul(c, static_cast<uint8_t>(i << 4));
        }
    }
};

__attribute__((target("ssse3"))) __m128i times(__m128i v, __m128i low, __m128i high) {
    const __m128i mask = _mm_set1_epi8(0x0f);
    const __m128i lo = _mm_shuffle_epi8(low, _mm_and_si128(v, mask));
    // The 64-bit shift pulls bits of the next byte into each byte's top nibble. The mask drops
    // them and keeps every shuffle index in 0..15.
    const __m128i hi = _mm_shuffle_epi8(high, _mm_and_si128(_mm_srli_epi64(v, 4), mask));
    return _mm_xor_si128(lo, hi);
}

// The whole 16-byte blocks; returns how many bytes were done.
__attribute__((target("ssse3"))) size_t multiplyWide(uint8_t* out, const uint8_t* in, uint8_t c, size_t bytes) {
    const Nibbles t(c);
    const __m128i low = _mm_load_si128(reinterpret_cast<const __m128i*>(t.low));
    const __m128i high = _mm_load_si128(reinterpret_cast<const __m128i*>(t.high));
    size_t i = 0;
    for (; i + 16 <= bytes; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), times(v, low, high));
    }
    // A multiple of 16; the caller's table loop does the rest.
    return i;
}

__attribute__((target("ssse3"))) size_t solveTwoWide(uint8_t* a, uint8_t* b, const uint8_t* pab, const uint8_t* qab,
                                                      uint8_t cp, uint8_t cq, size_t bytes) {
    const Nibbles tp(cp), tq(cq);
    const __m128i pl = _mm_load_si128(reinterpret_cast<const __m128i*>(tp.low));
    const __m128i ph = _mm_load_si128(reinterpret_cast<const __m128i*>(tp.high));
    const __m128i ql = _mm_load_si128(reinterpret_cast<const __m128i*>(tq.low));
    const __m128i qh = _mm_load_si128(reinterpret_cast<const __m128i*>(tq.high));
    size_t i = 0;
    for (; i + 16 <= bytes; i += 16) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pab + i));
        const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(qab + i));
        // db is b = cp * Pab ^ cq * Qab. p and q are loaded before either store, so a or b may be
        // pab or qab.
        const __m128i db = _mm_xor_si128(times(p, pl, ph), times(q, ql, qh));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(b + i), db);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(a + i), _mm_xor_si128(db, p));
    }
    return i;
}
#endif

}  // namespace

void multiply(uint8_t* out, const uint8_t* in, uint8_t c, size_t bytes) {
    size_t i = 0;
#ifdef QUENLOW_GF_SSSE3
    // Without SSSE3, i stays 0 and the table loop does every byte.
    if (hasSsse3()) i = multiplyWide(out, in, c, bytes);
#endif
    const uint8_t* table = productTable(c);
    for (; i < bytes; ++i) out[i] = table[in[i]];
}

void solveTwo(uint8_t* a, uint8_t* b, const uint8_t* pab, const uint8_t* qab, uint8_t cp, uint8_t cq, size_t bytes) {
    size_t i = 0;
#ifdef QUENLOW_GF_SSSE3
    if (hasSsse3()) i = solveTwoWide(a, b, pab, qab, cp, cq, bytes);
#endif
    const uint8_t* tp = productTable(cp);
    const uint8_t* tq = productTable(cq);
    for (; i < bytes; ++i) {
        // p is kept in a local before b[i] is written, for the case where b is pab.
        const uint8_t p = pab[i];
        const uint8_t db = static_cast<uint8_t>(tp[p] ^ tq[qab[i]]);
        b[i] = db;
        a[i] = static_cast<uint8_t>(db ^ p);
    }
}

}  // namespace quenlow::disk::gf
