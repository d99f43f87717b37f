#pragma once
// Where the sectors of a RAID virtual disk live: a pure mapping from a logical sector to a
// member and a sector on it, shared by the virtual disk and by the detection of an array's
// parameters.
//
// Levels, by Linux md's numbers:
//   0       striped, no redundancy;
//   1       mirrors: every member holds the whole disk;
//   5       striped with a parity unit per row (XOR). Layouts: 1 rotating parity 0 with data
//           restart, 2 rotating parity N with data restart, 3 rotating parity N with data
//           continuation, 4 rotating parity 0 with data continuation (data goes on from the
//           member after the parity);
//   6       striped with P (XOR) and Q (Reed-Solomon syndrome over GF(2^8), polynomial
//           0x11d, generator 2) per row. P sits where the RAID-5 layout of the same number
//           puts its parity, Q on the member after P (asymmetric layouts 1 and 2: on member
//           0 when P is on the last), data as md places it;
//   10      md's RAID-10: `raid10Layout` is md's layout word, near copies in bits 0-7, far
//           copies in bits 8-15, 0x10000 offset copies, bits 17-18 the far-set variant;
//   kLinear members concatenated, each contributing spanSectors[m].

#include <cstdint>
#include <string>
#include <vector>

namespace quenlow::disk {

struct RaidGeometry {
    static constexpr int32_t kLinear = -1;

    RaidGeometry() = default;
    RaidGeometry(int32_t level_, int32_t parityLayout_, int64_t members_, int64_t stripeSectors_,
                 int32_t raid10Layout_ = 0x102)
        : level(level_), parityLayout(parityLayout_), members(members_), stripeSectors(stripeSectors_),
          raid10Layout(raid10Layout_) {}

    int32_t level = 0;          // 0, 1, 5, 6, 10 or kLinear
    int32_t parityLayout = 3;   // RAID-5 and RAID-6: 1 to 4
    int64_t members = 0;
    int64_t stripeSectors = 128;
    int32_t raid10Layout = 0x102;   // RAID-10: md's layout word (n2 0x102, f2 0x201, o2 0x10201)
    int64_t memberSectors = 0;      // RAID-10 far copies: each member's data area
    std::vector<int64_t> spanSectors;  // linear: what each member contributes, in order
    bool firstCopyFirst = false;    // RAID-1/10: copies tried in order from the first, not turning by row

    // Where a logical sector lives.
    struct Location {
        int32_t member = -1;        // the data member (RAID-1/10: the first copy); -1 when unusable
        int64_t memberSector = 0;   // sector on that member, before its partition offset
        int32_t parityMember = -1;  // RAID-5 and RAID-6: the row's parity (P) member
        int32_t qMember = -1;       // RAID-6: the row's Q member
        int64_t runSectors = 0;     // sectors from here on that stay together on the member
    };
    Location locate(int64_t logicalSector) const;

    // RAID-1 and RAID-10: how many copies each sector has (1 for the other levels), and the
    // place of copy `i` (0 is locate()'s), in md's order.
    int32_t copies() const;
    Location locateCopy(int64_t logicalSector, int32_t copy) const;

    // RAID-6: the place of `member` in the Q syndrome of the row whose P and Q members
    // `loc` names (its power of the generator); -1 for P and Q themselves.
    int32_t syndromeSlot(const Location& loc, int32_t member) const;

    // Whether the mapping is defined: a stripe of a sector or more and level 0 with a member
    // or more, 1 with one or more, 5 with three or more and 6 with four or more and a
    // layout of 1 to 4, 10 with a layout word md accepts and two to `members` copies,
    // linear with a span per member.
    bool usable() const;
    // Why not usable(), in words naming the setting at fault ("" when usable).
    std::string refusal() const;
    // Members that hold data in each row (0, 5 and 6).
    int64_t dataMembers() const { return level == 5 ? members - 1 : level == 6 ? members - 2 : members; }
    // Sectors of the virtual disk when each member holds `perMember` sectors of data area
    // (linear: the sum of spanSectors); 0 when not usable.
    int64_t capacity(int64_t perMember) const;

    // RAID-10's near, far and offset copies from the layout word.
    int32_t nearCopies() const { return raid10Layout & 0xff; }
    int32_t farCopies() const { return (raid10Layout >> 8) & 0xff; }
    bool offsetCopies() const { return (raid10Layout & 0x10000) != 0; }

private:
    int64_t farSetSize() const;
    int64_t farStride() const;
};

// mdadm's notation of a RAID-10 layout word: "n2", "f2", "o2"; "" when it has none.
std::string raid10LayoutName(int32_t layout);
// The layout word of "n2", "n3", "f2", "o2" and the like; -1 when the text is not one.
int32_t raid10LayoutFromName(const std::string& name);

}  // namespace quenlow::disk
