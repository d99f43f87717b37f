#include "disk/RaidPlanner.h"

#include <algorithm>
#include <limits>

namespace quenlow::disk {

namespace {

constexpr int64_t kMaxSector = std::numeric_limits<int64_t>::max() / kSectorSize;

}  // namespace

int64_t RaidRun::offsetOn(const MemberSet& members, size_t m) const {
    // The row lies at the same place after each member's own offset: members whose data
    // begins at different sectors (partitions placed apart) are read each at its own.
    if (member < 0 || static_cast<size_t>(member) >= members.size() || m >= members.size()) return -1;
    int64_t sector = 0;
    if (__builtin_add_overflow(memberSector, members.offsetSectors(m), &sector) ||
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
    if (loc.runSectors > 0) run.sectors = std::min(run.sectors, static_cast<uint64_t>(loc.runSectors));
    run.member = loc.member;
    run.memberSector = loc.memberSector;
    // Whether member `m` gives the run's sectors on it, the run shortened to where that stays so.
    auto gives = [&](RaidRun& r, size_t m) {
        const int64_t at = r.offsetOn(members_, m);
        if (at < 0) return false;
        const readWriteInterface::Held held = members_.span(m, at, r.sectors);
        r.sectors = std::min(r.sectors, held.sectors);
        return held.held;
    };
    if (loc.member < 0 || run.offsetOn(members_, static_cast<size_t>(loc.member)) < 0) {
        run.kind = RaidRun::Kind::Unservable;
        return run;
    }

    const int32_t copies = geometry_.copies();
    if (copies > 1) {
        // Mirrored: the first copy given, from a copy that turns with the row.
        const int64_t unit = static_cast<int64_t>(sector / stripe);
        const int64_t row = geometry_.firstCopyFirst ? 0
                            : geometry_.level == 10 ? unit * geometry_.nearCopies() / geometry_.members
                                                    : unit;
        for (int32_t i = 0; i < copies; ++i) {
            const RaidGeometry::Location copy =
                geometry_.locateCopy(static_cast<int64_t>(sector), static_cast<int32_t>((row + i) % copies));
            RaidRun candidate = run;
            candidate.member = copy.member;
            candidate.memberSector = copy.memberSector;
            const bool held = gives(candidate, static_cast<size_t>(copy.member));
            run.sectors = candidate.sectors;
            if (held) {
                candidate.kind = RaidRun::Kind::Direct;
                return candidate;
            }
        }
        run.kind = RaidRun::Kind::Unservable;
        return run;
    }

    if (gives(run, static_cast<size_t>(loc.member))) {
        run.kind = RaidRun::Kind::Direct;
        return run;
    }
    run.kind = RaidRun::Kind::Unservable;
    if (geometry_.level != 5 && geometry_.level != 6) return run;
    // The other members of the row that lack their sectors.
    std::vector<int32_t> lacking;
    for (size_t m = 0; m < members_.size(); ++m)
        if (static_cast<int32_t>(m) != loc.member && !gives(run, m)) lacking.push_back(static_cast<int32_t>(m));
    if (lacking.empty()) {
        run.kind = RaidRun::Kind::Rebuild;
        run.without = loc.qMember;  // RAID-6: P alone will do
        return run;
    }
    if (geometry_.level != 6 || lacking.size() > 1) return run;
    run.kind = RaidRun::Kind::Rebuild;
    if (lacking[0] == loc.qMember) run.without = loc.qMember;
    else if (lacking[0] == loc.parityMember) run.without = loc.parityMember;
    else run.other = lacking[0];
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
