#pragma once
// The RAID virtual disk: a set of member readers presented as one disk (RAID-0, RAID-1,
// RAID-5 and RAID-6 with parity layouts 1 to 4, md's RAID-10, linear: RaidGeometry), a
// lacking member read from its copy or rebuilt from the row's parity.
//
// Which sectors a member gives: a missing member none; any other the sectors its reader
// holds in full (inside an image file; inside a VHD's table and, for an allocated block,
// inside the file), less the ranges marked lacking (MemberSet). A logical sector is
//   - past the disk's end (totalSectors()): not served;
//   - read from its member when that member gives it (direct);
//   - otherwise, under RAID-5, the XOR of the same row's sectors of every other member when
//     they all give theirs (rebuilt); under RAID-6 likewise from P, or from Q, or from P and
//     Q for two data members (rebuilt); under RAID-1 and RAID-10 from a copy that gives it;
//   - otherwise (RAID-0, linear, more members of the row lacking than the level makes up
//     for) not served.
//
// The core call, readAt(), serves any byte range that way (RaidArray: planned into runs,
// each member's bytes read once); what is not served or fails to read is zeros, reported.
// The per-sector face is thin over it: seek() maps the logical sector at offset + baseOffset
// and says whether it is served; read() then gives the sectors from there on, a sector not
// served or whose member read failed as zeros, succeeding only when every sector did, and
// leaves the position after them.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "disk/ArrayHealth.h"
#include "disk/MemberHealth.h"
#include "disk/RaidGeometry.h"
#include "disk/readWriteInterface.h"

namespace quenlow::disk {

class MemberSet;
class RaidArray;

class FileReadSeekRaid : public readWriteInterface {
public:
    explicit FileReadSeekRaid(RecoveryContext* context = nullptr);
    ~FileReadSeekRaid() override;

    // Why the last open() failed.
    enum class Refusal {
        None,
        Parameters,  // the array's settings: level, layout, stripe, member count, offsets
        Stripe,      // a stripe unit larger than every member's data area
        Members,     // a member cannot be opened or holds nothing to read
        Mapfile,     // a member's mapfile cannot be read, does not parse or is not its image's
    };

    // Builds the members from memberNames (the path is not used). Refuses settings the level
    // does not fit (RaidGeometry::refusal: RAID-5 with fewer than three members, RAID-6 with
    // fewer than four, a RAID-10 layout keeping more copies than members, a stripe of 0, a
    // level not known, a parity layout other than 1-4),
    // and an array whose virtual disk would hold no sectors, with the reason in lastError()
    // and refusal(); also a mapfile given for a MISSING member, or one that cannot be read,
    // does not parse or is not the member's (Refusal::Mapfile, naming the member, the file
    // and the line). Sets the context's totalSectors to the virtual disk's size, works out
    // health() and leaves the disk positioned at offset 0.
    bool open(const std::string& path = {}) override;
    // The same over readers made elsewhere, in array order (a null reader is a missing
    // member); memberNames, when it does not name each of them, is made "member N".
    bool open(std::vector<std::unique_ptr<readWriteInterface>> readers);

    ReadReport readAt(int64_t offset, void* out, size_t bytes) const override;
    int64_t sizeBytes() const override { return static_cast<int64_t>(totalSectors_) * kSectorSize; }

    // Maps offset + baseOffset and says whether that sector is served. A negative or
    // unrepresentable offset fails and moves nothing.
    bool seek(int64_t offset, int32_t method = 0) override;
    // `count` / 512 whole sectors from the position on (fewer than one: nothing, false).
    bool read(void* buffer, uint32_t count) override;
    // Moves the first member (reader and name) to the end; partitionOffsets stay in place.
    // The disk is positioned afresh at position() under the new order. Not while reads run.
    bool rotate(std::string* windowText) override;

    // The LDM probe: the proposed partition offset of a member (0 when none). May set
    // memberDataSize and the context's totalSectors.
    int64_t probeMember(const std::string& name);
    int64_t probeVhdMember(const std::string& path);

    using Location = RaidGeometry::Location;
    // Where a logical sector (already including baseOffset) lives.
    Location map(int64_t logicalSector) const;
    // The same for any geometry: `members` members of `stripeSectors` sectors per unit.
    static Location locate(int32_t level, int32_t parityLayout, int64_t members, int64_t stripeSectors,
                           int64_t logicalSector);

