#include "disk/RaidArray.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "disk/Galois.h"
#include "disk/MemberQueues.h"
#include "disk/PieceRead.h"
#include "disk/ReadAhead.h"

namespace quenlow::disk {

namespace {

// Sectors planned and served at a time: bounds the plan and the scratch of rebuilt runs.
constexpr uint64_t kChunkSectors = 32768;

// out ^= in over `bytes` bytes, 64 at a time in vector registers, then a word at a time.
void xorInto(uint8_t* out, const uint8_t* in, size_t bytes) {
    using Block = uint64_t __attribute__((vector_size(16)));
    size_t i = 0;
    for (; i + 4 * sizeof(Block) <= bytes; i += 4 * sizeof(Block)) {
        Block a[4], b[4];
        std::memcpy(a, out + i, sizeof a);
        std::memcpy(b, in + i, sizeof b);
        for (int k = 0; k < 4; ++k) a[k] ^= b[k];
        std::memcpy(out + i, a, sizeof a);
    }
    for (; i + sizeof(uint64_t) <= bytes; i += sizeof(uint64_t)) {
        uint64_t a, b;
        std::memcpy(&a, out + i, sizeof a);
        std::memcpy(&b, in + i, sizeof b);
        a ^= b;
        std::memcpy(out + i, &a, sizeof a);
    }
    for (; i < bytes; ++i) out[i] ^= in[i];
}

using Ranges = std::vector<std::pair<int64_t, int64_t>>;

// A member's reads of one request, as its worker makes them: byte spans of the member read
// one after another into one buffer, and the member bytes that failed.
struct MemberJob {
    std::vector<std::pair<int64_t, size_t>> spans;  // offset, bytes
    Ranges failed;

