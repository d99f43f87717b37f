/*
 * Carries out MemberHealth's fault-tolerant reads. read() asks the member's reader for a whole run
 * and falls back to single sectors where a run stops. It skips ahead after each failure and reads
 * the skipped stretch back once good data or the end of the request is reached. Every loss is
 * recorded both in the ReadReport and on the MemberSet. Each member's State, kept under mutex_,
 * holds its error run, its current skip and the start times of reads in flight, which waitingFor()
 * uses. Pieces lets byte ranges of the caller's scattered slices be zeroed or re-sliced.
 */
#include "disk/MemberHealth.h"

#include <algorithm>
#include <cstring>

#include "disk/MemberSet.h"

namespace quenlow::disk {

namespace {

using Slice = readWriteInterface::Slice;

// A buffer made of slices one after another, addressed by byte offsets into it.
class Pieces {
public:
    // starts_ holds count+1 running offsets, and slice i covers [starts_[i], starts_[i+1]). Slices
    // of 512 and 1024 bytes give 0, 512, 1536.
    Pieces(const Slice* slices, size_t count) : slices_(slices, slices + count) {
        starts_.reserve(count + 1);
        uint64_t at = 0;
        for (const Slice& s : slices_) {
            starts_.push_back(at);
            at += s.bytes;
        }
        starts_.push_back(at);
    }
    uint64_t total() const { return starts_.back(); }

    // The slices of bytes [from, to).
    std::vector<Slice> range(uint64_t from, uint64_t to) const {
        // Each slice from the one holding `from` on is clipped to [from, to), and empty parts are
        // dropped. With the slices above, range(256, 1024) gives 256 bytes at data+256 of the
        // first and 512 bytes of the second.
        std::vector<Slice> out;
        for (size_t i = first(from); i < slices_.size() && starts_[i] < to; ++i) {
            const uint64_t a = std::max(from, starts_[i]);
            const uint64_t b = std::min(to, starts_[i + 1]);
            if (a < b) out.push_back({static_cast<uint8_t*>(slices_[i].data) + (a - starts_[i]), static_cast<size_t>(b - a)});
        }
        return out;
    }
    void zero(uint64_t from, uint64_t to) const {
        for (const Slice& s : range(from, to)) std::memset(s.data, 0, s.bytes);
    }

private:
    // The slice holding byte `at`.
    size_t first(uint64_t at) const {
        // This is the last start not above `at`. At `total` or beyond it is slices_.size(), so
        // range() yields nothing.
        return static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), at) - starts_.begin()) - 1;
    }
    std::vector<Slice> slices_;
    std::vector<uint64_t> starts_;
};

std::atomic<bool> leaveStuckReads{false};

}  // namespace

void stopWaitingForStuckReads() { leaveStuckReads.store(true); }
bool stuckReadsLeft() { return leaveStuckReads.load(); }

// One State for each member, sized here once.
MemberHealth::MemberHealth(MemberSet& members) : members_(members), states_(members.size()) {}

void MemberHealth::setGivenUpListener(std::function<void(size_t)> listener) {
    std::lock_guard<std::mutex> lock(mutex_);
    listener_ = std::move(listener);
}

std::vector<MemberReadCounts> MemberHealth::counts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<MemberReadCounts> out;
    for (const State& s : states_) out.push_back(s.counts);
    return out;
}

void MemberHealth::addRebuilt(size_t m, uint64_t sectors) {
    // Zero sectors or an unknown member changes nothing.
    if (sectors == 0 || m >= states_.size()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    states_[m].counts.rebuilt += sectors;
}

void MemberHealth::good(size_t m) {
    std::lock_guard<std::mutex> lock(mutex_);
    State& s = states_[m];
    s.errorsInRow = 0;
    s.sectorsInRow = 0;
    // Good data ends the run and brings the skip back to its first size.
    s.skip = kFirstSkip;
}

void MemberHealth::markLacking(size_t m, int64_t offset, int64_t bytes) {
    members_.markLacking(m, offset, bytes);
    // marks_ grows so callers can tell that the lacking map changed.
    ++marks_;
}

std::chrono::steady_clock::duration MemberHealth::waitingFor(size_t m) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (m >= states_.size() || states_[m].reading.empty()) return {};
    // The oldest read still under way is the earliest start.
    return std::chrono::steady_clock::now() - *std::min_element(states_[m].reading.begin(), states_[m].reading.end());
}

void MemberHealth::giveUpStuck(size_t m) {
    if (m < states_.size()) giveUp(m, true);
}

void MemberHealth::giveUp(size_t m, bool stuck) {
    std::function<void(size_t)> tell;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only the first give-up of a member goes on.
        if (states_[m].counts.givenUp) return;
        states_[m].counts.givenUp = true;
        states_[m].counts.stoppedAnswering = stuck;
        // The listener is copied under the lock, then called after it is released, together with
        // markMissing.
        tell = listener_;
    }
    members_.markMissing(m);
    ++marks_;
    if (tell) tell(m);
}

uint64_t MemberHealth::failed(size_t m, bool inRow, uint64_t room, bool& giveUp) {
    std::lock_guard<std::mutex> lock(mutex_);
    State& s = states_[m];
    ++s.counts.unreadable;
    giveUp = false;
    // Failures met while reading back count as unreadable but neither lengthen the run nor change
    // the skip.
    if (!inRow) return 0;
    const uint64_t skip = std::min(s.skip, room);
    // The skip doubles up to kLargestSkip. Example: skip 8 and room 100 return 8, the next skip is
    // 16, and sectorsInRow grows by 9.
    s.skip = std::min(s.skip * 2, kLargestSkip);
    ++s.errorsInRow;
    s.sectorsInRow += 1 + skip;
    giveUp = (s.errorsInRow >= kGiveUpErrors && s.sectorsInRow >= kGiveUpSectors) || s.errorsInRow >= kAlwaysFailing;
    return skip;
}

