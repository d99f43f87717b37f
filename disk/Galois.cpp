#include "disk/Galois.h"

#include <array>
#include <cstring>

namespace quenlow::disk::gf {

namespace {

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
            if (x & 0x100) x ^= 0x11d;
        }
        for (int i = 255; i < 512; ++i) exp[static_cast<size_t>(i)] = exp[static_cast<size_t>(i - 255)];
        for (unsigned a = 1; a < 256; ++a)
            for (unsigned b = 1; b < 256; ++b)
                product[a][b] = exp[static_cast<size_t>(log[a] + log[b])];
    }
};

const Tables& tables() {
    static const Tables t;
    return t;
}

}  // namespace

uint8_t mul(uint8_t a, uint8_t b) { return tables().product[a][b]; }

uint8_t inverse(uint8_t a) {
    if (a == 0) return 0;
    const Tables& t = tables();
    return t.exp[static_cast<size_t>((255 - t.log[a]) % 255)];
}

uint8_t pow2(int64_t k) {
    int64_t e = k % 255;
    if (e < 0) e += 255;
    return tables().exp[static_cast<size_t>(e)];
}

const uint8_t* productTable(uint8_t c) { return tables().product[c].data(); }

void doubleAndAdd(uint8_t* acc, const uint8_t* in, size_t bytes) {
    constexpr uint64_t kHigh = 0x8080808080808080ULL;
    size_t i = 0;
    for (; i + 8 <= bytes; i += 8) {
        uint64_t v, d = 0;
        std::memcpy(&v, acc + i, 8);
        if (in != nullptr) std::memcpy(&d, in + i, 8);
        const uint64_t high = v & kHigh;
        v = ((v << 1) & ~0x0101010101010101ULL) ^ ((high >> 7) * 0x1d) ^ d;
        std::memcpy(acc + i, &v, 8);
    }
    for (; i < bytes; ++i) {
        const uint8_t v = acc[i];
        acc[i] = static_cast<uint8_t>((v << 1) ^ ((v & 0x80) ? 0x1d : 0) ^ (in != nullptr ? in[i] : 0));
    }
}

void multiply(uint8_t* out, const uint8_t* in, const uint8_t* table, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) out[i] = table[in[i]];
}

void solveTwo(uint8_t* a, uint8_t* b, const uint8_t* pab, const uint8_t* qab, const uint8_t* tp, const uint8_t* tq,
              size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) {
        const uint8_t p = pab[i];
        const uint8_t db = static_cast<uint8_t>(tp[p] ^ tq[qab[i]]);
        b[i] = db;
        a[i] = static_cast<uint8_t>(db ^ p);
    }
}

}  // namespace quenlow::disk::gf
