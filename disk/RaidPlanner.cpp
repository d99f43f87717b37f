#include "disk/RaidPlanner.h"

#include <algorithm>
#include <limits>

namespace quenlow::disk {

namespace {

constexpr int64_t kMaxSector = std::numeric_limits<int64_t>::max() / kSectorSize;

}  // namespace

int64_t RaidRun::offsetOn(const MemberSet& members, size_t m) const {
    (void)m;
    // Every member is read at the byte offset of the data member's sector.
    if (member < 0 || static_cast<size_t>(member) >= members.size()) return -1;
    int64_t sector = 0;
    if (__builtin_add_overflow(memberSector, members.offsetSectors(static_cast<size_t>(member)), &sector) ||
        sector > kMaxSector)
        return -1;
    return sector * kSectorSize;
}

RaidRun RaidPlanner::next(uint64_t sector, uint64_t limit) const {
    RaidRun run;
    run.sector = sector;
    if (sector >= totalSectors_) {
        run.kind = RaidRun::Kind::PastEnd;
        run.sectors = limit;
        return run;
    }
    const uint64_t stripe = static_cast<uint64_t>(geometry_.stripeSectors);
    run.sectors = std::min({limit, stripe - sector % stripe, totalSectors_ - sector});
    const RaidGeometry::Location loc = geometry_.locate(static_cast<int64_t>(sector));
    run.member = loc.member;
    run.memberSector = loc.memberSector;
    const int64_t dataOffset = run.offsetOn(members_, static_cast<size_t>(std::max(loc.member, 0)));
    if (loc.member < 0 || dataOffset < 0) {
        run.kind = RaidRun::Kind::Unservable;
        return run;
    }
    const readWriteInterface::Held data = members_.span(static_cast<size_t>(loc.member), dataOffset, run.sectors);
    run.sectors = data.sectors;
    if (data.held) {
        run.kind = RaidRun::Kind::Direct;
        return run;
    }
    run.kind = RaidRun::Kind::Unservable;
    if (geometry_.level != 5) return run;
    bool all = true;
    for (size_t m = 0; m < members_.size(); ++m) {
        if (static_cast<int32_t>(m) == loc.member) continue;
        const int64_t at = run.offsetOn(members_, m);
        if (at < 0) {
            all = false;
            continue;
        }
        const readWriteInterface::Held other = members_.span(m, at, run.sectors);
        run.sectors = std::min(run.sectors, other.sectors);
        all = all && other.held;
    }
    if (all) run.kind = RaidRun::Kind::Rebuild;
    return run;
}

std::vector<RaidRun> RaidPlanner::plan(uint64_t first, uint64_t sectors) const {
    std::vector<RaidRun> runs;
    uint64_t done = 0;
    while (done < sectors) {
        RaidRun run = next(first + done, sectors - done);
        const bool nothing = run.kind == RaidRun::Kind::Unservable || run.kind == RaidRun::Kind::PastEnd;
        if (nothing && !runs.empty() && runs.back().kind == run.kind)
            runs.back().sectors += run.sectors;
        else
            runs.push_back(run);
        done += run.sectors;
    }
    return runs;
}

RaidRun::Kind RaidPlanner::serve(uint64_t sector) const { return next(sector, 1).kind; }

}  // namespace quenlow::disk