ReadReport MemberHealth::read(size_t m, int64_t offset, const Slice* slices, size_t count) {
    const Pieces buffer(slices, count);
    ReadReport report;
    const uint64_t total = buffer.total();
    const readWriteInterface* reader = m < members_.size() ? members_.reader(m) : nullptr;
    auto lose = [&](uint64_t a, uint64_t b) {
        buffer.zero(a, b);
        addRange(report.failed, a, b - a);
    };
    // With no reader or a negative offset, the whole buffer is zeros reported failed.
    if (reader == nullptr || offset < 0) {
        lose(0, total);
        return report;
    }
    // Whole sectors inside the member; the rest lies past it.
    uint64_t end = total;
    if (const int64_t size = reader->sizeBytes(); size > 0) {
        // Only whole sectors are read; a size of 10000 bytes at offset 0 leaves 9728 inside.
        const uint64_t inside = size > offset ? static_cast<uint64_t>(size - offset) / kSectorSize * kSectorSize : 0;
        if (inside < total) {
            buffer.zero(inside, total);
            addRange(report.pastSource, inside, total - inside);
            end = inside;
        }
    }
    auto readRun = [&](uint64_t a, uint64_t b) {
        const std::vector<Slice> pieces = buffer.range(a, b);
        // The read is under way from now until it returns (waitingFor()).
        const auto started = std::chrono::steady_clock::now();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            states_[m].reading.push_back(started);
        }
        // The destructor drops this read's start time however readLeading returns.
        struct Ended {
            MemberHealth& health;
            size_t m;
            std::chrono::steady_clock::time_point started;
            ~Ended() {
                std::lock_guard<std::mutex> lock(health.mutex_);
                auto& reading = health.states_[m].reading;
                reading.erase(std::find(reading.begin(), reading.end(), started));
            }
        } ended{*this, m, started};
        const uint64_t got = reader->readLeading(offset + static_cast<int64_t>(a), pieces.data(), pieces.size());
        // The result is the bytes read, capped at the run and cut to whole sectors.
        return std::min(got, b - a) / kSectorSize * kSectorSize;
    };
    auto unreadable = [&](uint64_t at) {
        lose(at, at + kSectorSize);
        markLacking(m, offset + static_cast<int64_t>(at), kSectorSize);
    };

    // Sectors skipped after an error and not read yet: [skipFrom, skipTo).
    uint64_t skipFrom = 0, skipTo = 0;
    auto leaveSkipped = [&] {
        if (skipTo > skipFrom) {
            lose(skipFrom, skipTo);
            markLacking(m, offset + static_cast<int64_t>(skipFrom), static_cast<int64_t>(skipTo - skipFrom));
            std::lock_guard<std::mutex> lock(mutex_);
            states_[m].counts.skipped += (skipTo - skipFrom) / kSectorSize;
        }
        skipFrom = skipTo = 0;
    };
    // Good data at skipTo, or the end of the request: the skipped sectors are read back from
    // there until one fails, then from their start on until one fails; what lies between two
    // unreadable sectors stays skipped.
    auto readBack = [&] {
        bool stopped = false;
        // Works back from skipTo. The first failing sector is marked unreadable and the for step
        // still moves skipTo past it.
        for (; skipTo > skipFrom && !stopped; skipTo -= kSectorSize) {
            if (readRun(skipTo - kSectorSize, skipTo) == kSectorSize) continue;
            bool ignored = false;
            failed(m, false, 0, ignored);
            unreadable(skipTo - kSectorSize);
            stopped = true;
        }
        // Runs only if the backward pass failed, going forward until a failure. Example: skipped
        // sectors 10..17, with 17 and 16 good and 15 failing, leaves 10..14; then 10 good and 11
        // failing leaves 12..14 skipped.
        for (; skipFrom < skipTo && stopped; skipFrom += kSectorSize) {
            if (readRun(skipFrom, skipFrom + kSectorSize) == kSectorSize) continue;
            bool ignored = false;
            failed(m, false, 0, ignored);
            unreadable(skipFrom);
            stopped = false;
        }
        leaveSkipped();
    };
    auto goodData = [&] {
        good(m);
        readBack();
    };

    uint64_t pos = 0;
    while (pos < end) {
        const uint64_t got = readRun(pos, end);
        if (got > 0) {
            goodData();
            pos += got;
            if (pos >= end) break;
        }
        // The sector where the run stopped, on its own.
        if (readRun(pos, pos + kSectorSize) == kSectorSize) {
            goodData();
            pos += kSectorSize;
            continue;
        }
        // A skip not followed by good data is lost without being read back.
        leaveSkipped();
        bool giveUpNow = false;
        // The room is the sectors after this one, so the skip stays inside the request: with 5
        // sectors left, the room is 4.
        const uint64_t skip = failed(m, true, (end - pos) / kSectorSize - 1, giveUpNow);
        unreadable(pos);
        pos += kSectorSize;
        if (giveUpNow) {
            // The rest of the request is lost, and giveUp() marks the whole member missing.
            lose(pos, end);
            giveUp(m);
            return report;
        }
        skipFrom = pos;
        // pos jumps past the skipped stretch, which stays pending for readBack() or
        // leaveSkipped().
        skipTo = pos += skip * kSectorSize;
    }
    // A request that ended inside a skip reads it back from the end.
    readBack();
    return report;
}

}  // namespace quenlow::disk
