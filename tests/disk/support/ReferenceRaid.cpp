/*
 * Models the RAID virtual disk one sector at a time. open loads the members and derives
 * totalSectors for the level. seek maps the logical sector to its member, picks how it will be
 * served and positions the members for that. read serves whole sectors and calls seek again after
 * each one, so seek must run before the first read, and open does this for offset 0. map, map6 and
 * copyOf hold the layout arithmetic, and the GF(2^8) helpers supply RAID-6's Q syndrome and its
 * inverse.
 */
#include "disk/support/ReferenceRaid.h"

#include <algorithm>
#include <cstring>
#include <tuple>

#include "disk/FileReadSeek.h"
#include "disk/FileReadSeekRaid.h"
#include "disk/FileReadSeekVHD.h"

namespace quenlow::test {

bool ReferenceRaid::open(const std::vector<std::string>& names, std::vector<int64_t> offsets, int level,
                         int layout, int64_t stripe, bool vhd, int raid10) {
    members_.clear();
    offsets_ = std::move(offsets);
    // Offsets not given default to 0. Missing names still take a member slot, so member indices
    // match the names.
    offsets_.resize(names.size(), 0);
    level_ = level;
    layout_ = layout;
    stripe_ = stripe;
    raid10_ = raid10;
    for (const auto& name : names) {
        std::unique_ptr<disk::readWriteInterface> m;
        if (vhd) {
            auto r = std::make_unique<disk::FileReadSeekVHD>();
            if (disk::FileReadSeekRaid::isMissingName(name)) r->setMissing();
            else if (!r->open(name)) return false;
            m = std::move(r);
        } else {
            auto r = std::make_unique<disk::FileReadSeek>();
            if (disk::FileReadSeekRaid::isMissingName(name)) r->setMissing();
            else if (!r->open(name)) return false;
            m = std::move(r);
        }
        members_.push_back(std::move(m));
    }
    // largest is the biggest present member's sector count past its offset; missing members do not
    // count.
    int64_t largest = 0;
    for (size_t i = 0; i < members_.size(); ++i)
        if (!members_[i]->isMissing())
            largest = std::max(largest, members_[i]->sizeBytes() / 512 - offsets_[i]);
    const auto n = static_cast<int64_t>(names.size());
    // The low byte of raid10 is the near copy count and the next byte the far copy count. The
    // default 0x102 gives two near copies and one far.
    const int64_t nc = raid10 & 0xff, fc = (raid10 >> 8) & 0xff;
    spans_.clear();
    if (level == 1) {
        totalSectors = largest;
    } else if (level == 10) {
        // Example with largest 8192, stripe 128, nc 2, fc 1 and four members: 64 units, times 4 /
        // 2 gives 128 units, so 16384 sectors. farRows_ is then (128 * 2 + 3) / 4 = 64.
        totalSectors = largest / stripe / fc * n / nc * stripe;
        farRows_ = ((totalSectors / stripe) * nc * fc + n - 1) / n / fc;
    } else if (level == -1) {
        totalSectors = 0;
        for (size_t i = 0; i < members_.size(); ++i) {
            // A missing linear member counts as large as the largest present one, so later members
            // keep their place.
            spans_.push_back(members_[i]->isMissing() ? largest : std::max<int64_t>(0, members_[i]->sizeBytes() / 512 - offsets_[i]));
            totalSectors += spans_.back();
        }
    } else {
        // Example: RAID-5 over three members with largest 8192 and stripe 128 gives 8192 * 2 =
        // 16384 sectors.
        const int64_t dataMembers = level == 0 ? n : level == 5 ? n - 1 : n - 2;
        totalSectors = largest / stripe * stripe * dataMembers;
    }
    baseOffset = 0;
    seek(0);
    return totalSectors > 0;
}

bool ReferenceRaid::holds(size_t member, int64_t byte) {
    // A member holds a sector when reading it on its own gives all of it.
    unsigned char sector[512];
    // The probe moves the member's position, so callers seek the member again before reading from
    // it.
    return !members_[member]->isMissing() && members_[member]->seek(byte, 0) && members_[member]->read(sector, 512);
}

void ReferenceRaid::map(int64_t sector, int64_t n, int level, int layout, int64_t stripe, int64_t* member,
                        int64_t* memberSector) {
    // Example, RAID-5 layout 1, three members, stripe 128: sector 8320 is unit 65, row 32, k 1.
    // Parity is on member 2, so the data goes to member 1 at member sector 4096.
    int64_t q = sector / stripe;
    int64_t r = sector % stripe;
    if (level == 0) {
        *member = q % n;
        *memberSector = (q / n) * stripe + r;
        return;
    }
    int64_t row = q / (n - 1);
    int64_t k = q % (n - 1);
    int64_t p = 0;
    int64_t d = 0;
    // Layouts 1 and 2 keep data in member order and skip the parity member, with parity moving
    // forward or backward row by row. The others start data right after parity and wrap.
    if (layout == 1) {
        p = row % n;
        d = k < p ? k : k + 1;
    } else if (layout == 2) {
        p = n - 1 - row % n;
        d = k < p ? k : k + 1;
    } else if (layout == 3) {
        p = n - 1 - row % n;
        d = (p + 1 + k) % n;
    } else {
        p = row % n;
        d = (p + 1 + k) % n;
    }
    *member = d;
    *memberSector = row * stripe + r;
}

void ReferenceRaid::map6(int64_t row, int64_t k, int64_t n, int layout, int64_t* data, int64_t* p, int64_t* q) {
    // P as RAID-5 places its parity; Q on the member after it (member 0 after the last).
    *p = layout == 1 || layout == 4 ? row % n : n - 1 - row % n;
    *q = (*p + 1) % n;
    // Example, four members, row 1: P is on 1 and Q on 2. Layout 4 puts data units on 3 then 0,
    // while layout 1 restarts at member 0 and gives 0 then 3.
    if (layout >= 3) {
        *data = (*p + 2 + k) % n;
        return;
    }
    // Restart: data units in member order from member 0, stepping over P and Q.
    int64_t seen = -1;
    for (int64_t m = 0; m < n; ++m)
        if (m != *p && m != *q && ++seen == k) *data = m;
}

namespace {

// Product in GF(2^8) mod 0x11d, bit by bit.
unsigned char times(unsigned char a, unsigned char b) {
    // Shift-and-add: each set bit of b adds the current a. a is then doubled, with 0x1d folded in
    // when its top bit falls off.
    unsigned char r = 0;
    for (int i = 0; i < 8; ++i) {
        if (b & (1 << i)) r ^= a;
        a = static_cast<unsigned char>((a << 1) ^ ((a & 0x80) ? 0x1d : 0));
    }
    return r;
}

unsigned char power2(int k) { return k == 0 ? 1 : times(power2(k - 1), 2); }

unsigned char inverseOf(unsigned char a) {
    // Brute-force search. For a = 0 no v qualifies, so the loop ends at 256, which the cast turns
    // into 0.
    int v = 1;
    while (v < 256 && times(a, static_cast<unsigned char>(v)) != 1) ++v;
    return static_cast<unsigned char>(v);
}

}  // namespace

unsigned char ReferenceRaid::syndrome(const unsigned char* d, int count) {
    unsigned char q = 0;
    // Data unit i is weighted by 2^i in GF(2^8).
    for (int i = 0; i < count; ++i) q ^= times(power2(i), d[i]);
    return q;
}

std::pair<int64_t, int64_t> ReferenceRaid::copyOf(int64_t sector, int c) const {
    const auto n = static_cast<int64_t>(members_.size());
    if (level_ == 1) return {c, sector};
    const int64_t nc = raid10_ & 0xff, fc = (raid10_ >> 8) & 0xff;
    const int64_t chunk = sector / stripe_, r = sector % stripe_;
    // Example, default layout, four members: chunk 3, copy 1 gives place 7, f 0, member 3, row 1.
    // Flag 0x10000 puts far copies in the rows just after; otherwise they lie farRows_ rows
    // further on.
    const int64_t place = chunk * nc + c / fc;  // near copies side by side across the members
    const int64_t f = c % fc;
    const int64_t member = (place % n + f * nc) % n;
    const int64_t row = (raid10_ & 0x10000) ? place / n * fc + f : place / n + f * farRows_;
    return {member, row * stripe_ + r};
}

bool ReferenceRaid::seek(int64_t offset) {
    if (offset + baseOffset < 0) return false;
    position = offset;
    int64_t member = 0;
    int64_t memberSector = 0;
    const int64_t sector = (offset + baseOffset) / 512;
    const auto n = static_cast<int64_t>(members_.size());
    // Only the RAID-6 branch sets P and Q, so every other level leaves them at -1.
    p_ = q_ = -1;
    if (level_ == 6) {
        const int64_t unit = sector / stripe_, row = unit / (n - 2);
        map6(row, unit % (n - 2), n, layout_, &member, &p_, &q_);
        memberSector = row * stripe_ + sector % stripe_;
    } else if (level_ == 1 || level_ == 10) {
        std::tie(member, memberSector) = copyOf(sector, 0);
    } else if (level_ == -1) {
        memberSector = sector;
        // Member spans are subtracted until the sector fits; the last member takes any remainder.
        for (member = 0; member + 1 < n && memberSector >= spans_[static_cast<size_t>(member)]; ++member)
            memberSector -= spans_[static_cast<size_t>(member)];
    } else {
        map(sector, n, level_, layout_, stripe_, &member, &memberSector);
    }
    // The mapping is recorded even past the end. There the mode stays Unservable, so reads give
    // zeros and fail.
    current = member;
    serving_ = member;
    const int64_t byte = (memberSector + offsets_[static_cast<size_t>(member)]) * 512;
    byte_ = byte;
    mode_ = Mode::Unservable;
    if (sector >= totalSectors) return false;
    if (level_ == 1 || level_ == 10) {
        const int copies = level_ == 1 ? static_cast<int>(n) : (raid10_ & 0xff) * ((raid10_ >> 8) & 0xff);
        const int64_t chunk = sector / stripe_;
        // Copies are tried from the row's own index, wrapping around; RAID-1 always starts at the
        // first mirror.
        const int64_t row = level_ == 1 ? 0 : chunk * (raid10_ & 0xff) / n;  // mirrors: the first given first
        for (int i = 0; i < copies; ++i) {
            const auto [m, at] = copyOf(sector, static_cast<int>((row + i) % copies));
            const int64_t b = (at + offsets_[static_cast<size_t>(m)]) * 512;
            if (!holds(static_cast<size_t>(m), b)) continue;
            mode_ = Mode::Direct;
            serving_ = m;
            return members_[static_cast<size_t>(m)]->seek(b, 0);
        }
        return false;
    }
    if (holds(static_cast<size_t>(member), byte)) {
        mode_ = Mode::Direct;
        return members_[static_cast<size_t>(member)]->seek(byte, 0);
    }
    if (level_ == 6) {
        // A row gives two equations, and this sector's member is already one unknown, so at most
        // one other member may lack its unit, P and Q included.
        int lacking = 0;
        for (int64_t m = 0; m < n; ++m)
            if (m != member && !holds(static_cast<size_t>(m), rowByte(m))) ++lacking;
        mode_ = lacking > 1 ? Mode::Unservable : Mode::Rebuild;
        return lacking <= 1;
    }
    if (level_ != 5) return false;
    // RAID-5 needs every other member, parity included. Each is then positioned at the row's byte
    // for the XOR in read.
    for (size_t m = 0; m < members_.size(); ++m)
        if (static_cast<int64_t>(m) != member && !holds(m, rowByte(static_cast<int64_t>(m)))) return false;
    mode_ = Mode::Rebuild;
    bool all = true;
    for (size_t m = 0; m < members_.size(); ++m)
        if (static_cast<int64_t>(m) != member && !members_[m]->seek(rowByte(static_cast<int64_t>(m)), 0)) all = false;
    return all;
}

bool ReferenceRaid::read(void* buffer, uint32_t count) {
    auto* out = static_cast<unsigned char*>(buffer);
    // Only whole sectors are served. A count below 512 fails, and any bytes past the last whole
    // sector are ignored.
    if (count / 512 == 0) return false;
    bool ok = true;
    for (uint32_t s = 0; s < count / 512; ++s) {
        unsigned char* sector = out + static_cast<size_t>(s) * 512;
        // An unservable sector is zeroed, yet the position still advances.
        if (mode_ == Mode::Unservable) {
            std::memset(sector, 0, 512);
            ok = false;
        } else if (mode_ == Mode::Rebuild && level_ == 6) {
            if (!rebuild6(sector)) {
                ok = false;
                continue;
            }
        } else if (mode_ == Mode::Direct) {
            if (!members_[static_cast<size_t>(serving_)]->read(sector, 512)) {
                ok = false;
                continue;  // no advance: the next sector comes from where this read left off
            }
        } else {
            // The other members, already positioned, each read their unit of the row, and the XOR
            // of those units is this sector.
            unsigned char rebuild[512] = {};
            bool all = true;
            for (size_t m = 0; m < members_.size(); ++m) {
                if (static_cast<int64_t>(m) == current) continue;
                unsigned char scratch[512] = {};
                if (!members_[m]->read(scratch, 512)) all = false;
                for (int b = 0; b < 512; ++b) rebuild[b] ^= scratch[b];
            }
            std::memcpy(sector, rebuild, 512);
            if (!all) {
                ok = false;
                continue;
            }
        }
        // seek is re-run for each sector because the next one may map to another member or mode,
        // and it repositions members moved by reads or probes.
        seek(position + 512);
    }
    return ok;
}

bool ReferenceRaid::rebuild6(unsigned char* out) {
    // The row's units read where they are held; the lost ones (this sector's member and at
    // most one more) solved from P: D0 ^ D1 ^ ... = P and Q: sum of 2^i Di = Q, Di in
    // member order after Q.
    const auto n = static_cast<int64_t>(members_.size());
    std::vector<std::vector<unsigned char>> unit(static_cast<size_t>(n), std::vector<unsigned char>(512, 0));
    std::vector<bool> lost(static_cast<size_t>(n), false);
    bool ok = true;
    // Every member that holds the row's byte, other than this sector's own, is read. The rest are
    // marked lost and stay zero.
    for (int64_t m = 0; m < n; ++m) {
        const int64_t at = rowByte(m);
        if (m == current || !holds(static_cast<size_t>(m), at)) {
            lost[static_cast<size_t>(m)] = true;
            continue;
        }
        if (!members_[static_cast<size_t>(m)]->seek(at, 0) || !members_[static_cast<size_t>(m)]->read(unit[static_cast<size_t>(m)].data(), 512))
            ok = false;
    }
    // Example with four members, P on 1 and Q on 2: the data order is 3, 0.
    std::vector<int64_t> order;  // syndrome order
    for (int64_t i = 1; i < n; ++i)
        if ((q_ + i) % n != p_) order.push_back((q_ + i) % n);
    std::vector<int> lostAt;
    for (size_t i = 0; i < order.size(); ++i)
        if (lost[static_cast<size_t>(order[i])]) lostAt.push_back(static_cast<int>(i));
    // x and y are the lost units' places in that order, and this sector's unit is always among
    // them. With only one lost, y equals x.
    const int x = lostAt[0], y = lostAt.size() == 2 ? lostAt[1] : x;
    const unsigned char overBoth = inverseOf(static_cast<unsigned char>(power2(x) ^ power2(y)));
    const unsigned char overX = inverseOf(power2(x));
    for (int b = 0; b < 512; ++b) {
        unsigned char d[16] = {};
        // pRest and qRest are P and Q with the known units taken out, the lost ones counting as
        // zero.
        unsigned char pRest = unit[static_cast<size_t>(p_)][static_cast<size_t>(b)];
        for (size_t i = 0; i < order.size(); ++i) {
            d[i] = unit[static_cast<size_t>(order[i])][static_cast<size_t>(b)];
            pRest ^= d[i];
        }
        const unsigned char qRest = static_cast<unsigned char>(unit[static_cast<size_t>(q_)][static_cast<size_t>(b)] ^
                                                               syndrome(d, static_cast<int>(order.size())));
        // dx ^ dy = pRest and 2^x dx ^ 2^y dy = qRest give dy = (qRest ^ 2^x pRest) / (2^x ^ 2^y).
        if (lostAt.size() == 2) {
            const unsigned char dy = times(static_cast<unsigned char>(qRest ^ times(power2(x), pRest)), overBoth);
            d[x] = static_cast<unsigned char>(pRest ^ dy);
            d[y] = dy;
        } else if (!lost[static_cast<size_t>(p_)]) {
            d[x] = pRest;
        } else {
            // With P lost as well, the unit is qRest divided by 2^x.
            d[x] = times(qRest, overX);
        }
        // The output byte is this sector's own unit, found by its place in the syndrome order.
        size_t k = 0;
        while (order[k] != current) ++k;
        out[b] = d[k];
    }
    return ok;
}

}  // namespace quenlow::test
