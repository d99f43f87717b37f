#pragma once
// The assembled RAID virtual disk behind FileReadSeekRaid: its geometry, its members and its
// size, read through the core call. A request is planned into runs (RaidPlanner) and served
// with each member's bytes read once: the runs each member serves are gathered, neighbours
// joined into one scattered read, and a rebuilt run takes the XOR of the other members' bytes
// of its row (those that a direct run of the same request reads already are not read again).
// The members' reads of a request run at once, each on its member's thread (MemberQueues),
// and a run of sequential reads is read ahead (ReadAhead).
// A member read that fails marks the failed sectors lacking (MemberHealth, which also skips
// on past bad sectors and gives up a member that keeps failing); the bytes they left
// unserved are planned and served again, so they are rebuilt where the array allows and
// reported failed only where they cannot be.
// A member read that does not end within the read timeout (a disk that stopped answering)
// is left to the system and the member given up (MemberHealth::giveUpStuck): the request is
// served as with the member missing. Once the program is ending (stopWaitingForStuckReads),
// a read that has lasted a second is left too, its bytes reported failed.
// Const and safe from several threads.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "disk/MemberHealth.h"
#include "disk/MemberSet.h"
#include "disk/RaidGeometry.h"
#include "disk/RaidPlanner.h"
#include "disk/ReadReport.h"

namespace quenlow::disk {

class MemberQueues;
class ReadAhead;

class RaidArray {
public:
    RaidArray(RaidGeometry geometry, std::shared_ptr<MemberSet> members, uint64_t totalSectors);
    ~RaidArray();

    const RaidGeometry& geometry() const { return geometry_; }
    MemberSet& members() const { return *members_; }
    MemberHealth& health() const { return *health_; }
    uint64_t totalSectors() const { return totalSectors_; }

    // How long one member read may last before its member is given up; zero: for ever.
    void setReadTimeout(std::chrono::milliseconds timeout);
    std::chrono::milliseconds readTimeout() const;

    // `bytes` at byte `offset` of the virtual disk: what lies past its end is zeros reported
    // past the source, sectors that cannot be served or whose member read failed are zeros
    // reported failed.
    ReadReport readAt(int64_t offset, void* out, size_t bytes) const;
    // How the sectors from `first` on are served.
    std::vector<RaidRun> plan(uint64_t first, uint64_t sectors) const;
    RaidRun::Kind serve(uint64_t sector) const;

private:
    // readAt() without read-ahead, `offset` not negative.
    ReadReport readCovered(int64_t offset, uint8_t* into, size_t bytes) const;
    // Whole sectors from logical sector `first` on.
    ReadReport readSectors(uint64_t first, uint8_t* out, uint64_t sectors) const;
    // readAt() only from what the system holds in memory, at whole sectors: nothing when a
    // member's bytes are not all there.
    std::optional<ReadReport> readCached(int64_t offset, uint8_t* out, size_t bytes) const;
    // Up to kChunkSectors sectors from `first` on, served again where a member read failed.
    ReadReport serveChunk(uint64_t first, uint8_t* out, uint64_t sectors) const;
    // The sectors as planned now, counting the rebuilt ones.
    ReadReport servePlanned(uint64_t first, uint8_t* out, uint64_t sectors) const;
    // Serves `runs` (consecutive, from the first one's sector on) into `out`; `cachedOnly`:
    // nothing unless every member read is served from memory.
    std::optional<ReadReport> execute(const std::vector<RaidRun>& runs, uint8_t* out, bool cachedOnly) const;
    // Asked while member `m`'s reads are waited for: true to stop waiting (giving the member
    // up when its read outlasted the timeout).
    bool stopWaiting(size_t m) const;

    RaidGeometry geometry_;
    std::shared_ptr<MemberSet> members_;
    std::shared_ptr<MemberHealth> health_;  // shared with reads that may outlive the array
    std::atomic<int64_t> readTimeoutMs_{kDefaultReadTimeout.count()};
    uint64_t totalSectors_ = 0;
    std::unique_ptr<MemberQueues> queues_;
    std::unique_ptr<ReadAhead> readAhead_;  // before the queues on destruction: it reads through them
};

}  // namespace quenlow::disk
