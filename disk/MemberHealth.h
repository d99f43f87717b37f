#pragma once
// How the members of an array are read when their disks fail, the way GNU ddrescue reads a
// failing disk, and what each member has cost so far.
//
// A member's bytes are asked of its reader in one request (readLeading). Where it stops,
// the sector there is read on its own: when it fails it is unreadable, and the sectors after
// it are skipped (8 at first, twice as many at each further error in a row, 8 again after
// good data), since on a real disk every bad sector read costs seconds. Where good data
// follows a skip, or the request ends inside one, the skipped sectors are read back from
// that end until one fails again, so a run of bad sectors costs a few errors and loses no
// more than it holds. Every sector that
// failed or stayed skipped is marked lacking on the member (MemberSet::markLacking): reads
// planned afterwards serve it as a missing member's, rebuilt where the array allows.
//
// A member whose reads keep failing (kGiveUpErrors errors in a row over kGiveUpSectors
// sectors or more, or kAlwaysFailing errors in a row however few sectors they cover) is
// given up: marked missing (MemberSet::markMissing) for the rest of the run, once, and the
// listener hears of it once. A scratched stretch of some megabytes is no dead disk: where
// the array cannot rebuild the member, giving it up loses all of it.
//
// A member whose disk stops answering (one read of it lasting longer than the caller's
// patience, waitingFor()) is given up the same way (giveUpStuck()): the read is left to the
// system and the member read as missing.
//
// Safe from several threads: the counts and each member's run of errors are kept under a
// lock taken between reads, never during one.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "disk/ReadReport.h"
#include "disk/readWriteInterface.h"

namespace quenlow::disk {

class MemberSet;

// What reading one member has cost, in sectors of the member.
struct MemberReadCounts {
    uint64_t unreadable = 0;  // sectors whose read failed
    uint64_t skipped = 0;     // sectors passed over after an error and not read back
    uint64_t rebuilt = 0;     // sectors it lacks that were served rebuilt from the others
    bool givenUp = false;     // its reads kept failing: it counts as missing from then on
    bool stoppedAnswering = false;  // given up because a read of it never ended
    bool any() const { return unreadable != 0 || skipped != 0 || rebuilt != 0 || givenUp; }
};

class MemberHealth {
public:
    static constexpr uint64_t kFirstSkip = 8;
    static constexpr uint64_t kLargestSkip = 2048;
    static constexpr uint64_t kGiveUpErrors = 8;
    static constexpr uint64_t kGiveUpSectors = 32768;
    static constexpr uint64_t kAlwaysFailing = 64;

    explicit MemberHealth(MemberSet& members);

    // Member `m`'s bytes from byte `offset` of it on, into the slices one after another
    // (whole sectors), read as above. The report is of the slices taken as one buffer: what
    // failed or was skipped is zeros reported failed, what lies past the member's end zeros
    // reported past the source.
    ReadReport read(size_t m, int64_t offset, const readWriteInterface::Slice* slices, size_t count);

    // Member `m` gave good data outside read() (from memory): its errors in a row end.
    void good(size_t m);
    // `sectors` that member `m` lacks were served rebuilt.
    void addRebuilt(size_t m, uint64_t sectors);
    std::vector<MemberReadCounts> counts() const;
    // Grows each time a member is marked lacking or missing here: a read whose failures came
    // after it last looked can be planned anew.
    uint64_t marks() const { return marks_.load(); }
    // Called (on the reading or the waiting thread) once for each member given up.
    void setGivenUpListener(std::function<void(size_t member)> listener);

    // How long the oldest read of member `m` still under way has lasted (zero when none is).
    std::chrono::steady_clock::duration waitingFor(size_t m) const;
    // Member `m` stopped answering: given up as above (once), its reads under way left.
    void giveUpStuck(size_t m);

private:
    struct State {
        MemberReadCounts counts;
        uint64_t errorsInRow = 0;
        uint64_t sectorsInRow = 0;  // failed and skipped since the last good data
        uint64_t skip = kFirstSkip;
        std::vector<std::chrono::steady_clock::time_point> reading;  // starts of reads under way
    };
    // One unreadable sector of member `m` (`inRow`: met reading forward, one more error in a
    // row) and the sectors to skip after it, at most `room`; `giveUp` when it keeps failing.
    uint64_t failed(size_t m, bool inRow, uint64_t room, bool& giveUp);
    void giveUp(size_t m, bool stuck = false);
    void markLacking(size_t m, int64_t offset, int64_t bytes);

    MemberSet& members_;
    mutable std::mutex mutex_;
    std::vector<State> states_;
    std::function<void(size_t)> listener_;
    std::atomic<uint64_t> marks_{0};
};

// How long one member read may last, unless told otherwise, before the disk counts as one
// that stopped answering: longer than the system's own wait for a disk command, so that a
// disk the system still handles ends its read with an error first.
inline constexpr std::chrono::milliseconds kDefaultReadTimeout{60000};

// Once the user asked the program to end, waits for a member read that has lasted more than
// a second end (the read is left to the system), so that nothing keeps the program from
// ending. Safe to call from a signal handler.
void stopWaitingForStuckReads();
bool stuckReadsLeft();

}  // namespace quenlow::disk