    void readInto(std::vector<uint8_t>& scratch, MemberHealth& health, size_t m) {
        size_t total = 0;
        for (const auto& span : spans) total += span.second;
        if (scratch.size() < total) scratch.resize(total);
        size_t at = 0;
        for (const auto& [start, bytes] : spans) {
            const readWriteInterface::Slice into{scratch.data() + at, bytes};
            const int64_t end = start + static_cast<int64_t>(bytes);
            try {
                const ReadReport got = health.read(m, start, &into, 1);
                for (const auto* kind : {&got.failed, &got.pastSource})
                    for (const ByteRange& f : *kind)
                        failed.emplace_back(start + static_cast<int64_t>(f.offset), start + static_cast<int64_t>(f.end()));
            } catch (const std::exception&) {
                std::memset(into.data, 0, bytes);
                failed.emplace_back(start, end);
            }
            at += bytes;
        }
    }
};

// Calls `each(first, end)` for every part of [from, to) that `ranges` (sorted) covers.
template <class Each>
void overlaps(const Ranges& ranges, int64_t from, int64_t to, Each&& each) {
    auto it = std::upper_bound(ranges.begin(), ranges.end(), from,
                               [](int64_t at, const std::pair<int64_t, int64_t>& r) { return at < r.second; });
    for (; it != ranges.end() && it->first < to; ++it) each(std::max(from, it->first), std::min(to, it->second));
}

// A RAID-6 row's lost data from the sources read into `scratch`: `run.member` into `dest`
// and, when two data members are lost, `run.other` into `otherDest`. Without P (data and P
// lost): D = (Q + sum of 2^slot D over the others) / 2^slot of the lost one. With P and Q
// (two data lost): Pxy and Qxy, the sums without the lost ones, solved for both.
void solveRow(const RaidGeometry& geometry, const RaidRun& run, const RaidGeometry::Location& row,
              const std::vector<std::pair<size_t, size_t>>& sources, const uint8_t* scratch, uint8_t* dest,
              uint8_t* otherDest) {
    const size_t bytes = run.sectors * kSectorSize;
    const auto dataCount = static_cast<size_t>(geometry.dataMembers());
    std::vector<const uint8_t*> bySlot(dataCount, nullptr);
    const uint8_t* p = nullptr;
    const uint8_t* q = nullptr;
    for (const auto& [m, at] : sources) {
        const auto mm = static_cast<int32_t>(m);
        if (mm == row.parityMember) p = scratch + at;
        else if (mm == row.qMember) q = scratch + at;
        else bySlot[static_cast<size_t>(geometry.syndromeSlot(row, mm))] = scratch + at;
    }
    const int32_t x = geometry.syndromeSlot(row, run.member);
    if (run.other < 0) {
        gf::syndromes(bySlot.data(), dataCount, nullptr, q, nullptr, dest, bytes);
        gf::multiply(dest, dest, gf::inverse(gf::pow2(x)), bytes);
        return;
    }
    const int32_t y = geometry.syndromeSlot(row, run.other);
    // Pxy into dest, Qxy into otherDest.
    gf::syndromes(bySlot.data(), dataCount, p, q, dest, otherDest, bytes);
    const int32_t a = std::min(x, y), b = std::max(x, y);
    const uint8_t tp = gf::inverse(static_cast<uint8_t>(gf::pow2(b - a) ^ 1));
    const uint8_t tq = gf::inverse(static_cast<uint8_t>(gf::pow2(a) ^ gf::pow2(b)));
    if (x < y) gf::solveTwo(dest, otherDest, dest, otherDest, tp, tq, bytes);
    else gf::solveTwo(otherDest, dest, dest, otherDest, tp, tq, bytes);
}

}  // namespace

RaidArray::RaidArray(RaidGeometry geometry, std::shared_ptr<MemberSet> members, uint64_t totalSectors)
    : geometry_(geometry),
      members_(std::move(members)),
      health_(std::make_shared<MemberHealth>(*members_)),
      totalSectors_(totalSectors),
      queues_(std::make_unique<MemberQueues>(members_->size())),
      readAhead_(std::make_unique<ReadAhead>(
          [this](int64_t offset, uint8_t* out, size_t bytes) { return readCovered(offset, out, bytes); },
          static_cast<int64_t>(totalSectors_ * kSectorSize),
          [this](int64_t offset, uint8_t* out, size_t bytes) { return readCached(offset, out, bytes); })) {}

RaidArray::~RaidArray() = default;

void RaidArray::setReadTimeout(std::chrono::milliseconds timeout) { readTimeoutMs_.store(timeout.count()); }

std::chrono::milliseconds RaidArray::readTimeout() const { return std::chrono::milliseconds(readTimeoutMs_.load()); }

bool RaidArray::stopWaiting(size_t m) const {
    const auto waited = health_->waitingFor(m);
    const auto limit = readTimeout();
    if (limit.count() > 0 && waited >= limit) {
        health_->giveUpStuck(m);
        return true;
    }
    return stuckReadsLeft() && waited >= std::chrono::seconds(1);
}

std::vector<RaidRun> RaidArray::plan(uint64_t first, uint64_t sectors) const {
    return RaidPlanner(geometry_, *members_, totalSectors_).plan(first, sectors);
}

RaidRun::Kind RaidArray::serve(uint64_t sector) const {
    return RaidPlanner(geometry_, *members_, totalSectors_).serve(sector);
}

ReadReport RaidArray::readAt(int64_t offset, void* out, size_t bytes) const {
    auto* into = static_cast<uint8_t*>(out);
    if (offset < 0) {
        ReadReport report;
        std::memset(into, 0, bytes);
        addRange(report.failed, 0, bytes);
        return report;
    }
    return readAhead_->readAt(offset, into, bytes);
}

ReadReport RaidArray::readCovered(int64_t offset, uint8_t* into, size_t bytes) const {
    return readCovering(offset, into, bytes, [this](int64_t at, uint8_t* to, size_t n) {
        return readSectors(static_cast<uint64_t>(at) / kSectorSize, to, n / kSectorSize);
    });
}

std::optional<ReadReport> RaidArray::readCached(int64_t offset, uint8_t* out, size_t bytes) const {
    if (offset < 0 || offset % kSectorSize != 0 || bytes % kSectorSize != 0) return std::nullopt;
    const uint64_t first = static_cast<uint64_t>(offset) / kSectorSize, sectors = bytes / kSectorSize;
    ReadReport report;
    for (uint64_t done = 0; done < sectors;) {
        const uint64_t count = std::min(kChunkSectors, sectors - done);
        const std::optional<ReadReport> got = execute(plan(first + done, count), out + done * kSectorSize, true);
        if (!got) return std::nullopt;
        report.merge(*got, done * kSectorSize);
        done += count;
    }
    return report;
}

ReadReport RaidArray::readSectors(uint64_t first, uint8_t* out, uint64_t sectors) const {
    ReadReport report;
    for (uint64_t done = 0; done < sectors;) {
        const uint64_t count = std::min(kChunkSectors, sectors - done);
        report.merge(serveChunk(first + done, out + done * kSectorSize, count), done * kSectorSize);
        done += count;
    }
    return report;
}

ReadReport RaidArray::servePlanned(uint64_t first, uint8_t* out, uint64_t sectors) const {
    const std::vector<RaidRun> runs = plan(first, sectors);
    ReadReport got = *execute(runs, out, false);
    // Rebuilt runs of a member that is there count for it, but where a source failed.
    for (const RaidRun& r : runs) {
        if (r.kind != RaidRun::Kind::Rebuild || members_->missing(static_cast<size_t>(r.member))) continue;
        const uint64_t from = (r.sector - first) * kSectorSize;
        const uint64_t to = from + r.sectors * kSectorSize;
        uint64_t lost = 0;
        for (const ByteRange& f : got.failed)
            if (f.offset < to && f.end() > from) lost += std::min(to, f.end()) - std::max(from, f.offset);
        health_->addRebuilt(static_cast<size_t>(r.member), r.sectors - lost / kSectorSize);
    }
    return got;
}

ReadReport RaidArray::serveChunk(uint64_t first, uint8_t* out, uint64_t sectors) const {
    uint64_t marks = health_->marks();
    ReadReport report = servePlanned(first, out, sectors);
    // What failed because a member read failed is lacking on that member now: planned anew,
    // it is rebuilt where the row allows. Each round marks more or ends; a round per member
    // is the most there can be.
    for (size_t round = 0; round <= members_->size() && !report.failed.empty() && health_->marks() != marks; ++round) {
        marks = health_->marks();
        ReadReport again;
        for (const ByteRange& f : report.failed) {
            const uint64_t a = f.offset / kSectorSize;
            const uint64_t b = (f.end() + kSectorSize - 1) / kSectorSize;
            again.merge(servePlanned(first + a, out + a * kSectorSize, b - a), a * kSectorSize);
        }
        report.failed = std::move(again.failed);
    }
    // What could be neither read nor rebuilt is zeros, whatever a partial rebuild left there.
    for (const ByteRange& f : report.failed) std::memset(out + f.offset, 0, f.length);
    return report;
}

std::optional<ReadReport> RaidArray::execute(const std::vector<RaidRun>& runs, uint8_t* out, bool cachedOnly) const {
    ReadReport report;
    const MemberSet& ms = *members_;
    const size_t n = ms.size();
    const uint64_t first = runs.front().sector;
    auto logicalOf = [&](const RaidRun& r) { return (r.sector - first) * kSectorSize; };

    // What each member reads: into the runs' places, or into scratch for a rebuild.
    struct Read {
        int64_t offset;
        size_t bytes;
        uint8_t* dest;      // null: scratch + scratchAt
        size_t scratchAt;
    };
    struct Direct {
        int64_t offset;
        int64_t end;
        uint64_t logical;
    };
    std::vector<std::vector<Read>> reads(n);
    std::vector<std::vector<Direct>> directs(n);
    std::vector<const RaidRun*> rebuilds;
    for (const RaidRun& r : runs) {
        const size_t bytes = r.sectors * kSectorSize;
        uint8_t* dest = out + logicalOf(r);
        switch (r.kind) {
        case RaidRun::Kind::PastEnd:
            std::memset(dest, 0, bytes);
            addRange(report.pastSource, logicalOf(r), bytes);
            break;
        case RaidRun::Kind::Unservable:
            std::memset(dest, 0, bytes);
            addRange(report.failed, logicalOf(r), bytes);
            break;
        case RaidRun::Kind::Direct: {
            const size_t m = static_cast<size_t>(r.member);
            const int64_t at = r.offsetOn(ms, m);
            reads[m].push_back({at, bytes, dest, 0});
            directs[m].push_back({at, at + static_cast<int64_t>(bytes), logicalOf(r)});
            break;
        }
        case RaidRun::Kind::Rebuild:
            rebuilds.push_back(&r);
            break;
        }
    }
    for (auto& list : directs)
        std::sort(list.begin(), list.end(), [](const Direct& a, const Direct& b) { return a.offset < b.offset; });
    // The first direct run of a member (sorted, apart) that ends after `at`.
    auto firstEndingAfter = [](const std::vector<Direct>& list, int64_t at) {
        return std::upper_bound(list.begin(), list.end(), at, [](int64_t a, const Direct& d) { return a < d.end; });
    };

    // A rebuilt run is the XOR of its row on every other member. Bytes a direct run of this
    // request reads already are taken from its place; one member read whole goes straight
    // into the run's place, the others into scratch.
    struct Xor {
        uint8_t* into;
        const uint8_t* from;  // null: scratch + scratchAt
        size_t scratchAt;
        size_t bytes;
    };
    std::vector<Xor> xors;
    size_t scratchBytes = 0;
    // RAID-6 rebuilds that need Q: every source read whole into scratch, solved after.
    struct Solve {
        const RaidRun* run;
        RaidGeometry::Location row;
        std::vector<std::pair<size_t, size_t>> sources;  // member, scratch offset
        size_t otherAt = 0;      // scratch of the other lost data member's bytes
        const Solve* twin = nullptr;  // solved already with the other member's run, read at the same bytes
    };
    std::vector<Solve> solves;
    solves.reserve(rebuilds.size());  // twins point into it
    for (const RaidRun* r : rebuilds) {
        const size_t bytes = r->sectors * kSectorSize;
        const RaidGeometry::Location row = geometry_.locate(static_cast<int64_t>(r->sector));
        if (r->other < 0 && (r->without < 0 || r->without == row.qMember)) continue;
        Solve solve{r, row, {}, 0, nullptr};
        for (const Solve& s : solves)
            if (s.run->member == r->other && s.run->other == r->member && s.run->memberSector == r->memberSector &&
                s.run->sectors == r->sectors && s.run->offsetOn(ms, 0) == r->offsetOn(ms, 0))
                solve.twin = &s;
        if (solve.twin == nullptr) {
            for (size_t m = 0; m < n; ++m) {
                const auto mm = static_cast<int32_t>(m);
                if (mm == r->member || mm == r->other || mm == r->without) continue;
                reads[m].push_back({r->offsetOn(ms, m), bytes, nullptr, scratchBytes});
                solve.sources.emplace_back(m, scratchBytes);
                scratchBytes += bytes;
            }
            solve.otherAt = scratchBytes;
            if (r->other >= 0) scratchBytes += bytes;
        }
        solves.push_back(std::move(solve));
    }
    for (const RaidRun* r : rebuilds) {
        const size_t bytes = r->sectors * kSectorSize;
        uint8_t* dest = out + logicalOf(*r);
        if (std::any_of(solves.begin(), solves.end(), [&](const Solve& s) { return s.run == r; })) continue;
        bool filled = false;  // a source went straight into dest
        std::vector<std::pair<size_t, bool>> sources;  // member, read whole
        for (size_t m = 0; m < n; ++m) {
            if (static_cast<int32_t>(m) == r->member || static_cast<int32_t>(m) == r->without) continue;
            const int64_t at = r->offsetOn(ms, m);
            const auto d = firstEndingAfter(directs[m], at);
            const bool covered = d != directs[m].end() && d->offset < at + static_cast<int64_t>(bytes);
            if (!covered && !filled) {
                reads[m].push_back({at, bytes, dest, 0});
                filled = true;
                continue;
            }
            sources.emplace_back(m, covered);
        }
        if (!filled) std::memset(dest, 0, bytes);
        for (const auto& source : sources) {
            const auto m = source.first;
            const bool covered = source.second;
            const int64_t at = r->offsetOn(ms, m);
            const int64_t end = at + static_cast<int64_t>(bytes);
            // The parts a direct run covers, and the gaps between them read into scratch.
            int64_t pos = at;
            auto gap = [&](int64_t to) {
                if (to <= pos) return;
                const size_t len = static_cast<size_t>(to - pos);
                reads[m].push_back({pos, len, nullptr, scratchBytes});
                xors.push_back({dest + (pos - at), nullptr, scratchBytes, len});
                scratchBytes += len;
            };
            if (covered) {
                for (auto d = firstEndingAfter(directs[m], at); d != directs[m].end() && d->offset < end; ++d) {
                    const int64_t a = std::max(at, d->offset);
                    const int64_t b = std::min(end, d->end);
                    gap(a);
                    xors.push_back({dest + (a - at), out + d->logical + (a - d->offset), 0, static_cast<size_t>(b - a)});
                    pos = b;
                }
            }
            gap(end);
        }
    }
    // Not zeroed: every byte of it is read or worked out into before it is used.
    std::unique_ptr<uint8_t[]> scratch(new uint8_t[scratchBytes]);

    // Each member's reads, neighbours joined into one scattered read. What the system holds
    // in memory is read here and now; the rest of each member's reads on its own thread, all
    // members at once. What failed, in member bytes; a read that throws fails as a whole.
    struct Group {
        int64_t start;
        int64_t end;
        std::vector<readWriteInterface::Slice> slices;
    };
    std::vector<std::vector<Group>> groups(n);
    std::vector<Ranges> failed(n);
    std::vector<MemberQueues::Task> tasks;
    std::vector<std::shared_ptr<MemberJob>> jobs;  // each task's
    for (size_t m = 0; m < n; ++m) {
        auto& list = reads[m];
        if (list.empty()) continue;
        std::sort(list.begin(), list.end(), [](const Read& a, const Read& b) { return a.offset < b.offset; });
        for (size_t i = 0; i < list.size();) {
            Group g{list[i].offset, list[i].offset, {}};
            for (; i < list.size() && list[i].offset == g.end; ++i) {
                uint8_t* into = list[i].dest != nullptr ? list[i].dest : scratch.get() + list[i].scratchAt;
                g.slices.push_back({into, list[i].bytes});
                g.end += static_cast<int64_t>(list[i].bytes);
            }
            groups[m].push_back(std::move(g));
        }
        size_t cached = 0;
        if (const readWriteInterface* reader = ms.reader(m))
            while (cached < groups[m].size() &&
                   reader->readSlicesCached(groups[m][cached].start, groups[m][cached].slices.data(), groups[m][cached].slices.size()))
                ++cached;
        // Good data ends a run of errors as a read would (a member whose bad sectors are met
        // between reads from memory is not failing throughout).
        if (cached > 0) health_->good(m);
        if (cached == groups[m].size()) continue;
        if (cachedOnly) return std::nullopt;
        // The groups left, read one after another into the worker's scratch (a read that
        // never ends must not write here later) and delivered to their places.
        auto job = std::make_shared<MemberJob>();
        for (size_t i = cached; i < groups[m].size(); ++i)
            job->spans.emplace_back(groups[m][i].start, static_cast<size_t>(groups[m][i].end - groups[m][i].start));
        jobs.push_back(job);
        tasks.push_back({m,
                         [job, m, health = health_, members = members_](std::vector<uint8_t>& scratch) {
                             (void)members;  // held while the read may outlive the array
                             job->readInto(scratch, *health, m);
                         },
                         [&, job, m, cached](const std::vector<uint8_t>& scratch) {
                             size_t at = 0;
                             for (size_t i = cached; i < groups[m].size(); ++i)
                                 for (const readWriteInterface::Slice& s : groups[m][i].slices) {
                                     std::memcpy(s.data, scratch.data() + at, s.bytes);
                                     at += s.bytes;
                                 }
                             failed[m] = std::move(job->failed);
                             std::sort(failed[m].begin(), failed[m].end());
                         }});
    }
    const std::vector<bool> givenUp = queues_->run(tasks, [this](size_t m) { return stopWaiting(m); });
    // A member whose reads were left fails them whole; the bytes are zeros.
    for (size_t t = 0; t < jobs.size(); ++t) {
        if (!givenUp[t]) continue;
        const size_t m = tasks[t].member;
        size_t cached = groups[m].size() - jobs[t]->spans.size();
        for (size_t i = cached; i < groups[m].size(); ++i) {
            for (const readWriteInterface::Slice& s : groups[m][i].slices) std::memset(s.data, 0, s.bytes);
            failed[m].emplace_back(groups[m][i].start, groups[m][i].end);
        }
    }

    for (const Xor& x : xors) xorInto(x.into, x.from != nullptr ? x.from : scratch.get() + x.scratchAt, x.bytes);
    for (const Solve& s : solves) {
        uint8_t* dest = out + logicalOf(*s.run);
        if (s.twin != nullptr) std::memcpy(dest, scratch.get() + s.twin->otherAt, s.run->sectors * kSectorSize);
        else solveRow(geometry_, *s.run, s.row, s.sources, scratch.get(), dest, scratch.get() + s.otherAt);
    }

    // A direct run fails where its member's read did; a rebuilt one where any source's did.
    for (size_t m = 0; m < n; ++m) {
        if (failed[m].empty()) continue;
        for (const Direct& d : directs[m])
            overlaps(failed[m], d.offset, d.end, [&](int64_t a, int64_t b) {
                addRange(report.failed, d.logical + static_cast<uint64_t>(a - d.offset), static_cast<uint64_t>(b - a));
            });
    }
    for (const RaidRun* r : rebuilds) {
        const int64_t bytes = static_cast<int64_t>(r->sectors * kSectorSize);
        for (size_t m = 0; m < n; ++m) {
            const auto mm = static_cast<int32_t>(m);
            if (mm == r->member || mm == r->other || mm == r->without || failed[m].empty()) continue;
            const int64_t at = r->offsetOn(ms, m);
            overlaps(failed[m], at, at + bytes, [&](int64_t a, int64_t b) {
                addRange(report.failed, logicalOf(*r) + static_cast<uint64_t>(a - at), static_cast<uint64_t>(b - a));
            });
        }
    }
    return report;
}

}  // namespace quenlow::disk
