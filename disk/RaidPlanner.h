#pragma once
// Turns a request for logical sectors of a RAID virtual disk into runs, each served one way:
// read from the data member (direct; RAID-1/10: from the first copy whose member gives it,
// RAID-1 trying the members in the order given, RAID-10 in an order that turns from row to
// row so that every member is read),
// rebuilt from the same row on the other members (RAID-5: the XOR of every other member;
// RAID-6: from P, from Q, or from both when two data members lack theirs), not at all
// (unservable: RAID-0 or linear lacking its member, no copy given, more members of a row
// lacking than its parity makes up for), or past the disk's end. A run lies within one stripe unit and
// does not change how it is served; unservable and past-end runs that follow each other are
// one run. Pure: the members only answer what they give (MemberSet::span), nothing is read.

#include <cstdint>
#include <vector>

#include "disk/MemberSet.h"
#include "disk/RaidGeometry.h"

namespace quenlow::disk {

struct RaidRun {
    enum class Kind : uint8_t { Direct, Rebuild, Unservable, PastEnd };
    Kind kind = Kind::Unservable;
    uint64_t sector = 0;       // logical sector where the run starts
    uint64_t sectors = 0;
    int32_t member = -1;       // direct: the member read; rebuilt: the member left out
    // RAID-6 rebuilt: the second data member of the row rebuilt with `member` (-1: none),
    // and P or Q when the rebuild does without it (-1: both read). Every other member of
    // the row is read.
    int32_t other = -1;
    int32_t without = -1;
    int64_t memberSector = 0;  // on the data member, before its partition offset
    // Byte offset of the run on member `m`: the row's place on it (its own partition
    // offset); -1 when it does not fit a byte offset.
    int64_t offsetOn(const MemberSet& members, size_t m) const;
};

class RaidPlanner {
public:
    RaidPlanner(const RaidGeometry& geometry, const MemberSet& members, uint64_t totalSectors)
        : geometry_(geometry), members_(members), totalSectors_(totalSectors) {}

    // The runs serving `sectors` logical sectors from `first` on, in order.
    std::vector<RaidRun> plan(uint64_t first, uint64_t sectors) const;
    // How the one sector `sector` is served.
    RaidRun::Kind serve(uint64_t sector) const;

private:
    // The run from `sector` on, at most `limit` sectors.
    RaidRun next(uint64_t sector, uint64_t limit) const;

    const RaidGeometry& geometry_;
    const MemberSet& members_;
    uint64_t totalSectors_;
};

}  // namespace quenlow::disk
