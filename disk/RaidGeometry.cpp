/*
 * Maps logical sectors of an md-style array to members and checks that a geometry is one the
 * mapping handles. refusal() is the one validity check: usable() wraps it, and capacity(),
 * copies(), locate() and locateCopy() fall back to 0, 1 or a Location with member -1 when it
 * fails. locate() places levels 0, 5, 6 and linear itself and hands RAID-1/10 to locateCopy() for
 * copy 0, which in turn sends the other levels back to locate(). Far copies need memberSectors,
 * since farStride() sizes them through capacity(memberSectors).
 */
#include "disk/RaidGeometry.h"

#include <limits>

namespace quenlow::disk {

namespace {

// md's RAID-10 layout words stop at bit 18.
constexpr int32_t kRaid10LayoutBits = 0x7ffff;

}  // namespace

// Checks run in order and the first failure is returned; the stripe check applies to every level,
// and so does the message for an unknown level.
std::string RaidGeometry::refusal() const {
    if (stripeSectors <= 0) return "the stripe unit must be at least one sector";
    switch (level) {
    case 0:
    case 1:
    case kLinear:
        if (members < 1) return "the array has no members";
        if (level == kLinear && spanSectors.size() != static_cast<size_t>(members)) return "a span needs each member's size";
        return {};
    case 5:
    case 6:
        if (parityLayout < 1 || parityLayout > 4) return "the parity layout must be 1, 2, 3 or 4";
        if (level == 5 && members < 3) return "RAID-5 needs at least three members";
        if (level == 6 && members < 4) return "RAID-6 needs at least four members";
        return {};
    case 10: {
        // Rejects bits above 18 and far-set variant 3, and a near or far byte of zero.
        if ((raid10Layout & ~kRaid10LayoutBits) != 0 || (raid10Layout >> 17) > 2 || nearCopies() < 1 || farCopies() < 1)
            return "the RAID-10 layout is not one md uses";
        const int64_t copies = int64_t{nearCopies()} * farCopies();
        if (copies < 2) return "a RAID-10 layout keeps at least two copies";
        if (copies > members)
            return "RAID-10 with " + std::to_string(copies) + " copies needs at least " + std::to_string(copies) + " members";
        if (farSetSize() < 1) return "the RAID-10 layout's far sets do not fit the members";
        return {};
    }
    default:
        return "RAID level " + std::to_string(level) + " is not supported (use 0, 1, 5, 6, 10 or linear)";
    }
}

bool RaidGeometry::usable() const { return refusal().empty(); }

int64_t RaidGeometry::farSetSize() const {
    // Variant 0 keeps one far set of all members, 1 splits the members into farCopies() sets, any
    // other into sets of nearCopies() * farCopies() members; 6 members with f2 under variant 1
    // give sets of 3.
    switch (raid10Layout >> 17) {
    case 0: return members;
    case 1: return farCopies() > 0 ? members / farCopies() : 0;
    default: return int64_t{farCopies()} * nearCopies();
    }
}

int64_t RaidGeometry::capacity(int64_t perMember) const {
    if (!usable() || perMember < 0) return 0;
    const int64_t s = stripeSectors;
    switch (level) {
    case 1:
        return perMember;
    case kLinear: {
        int64_t total = 0;
        for (int64_t span : spanSectors)
            if (span < 0 || __builtin_add_overflow(total, span, &total)) return 0;
        return total;
    }
    case 10: {
        // md: the chunks a member holds, shared among the far copies, times the members,
        // shared among the near copies.
        const int64_t chunks = perMember / s / farCopies();
        int64_t total = 0;
        if (__builtin_mul_overflow(chunks, members, &total)) return 0;
        total /= nearCopies();
        return __builtin_mul_overflow(total, s, &total) ? 0 : total;
    }
    default: {
        int64_t total = 0;
        // Each member's area is cut down to whole stripe units first: RAID-5 on 4 members with
        // 1000 sectors and stripe 128 gives 896 * 3 = 2688.
        if (__builtin_mul_overflow(perMember / s * s, dataMembers(), &total)) return 0;
        return total;
    }
    }
}

int64_t RaidGeometry::farStride() const {
    // Offset copies sit one stripe unit further on.
    if (offsetCopies()) return stripeSectors;
    // md: the chunks each member uses (rounded up), shared among the far copies.
    const int64_t arrayChunks = capacity(memberSectors) / stripeSectors;
    const int64_t copiesTotal = int64_t{nearCopies()} * farCopies();
    const int64_t used = (arrayChunks * copiesTotal + members - 1) / members;
    return used / farCopies() * stripeSectors;
}

int32_t RaidGeometry::copies() const {
    if (!usable()) return 1;
    if (level == 1) return static_cast<int32_t>(members);
    if (level == 10) return nearCopies() * farCopies();
    return 1;
}

RaidGeometry::Location RaidGeometry::locateCopy(int64_t logicalSector, int32_t copy) const {
    Location loc;
    if (!usable() || logicalSector < 0 || copy < 0 || copy >= copies()) return loc;
    const int64_t n = members;
    const int64_t s = stripeSectors;
    if (level == 1) {
        loc.member = copy;
        loc.memberSector = logicalSector;
        // A mirror's run never ends; half of the int64 maximum leaves room to add any sector to it
        // without overflow.
        loc.runSectors = std::numeric_limits<int64_t>::max() / 2;
        return loc;
    }
    if (level != 10) return locate(logicalSector);
    const int64_t nc = nearCopies(), fc = farCopies();
    const int64_t r = logicalSector % s;
    // With 2 near copies on 4 members, stripe unit 3 gives chunk 6: stripe 1, member 2, its near
    // copy on member 3.
    const int64_t chunk = logicalSector / s * nc;
    int64_t stripe = chunk / n;
    int64_t dev = chunk % n;
    // Each row is followed by its fc - 1 offset rows, so the row index scales by fc.
    if (offsetCopies()) stripe *= fc;
    int64_t sector = stripe * s + r;
    // Copy `copy` is far copy copy % fc of near copy copy / fc.
    for (int64_t i = 0; i < copy / fc; ++i)
        if (++dev >= n) {
            dev = 0;
            sector += s;
        }
    const int64_t setSize = farSetSize();
    const int64_t lastSetStart = (n / setSize - 1) * setSize;
    const int64_t lastSetSize = setSize + n % setSize;
    // farStride() is only worked out when a far copy is asked for.
    const int64_t stride = copy % fc > 0 ? farStride() : 0;
    for (int64_t f = 0; f < copy % fc; ++f) {
        const int64_t set = dev / setSize;
        dev += nc;
        // The last far set takes the members that do not fill a set: 5 members in sets of 2 leave
        // a last set of 3 from member 2, so member 4 moves to 2.
        if (n % setSize != 0 && dev > lastSetStart) {
            dev = (dev - lastSetStart) % lastSetSize + lastSetStart;
        } else {
            dev = dev % setSize + setSize * set;
        }
        sector += stride;
    }
    loc.member = static_cast<int32_t>(dev);
    loc.memberSector = sector;
    loc.runSectors = s - r;
    return loc;
}

RaidGeometry::Location RaidGeometry::locate(int64_t logicalSector) const {
    Location loc;
    if (!usable() || logicalSector < 0) return loc;
    if (level == 1 || level == 10) return locateCopy(logicalSector, 0);
    if (level == kLinear) {
        int64_t at = logicalSector;
        for (size_t m = 0; m < spanSectors.size(); ++m) {
            if (at < spanSectors[m]) {
                loc.member = static_cast<int32_t>(m);
                loc.memberSector = at;
                loc.runSectors = spanSectors[m] - at;
                return loc;
            }
            at -= spanSectors[m];
        }
        // Past the last member: where the last one would go on.
        loc.member = static_cast<int32_t>(spanSectors.size() - 1);
        loc.memberSector = spanSectors.back() + at;
        loc.runSectors = std::numeric_limits<int64_t>::max() / 2;
        return loc;
    }
    const int64_t n = members;
    const int64_t s = stripeSectors;
    // Stripe 128 on 3 members, sector 1000: unit 7, offset 104, member 1, member sector 2 * 128 +
    // 104 = 360.
    const int64_t q = logicalSector / s;  // stripe unit
    const int64_t r = logicalSector % s;  // sector within the unit
    loc.runSectors = s - r;
    if (level == 0) {
        loc.member = static_cast<int32_t>(q % n);
        loc.memberSector = (q / n) * s + r;
        return loc;
    }
    const int64_t rowData = dataMembers();
    const int64_t row = q / rowData;
    const int64_t k = q % rowData;  // data unit within the row
    int64_t parity = 0;
    int64_t data = 0;
    // RAID-6 puts Q right after P and its data one member further on (md).
    const int64_t extra = level == 6 ? 1 : 0;
    // Layouts 2 and 3 place parity alike, as do 1 and 4; they differ only in where data goes
    // below.
    switch (parityLayout) {
    case 1:
        parity = row % n;
        break;
    case 2:
        parity = n - 1 - (row % n);
        break;
    case 3:
        parity = n - 1 - (row % n);
        break;
    default:  // 4
        parity = row % n;
        break;
    }
    if (parityLayout <= 2) {
        // Data restarts at member 0, stepping over the parity (RAID-6: over P and Q, and
        // with P on the last member Q is on member 0).
        if (extra != 0 && parity == n - 1) data = k + 1;
        else data = k < parity ? k : k + 1 + extra;
    } else {
        // RAID-5 layout 3 on 4 members, row 1: parity on 2, data units 0, 1, 2 on members 3, 0, 1.
        data = (parity + 1 + extra + k) % n;
    }
    loc.member = static_cast<int32_t>(data);
    loc.parityMember = static_cast<int32_t>(parity);
    if (level == 6) loc.qMember = static_cast<int32_t>((parity + 1) % n);
    // Data, P and Q of a row share this member sector.
    loc.memberSector = row * s + r;
    return loc;
}

int32_t RaidGeometry::syndromeSlot(const Location& loc, int32_t member) const {
    // Locations without a Q member, as outside RAID-6, give -1 for every member. With 5 members
    // and Q on 2, member 3 is slot 0 and member 4 slot 1.
    if (member == loc.parityMember || member == loc.qMember || loc.qMember < 0) return -1;
    // md sums the data members in member order starting right after Q.
    return static_cast<int32_t>((member - loc.qMember - 1 + members) % members);
}

std::string raid10LayoutName(int32_t layout) {
    const int32_t nc = layout & 0xff, fc = (layout >> 8) & 0xff;
    // Words carrying far-set variant bits have no name, nor do mixes of near and far copies.
    if ((layout & ~0x1ffff) != 0 || nc < 1 || fc < 1) return {};
    if (layout & 0x10000) return nc == 1 && fc >= 2 ? "o" + std::to_string(fc) : std::string();
    if (fc == 1) return "n" + std::to_string(nc);
    if (nc == 1) return "f" + std::to_string(fc);
    return {};
}

int32_t raid10LayoutFromName(const std::string& name) {
    // Only a letter and one digit from 2 to 9 are read: "f2" gives 0x201, "o3" 0x10301.
    if (name.size() != 2 || name[1] < '2' || name[1] > '9') return -1;
    const int32_t c = name[1] - '0';
    switch (name[0]) {
    case 'n': return 0x100 | c;
    case 'f': return (c << 8) | 1;
    case 'o': return 0x10000 | (c << 8) | 1;
    default: return -1;
    }
}

}  // namespace quenlow::disk