    // Size of the virtual disk in sectors, as decided by open(): RaidGeometry::capacity of
    // the LDM data size when there is one, otherwise of the largest member's data area (its
    // size less its partition offset): RAID-0/5/6 in whole stripe units times the data
    // members, RAID-1 the area, RAID-10 as md sizes it; linear the sum of the members'
    // areas (a missing member's taken as the largest).
    uint64_t totalSectors() const { return totalSectors_; }

    // The members built by open(), in array order.
    int32_t memberCount() const { return static_cast<int32_t>(readers_.size()); }
    const readWriteInterface& member(size_t i) const { return *readers_[i]; }
    // The member that holds the sector at position(), and its index (-1 before open).
    const readWriteInterface* current() const;
    int32_t currentMember() const { return current_; }

    // What open() learnt of the array: each member's data area and what it lacks of it, the
    // sectors two RAID-5 members both lack, members given twice.
    const ArrayHealth& health() const { return health_; }
    using MemberData = ArrayHealth::Member;
    const std::vector<MemberData>& memberData() const { return health_.members; }
    Refusal refusal() const { return refusal_; }
    // What reading each member has cost since open(): unreadable, skipped and rebuilt
    // sectors, members given up (empty before a successful open).
    std::vector<MemberReadCounts> readCounts() const;
    // The opened array behind the core call (null before a successful open).
    std::shared_ptr<const RaidArray> array() const;

    static bool isMissingName(const std::string& name);

    // Set before open.
    std::vector<int64_t> partitionOffsets;  // per member, sectors
    std::vector<std::string> memberNames;   // per member, in member order
    static constexpr int32_t kNoLevel = -2;
    int32_t level = kNoLevel;               // 0, 1, 5, 6, 10 or RaidGeometry::kLinear
    int32_t parityLayout = 3;               // RAID-5 and RAID-6: 1, 2, 3 or 4
    int32_t raid10Layout = 0x102;           // RAID-10: md's layout word (RaidGeometry)
    uint8_t vhdMembers = 0;                 // 1: the members are VHD files
    int64_t stripeSectors = 128;
    int64_t memberDataSize = 0;             // sectors, from an LDM header; 0 when unknown
    // Per member (may be shorter than the members), the GNU ddrescue mapfile of its image, or
    // "": the bytes the mapfile does not call copied are read as unreadable sectors.
    std::vector<std::string> mapfiles;
    // Told, on the reading thread, of each member given up because its reads keep failing
    // (it counts as missing from then on). Set before open.
    std::function<void(size_t member)> onMemberGivenUp;
    // How long one member read may last before the member counts as one that stopped
    // answering (zero: for ever). Set before open.
    std::chrono::milliseconds readTimeout = kDefaultReadTimeout;

private:
    bool fail(const std::string& detail, Refusal why);
    // The settings' own refusal, before any member is opened; Refusal::None when usable.
    Refusal checkSettings(size_t members);
    // Takes the readers, works out the size and health and positions at 0.
    bool assemble(std::vector<std::unique_ptr<readWriteInterface>> readers);
    int64_t probe(readWriteInterface& reader);
    // Works out the size and health(); when the disk would hold no sectors, sets the reason
    // and says whose fault it is.
    Refusal assess(const MemberSet& members);
    uint64_t sizeFromLdm() const;
    // RAID-1: the present members whose data differs from the first present one's, sampled
    // over `areaSectors` of data area.
    std::vector<size_t> differingMirrors(const MemberSet& set, int64_t areaSectors) const;
    // "member N (path)", or "member N" for a missing one.
    std::string memberLabel(size_t m) const;
    void setArray(std::shared_ptr<RaidArray> array);
    std::vector<std::shared_ptr<const readWriteInterface>> memberReaders() const;
    // The next sector from the members that serve the mapped sector, through their own
    // per-sector faces (placed there first); `memberFailed` when a member read failed.
    bool readPlaced(const RaidArray& arr, uint8_t* out, bool* memberFailed);

    RaidGeometry geometry_;
    std::vector<std::shared_ptr<readWriteInterface>> readers_;
    mutable std::mutex arrayMutex_;
    std::shared_ptr<RaidArray> array_;
    int32_t current_ = -1;
    int64_t mappedSector_ = -1;  // the logical sector the last seek mapped
    bool membersPlaced_ = false; // the members serving it read on from their own positions
    uint64_t totalSectors_ = 0;
    ArrayHealth health_;
    Refusal refusal_ = Refusal::None;
};

}  // namespace quenlow::disk
