#pragma once
// Where the sectors of a RAID-0 or RAID-5 virtual disk live: a pure mapping from a logical
// sector to a member and a sector on it, shared by the virtual disk and by the detection of
// an array's parameters. RAID-5 layouts: 1 rotating parity 0 with data restart, 2 rotating
// parity N with data restart, 3 rotating parity N with data continuation, 4 rotating parity
// 0 with data continuation (data goes on from the member after the parity).

#include <cstdint>

namespace quenlow::disk {

struct RaidGeometry {
    int32_t level = 0;          // 0 or 5
    int32_t parityLayout = 3;   // RAID-5: 1 to 4
    int64_t members = 0;
    int64_t stripeSectors = 128;

    // Where a logical sector lives.
    struct Location {
        int32_t member = -1;        // the data member; -1 when the geometry is unusable
        int64_t memberSector = 0;   // sector on that member, before its partition offset
        int32_t parityMember = -1;  // RAID-5: the row's parity member
    };
    Location locate(int64_t logicalSector) const;

    // Whether the mapping is defined: level 0 with a member or more, level 5 with three or
    // more and a layout of 1 to 4, and a stripe of a sector or more.
    bool usable() const;
    // Members that hold data in each row.
    int64_t dataMembers() const { return level == 5 ? members - 1 : members; }
};

}  // namespace quenlow::disk
