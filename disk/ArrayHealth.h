#pragma once
// What an opened array can give back, as data: which members are missing, which stretches
// of its data area each present member lacks (a file that ends early, VHD blocks past the
// end of their file), where two or more RAID-5 members lack the same sectors, and members
// that are one file given twice. The front ends put it into words.

#include <cstdint>
#include <string>
#include <vector>

namespace quenlow::disk {

struct ArrayHealth {
    int32_t level = 0;
    int64_t stripeSectors = 0;

    struct Member {
        std::string name;           // as given; "MISSING DISK" (any case) for a missing one
        bool missing = false;
        int64_t offsetSectors = 0;  // where its data area begins
        int64_t dataSectors = 0;    // sectors the disk maps to each member
        int64_t heldSectors = 0;    // of those, the ones this member holds
        int64_t firstLacking = -1;  // first sector of the area it does not hold (-1: none)
        // The stretches of its data area it lacks, [first, end) in sectors of the area.
        std::vector<std::pair<int64_t, int64_t>> lacking;
    };
    std::vector<Member> members;

    // RAID-5 rebuilds one lacking member of a row. Where two or more present members lack
    // the same area sectors, the stripe units on them there are lost.
    struct Overlap {
        int64_t firstSector = -1;     // first area sector two members lack; -1: none
        int64_t lostSectors = 0;      // area sectors that two or more members lack
        std::vector<size_t> members;  // the members lacking the first of them
    };
    Overlap overlap;

    // RAID-1: the members whose data differs from the first present member's where sampled
    // (a stale mirror among them; reads take the first given member that holds the data).
    std::vector<size_t> differingMirrors;

    // Groups of members that are one and the same file.
    std::vector<std::vector<size_t>> sameFile;

    std::vector<size_t> missingMembers() const;
};

}  // namespace quenlow::disk
