#include "disk/RaidGeometry.h"

namespace quenlow::disk {

bool RaidGeometry::usable() const {
    if (stripeSectors <= 0) return false;
    if (level == 0) return members > 0;
    return level == 5 && members >= 3 && parityLayout >= 1 && parityLayout <= 4;
}

RaidGeometry::Location RaidGeometry::locate(int64_t logicalSector) const {
    Location loc;
    if (!usable() || logicalSector < 0) return loc;
    const int64_t n = members;
    const int64_t s = stripeSectors;
    const int64_t q = logicalSector / s;  // stripe unit
    const int64_t r = logicalSector % s;  // sector within the unit
    if (level == 0) {
        loc.member = static_cast<int32_t>(q % n);
        loc.memberSector = (q / n) * s + r;
        return loc;
    }
    const int64_t row = q / (n - 1);
    const int64_t k = q % (n - 1);  // data unit within the row
    int64_t parity = 0;
    int64_t data = 0;
    switch (parityLayout) {
    case 1:
        parity = row % n;
        data = k < parity ? k : k + 1;
        break;
    case 2:
        parity = n - 1 - (row % n);
        data = k < parity ? k : k + 1;
        break;
    case 3:
        parity = n - 1 - (row % n);
        data = (parity + 1 + k) % n;
        break;
    default:  // 4
        parity = row % n;
        data = (parity + 1 + k) % n;
        break;
    }
    loc.member = static_cast<int32_t>(data);
    loc.parityMember = static_cast<int32_t>(parity);
    loc.memberSector = row * s + r;
    return loc;
}

}  // namespace quenlow::disk
