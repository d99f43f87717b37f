/*
 * Presents several member disks as one virtual RAID disk (levels 0, 1, 5, 6, 10 or a span). An
 * open first resets all state and checks the settings in checkSettings(), then opens each member
 * by its content (a ddrescue mapfile can mark ranges unreadable), and assemble() has assess() work
 * out the disk's size and each member's health. The resulting RaidArray is published under
 * arrayMutex_, and readAt() goes through it from any thread. seek() and read() keep a position,
 * the last mapped sector and whether the members were placed for per-sector reads, so a seek must
 * come before reading; rotate() reorders the members and rebuilds the array, and probe() proposes
 * a partition offset from an LDM private header.
 */
#include "disk/FileReadSeekRaid.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <limits>

#include "disk/DdrescueMapfile.h"
#include "disk/FileReadSeek.h"
#include "disk/FileReadSeekVHD.h"
#include "disk/ImageFormat.h"
#include "disk/LdmPrivateHeader.h"
#include "disk/MemberSet.h"
#include "disk/RaidArray.h"
#include "disk/RecoveryContext.h"
#include "disk/UnreadableRangesReader.h"

namespace quenlow::disk {

namespace {

// Largest sector number whose byte offset still fits a signed 64-bit value.
constexpr int64_t kMaxSector = std::numeric_limits<int64_t>::max() / kSectorSize;
// How much of each member's start probe() scans for an LDM private header, sector by sector.
constexpr uint32_t kProbeBytes = 1024 * 1024;

}  // namespace

FileReadSeekRaid::FileReadSeekRaid(RecoveryContext* context) : readWriteInterface(context) {}
FileReadSeekRaid::~FileReadSeekRaid() = default;

// Each character of `name` is upper-cased before it is compared with the marker's character, so a
// lower-case spelling matches an upper-case marker; a length mismatch fails at once.
bool FileReadSeekRaid::isMissingName(const std::string& name) {
    const std::string missing = kMissingDiskName;
    if (name.size() != missing.size()) return false;
    for (size_t i = 0; i < name.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(name[i])) != missing[i]) return false;
    return true;
}

// Returns a copy of the pointer under the lock, so a caller keeps its array alive even if
// setArray() replaces it during a read.
std::shared_ptr<const RaidArray> FileReadSeekRaid::array() const {
    std::lock_guard<std::mutex> lock(arrayMutex_);
    return array_;
}

// The listener and the timeout are set before the array is published, so no reader sees the array
// without them; only the pointer swap itself is locked.
void FileReadSeekRaid::setArray(std::shared_ptr<RaidArray> array) {
    if (array != nullptr && onMemberGivenUp) array->health().setGivenUpListener(onMemberGivenUp);
    if (array != nullptr) array->setReadTimeout(readTimeout);
    std::lock_guard<std::mutex> lock(arrayMutex_);
    array_ = std::move(array);
}

// With no array (before an open or after a refusal) there are no counts, so the result is empty.
std::vector<MemberReadCounts> FileReadSeekRaid::readCounts() const {
    const std::shared_ptr<const RaidArray> arr = array();
    return arr != nullptr ? arr->health().counts() : std::vector<MemberReadCounts>{};
}

// The vector holds shared owners, so a MemberSet built from it and readers_ keep the same readers
// alive.
std::vector<std::shared_ptr<const readWriteInterface>> FileReadSeekRaid::memberReaders() const {
    return {readers_.begin(), readers_.end()};
}

// Null while current_ is -1 or past readers_, for example after fail() has cleared the readers.
const readWriteInterface* FileReadSeekRaid::current() const {
    return current_ >= 0 && static_cast<size_t>(current_) < readers_.size() ? readers_[static_cast<size_t>(current_)].get()
                                                                           : nullptr;
}

// Tears down everything an open built, so a refused open leaves a disk of zero sectors with no
// array rather than a half-built one. It always returns false, so callers can write `return
// fail(...)`.
bool FileReadSeekRaid::fail(const std::string& detail, Refusal why) {
    setLastError(detail);
    refusal_ = why;
    if (context_ != nullptr) context_->totalSectors = 0;
    totalSectors_ = 0;
    readers_.clear();
    health_ = {};
    current_ = -1;
    mappedSector_ = -1;
    setArray(nullptr);
    return false;
}

// The member's own name is added only when one is given and it is not the missing marker.
std::string FileReadSeekRaid::memberLabel(size_t m) const {
    std::string label = "member " + std::to_string(m);
    if (m < memberNames.size() && !isMissingName(memberNames[m])) label += " (" + memberNames[m] + ")";
    return label;
}

// Every open starts here: all state is reset first, so settings from an earlier open cannot leak
// in. It returns the kind of refusal, and any refusal has already gone through fail().
FileReadSeekRaid::Refusal FileReadSeekRaid::checkSettings(size_t count) {
    baseOffset_ = 0;
    position_ = 0;
    readers_.clear();
    current_ = -1;
    mappedSector_ = -1;
    totalSectors_ = 0;
    refusal_ = Refusal::None;
    health_ = {};
    lastError_.clear();
    setArray(nullptr);
    if (context_ != nullptr) context_->totalSectors = 0;

    const int64_t n = static_cast<int64_t>(count);
    auto refuse = [this](const std::string& detail) {
        fail(detail, Refusal::Parameters);
        return Refusal::Parameters;
    };
    if (n == 0) return refuse("the array has no members");
    const bool parity = level == 5 || level == 6;
    // Levels without parity get layout 3 whatever parityLayout holds, so that setting only matters
    // for RAID-5 and RAID-6.
    geometry_ = RaidGeometry{level, parity ? parityLayout : 3, n, stripeSectors, raid10Layout};
    // Zero-filled placeholders; assess() fills each span length from the member's data area.
    if (level == RaidGeometry::kLinear) geometry_.spanSectors.assign(count, 0);  // known once the members are open
    if (level == kNoLevel) return refuse("no RAID level given");
    if (parity && (parityLayout < 1 || parityLayout > 4))
        return refuse("parity layout " + std::to_string(parityLayout) + " is not supported (use 1, 2, 3 or 4)");
    if (stripeSectors <= 0)
        return refuse("the stripe unit must be at least one sector (got " + std::to_string(stripeSectors) + ")");
    // The geometry's own check, for example of the member count the level needs, with the count
    // given appended.
    if (const std::string why = geometry_.refusal(); !why.empty()) return refuse(why + " (got " + std::to_string(n) + ")");
    if (partitionOffsets.size() > count)
        return refuse(std::to_string(partitionOffsets.size()) + " partition offsets for " + std::to_string(n) + " members");
    // Refused as Refusal::Mapfile rather than Refusal::Parameters, so callers can tell a mapfile
    // mistake from a geometry one.
    if (mapfiles.size() > count) {
        fail(std::to_string(mapfiles.size()) + " mapfiles for " + std::to_string(n) + " members", Refusal::Mapfile);
        return Refusal::Mapfile;
    }
    // Members without a given offset start at sector 0.
    partitionOffsets.resize(count, 0);
    for (size_t i = 0; i < count; ++i) {
        const int64_t off = partitionOffsets[i];
        // Capping at kMaxSector keeps every later offset × 512 inside int64_t.
        if (off < 0 || off > kMaxSector)
            return refuse("member " + std::to_string(i) + " (" + memberNames[i] + "): partition offset " +
                          std::to_string(off) + " is not a usable sector number");
    }
    return Refusal::None;
}

// The path is ignored; the members come from memberNames. Each member is a placeholder that reads
// as missing, or a reader chosen by its content, which may be wrapped to fail the ranges its
// mapfile marks unreadable.
bool FileReadSeekRaid::open(const std::string&) {
    if (checkSettings(memberNames.size()) != Refusal::None) return false;
    std::vector<std::unique_ptr<readWriteInterface>> readers;
    for (size_t i = 0; i < memberNames.size(); ++i) {
        const std::string& name = memberNames[i];
        std::unique_ptr<readWriteInterface> member;
        if (isMissingName(name)) {
            auto gone = std::make_unique<FileReadSeek>(context_);
            gone->setMissing();
            member = std::move(gone);
        } else {
            // Each member of its own format, told by its content.
            member = makeImageReader(name, vhdMembers != 0, context_);
            if (!member->open(name)) return fail(member->lastError(), Refusal::Members);
        }
        if (!member->isMissing()) {
            const int64_t off = partitionOffsets[i];
            const int64_t sectors = member->sizeBytes() / kSectorSize;
            // An offset of 0 is accepted even on an empty member; assess() later finds that it
            // holds no data.
            if (off > 0 && off >= sectors)
                return fail(name + ": partition offset " + std::to_string(off) +
                                " lies at or beyond the end of the member (" + std::to_string(sectors) + " sectors)",
                            Refusal::Parameters);
        }
        if (i < mapfiles.size() && !mapfiles[i].empty()) {
            const std::string& mapfile = mapfiles[i];
            if (member->isMissing())
                return fail("member " + std::to_string(i) + " is MISSING: the mapfile " + mapfile +
                                " goes with a member that is read",
                            Refusal::Mapfile);
            std::vector<ByteRange> unreadable;
            std::string why;
            // The mapfile is checked against the member's size, so ranges past the member's end
            // are refused by the loader with its reason.
            if (!DdrescueMapfile::load(mapfile, static_cast<uint64_t>(member->sizeBytes()), unreadable, why))
                return fail(memberLabel(i) + ": " + why, Refusal::Mapfile);
            // Only wrapped when something is unreadable, so a clean mapfile costs nothing on
            // reads.
            if (!unreadable.empty())
                member = std::make_unique<UnreadableRangesReader>(std::move(member), std::move(unreadable));
        }
        readers.push_back(std::move(member));
    }
    return assemble(std::move(readers));
}

// For readers the caller already opened. When the name count differs, names are made up: null or
// missing readers get the missing marker, the others "member i".
bool FileReadSeekRaid::open(std::vector<std::unique_ptr<readWriteInterface>> readers) {
    if (memberNames.size() != readers.size()) {
        memberNames.clear();
        for (size_t i = 0; i < readers.size(); ++i)
            memberNames.push_back(readers[i] == nullptr || readers[i]->isMissing() ? kMissingDiskName
                                                                                   : "member " + std::to_string(i));
    }
    if (checkSettings(readers.size()) != Refusal::None) return false;
    return assemble(std::move(readers));
}

// The readers become shared so that the MemberSet and readers_ own them together. On refusal,
// lastError_ as assess() set it is passed back to fail(), so its message survives the teardown.
bool FileReadSeekRaid::assemble(std::vector<std::unique_ptr<readWriteInterface>> readers) {
    readers_.clear();
    for (auto& r : readers) readers_.push_back(std::shared_ptr<readWriteInterface>(std::move(r)));
    auto members = std::make_shared<MemberSet>(memberReaders(), partitionOffsets);
    if (Refusal why = assess(*members); why != Refusal::None) return fail(lastError_, why);
    setArray(std::make_shared<RaidArray>(geometry_, std::move(members), totalSectors_));
    if (context_ != nullptr) context_->totalSectors = totalSectors_;
    // Places the position at the virtual disk's start, so read() can work without a seek of its
    // own.
    seek(0, 0);
    return true;
}

// The virtual size when LDM gave each member's data size. Mirrors, RAID-10 and spans let the
// geometry compute capacity with every member at that size; the striped levels multiply. For
// example, RAID-5 over 4 members of 1000 sectors gives 3 × 1000 = 3000. Any level not named here
// counts one parity member, and a product past uint64_t gives 0.
uint64_t FileReadSeekRaid::sizeFromLdm() const {
    const uint64_t n = memberNames.size();
    const uint64_t d = static_cast<uint64_t>(memberDataSize);
    if (level == 1 || level == 10 || level == RaidGeometry::kLinear) {
        RaidGeometry g{level, parityLayout, static_cast<int64_t>(n), stripeSectors, raid10Layout};
        g.spanSectors.assign(n, memberDataSize);
        return static_cast<uint64_t>(g.capacity(memberDataSize));
    }
    // LDM's data size is whole: the data members' share of it, not rounded to stripe units.
    const uint64_t dataMembers = level == 0 ? n : level == 6 ? (n > 1 ? n - 2 : 0) : (n > 0 ? n - 1 : 0);
    if (d != 0 && dataMembers > std::numeric_limits<uint64_t>::max() / d) return 0;
    return dataMembers * d;
}

std::vector<size_t> FileReadSeekRaid::differingMirrors(const MemberSet& set, int64_t areaSectors) const {
    // 256 samples of 8 sectors spread over the data area; at each, the members that read it
    // against the first of them.
    constexpr int64_t kSamples = 256, kSampleSectors = 8;
    std::vector<bool> differ(set.size(), false);
    std::vector<uint8_t> first(kSampleSectors * kSectorSize), other(first.size());
    for (int64_t k = 0; k < kSamples; ++k) {
        // The step is area / 256 rounded down: an area of 1000 sectors samples at 0, 3, 6 … 765,
        // and an area under 256 sectors samples sector 0 every time.
        const int64_t at = areaSectors / kSamples * k;
        // Near the end of a small area the sample is shortened; at an area of 0, bytes is 0 and no
        // member is read.
        const auto bytes = static_cast<size_t>(std::min(kSampleSectors, areaSectors - at)) * kSectorSize;
        bool seen = false;
        for (size_t i = 0; i < set.size() && bytes > 0; ++i) {
            // The first member that reads the sample fills `first` and is never flagged itself;
            // every later one is read into `other` and compared with it. Members that are missing
            // or fail the read are skipped.
            if (set.missing(i) || !set.reader(i)->readAt((partitionOffsets[i] + at) * kSectorSize,
                                                         (seen ? other : first).data(), bytes).ok())
                continue;
            if (seen && std::memcmp(first.data(), other.data(), bytes) != 0) differ[i] = true;
            seen = true;
        }
    }
    std::vector<size_t> out;
    for (size_t i = 0; i < differ.size(); ++i)
        if (differ[i]) out.push_back(i);
    return out;
}

// Sets totalSectors_ and health_ for a member set, and adjusts geometry_ (member size, spans,
// mirror order). On refusal lastError_ holds the reason, and the caller decides whether to fail or
// go on with a disk of zero sectors.
FileReadSeekRaid::Refusal FileReadSeekRaid::assess(const MemberSet& set) {
    health_ = {};
    health_.level = level;
    health_.stripeSectors = stripeSectors;
    const size_t n = set.size();
    std::vector<int64_t> area(n, 0);
    bool anyPresent = false;
    int64_t largest = 0;
    for (size_t i = 0; i < n; ++i) {
        if (set.missing(i)) continue;
        // A member whose partition offset lies past its end has an area of 0, not a negative one.
        area[i] = std::max<int64_t>(0, set.reader(i)->sizeBytes() / kSectorSize - partitionOffsets[i]);
        largest = std::max(largest, area[i]);
        anyPresent = true;
    }
    // Mirrors and spans use a member whole; striped levels in whole stripe units.
    const bool whole = level == 1 || level == RaidGeometry::kLinear;
    // For example, with a largest area of 1000 sectors and a stripe of 128, a striped level uses
    // 1000 / 128 × 128 = 896 sectors of each member.
    int64_t perMember = memberDataSize > 0 ? memberDataSize : whole ? largest : largest / stripeSectors * stripeSectors;
    geometry_.memberSectors = perMember;
    if (level == RaidGeometry::kLinear)
        for (size_t i = 0; i < n; ++i) geometry_.spanSectors[i] = set.missing(i) ? perMember : area[i];
    // Only spans ignore LDM's size, since each span length comes from its own member.
    totalSectors_ = memberDataSize > 0 && level != RaidGeometry::kLinear ? sizeFromLdm()
                                                                           : static_cast<uint64_t>(geometry_.capacity(perMember));
    // The checks run from the most basic cause to the least, so the first that applies names why
    // the disk is empty.
    if (totalSectors_ == 0) {
        if (!anyPresent) {
            setLastError("every member is MISSING: there is nothing to read");
            return Refusal::Parameters;
        }
        if (largest == 0) {
            setLastError("no member holds any data (each is empty or ends at its partition offset)");
            return Refusal::Members;
        }
        if (largest < stripeSectors) {
            setLastError("the stripe unit (" + std::to_string(stripeSectors) +
                         " sectors) is larger than the largest member's data area (" + std::to_string(largest) +
                         " sectors): the virtual disk would hold no sectors");
            return Refusal::Stripe;
        }
        setLastError("the virtual disk would hold no sectors");
        return Refusal::Parameters;
    }

    // Which stretches of its data area each member lacks, walked the way reads see them.
    health_.members.resize(n);
    for (size_t i = 0; i < n; ++i) {
        ArrayHealth::Member& d = health_.members[i];
        d.name = i < memberNames.size() ? memberNames[i] : std::string();
        d.missing = set.missing(i);
        d.offsetSectors = partitionOffsets[i];
        const int64_t mapped = level == RaidGeometry::kLinear ? geometry_.spanSectors[i] : perMember;
        d.dataSectors = mapped;
        int64_t at = 0;
        while (at < mapped) {
            const int64_t sector = partitionOffsets[i] + at;
            // At most 2^30 sectors are asked about at a time. Stretches are kept relative to the
            // data area's start, not the member's.
            const uint64_t limit = static_cast<uint64_t>(std::min<int64_t>(mapped - at, 1 << 30));
            const readWriteInterface::Held s =
                sector <= kMaxSector ? set.span(i, sector * kSectorSize, limit) : readWriteInterface::Held{false, limit};
            const auto sectors = static_cast<int64_t>(s.sectors);
            if (s.held) {
                d.heldSectors += sectors;
            } else if (!d.lacking.empty() && d.lacking.back().second == at) {
                d.lacking.back().second += sectors;
            } else {
                d.lacking.push_back({at, at + sectors});
            }
            at += sectors;
        }
        if (!d.lacking.empty()) d.firstLacking = d.lacking.front().first;
    }

    // RAID-5 rebuilds one lacking member of a row, RAID-6 two: where more lack the same
    // sectors, the stripe units on them there are lost.
    const int tolerated = level == 5 ? 1 : level == 6 ? 2 : 0;
    // A sweep over all stretches' edges, where depth is how many members lack a sector at once.
    // Sorting puts an end (-1) before a start (+1) at the same sector, so stretches that only
    // touch never overlap. For example, with RAID-5, member 0 lacking [10,20) and member 1 lacking
    // [15,30), depth reaches 2 at 15, so firstSector becomes 15 and 20 − 15 = 5 sectors are lost.
    // Positions are sectors of the members' data areas.
    if (tolerated > 0 && health_.missingMembers().size() <= static_cast<size_t>(tolerated)) {
        std::vector<std::pair<int64_t, int>> edges;  // +1 at a stretch's start, -1 at its end
        for (const auto& m : health_.members)
            for (const auto& [first, end] : m.lacking) {
                edges.push_back({first, +1});
                edges.push_back({end, -1});
            }
        std::sort(edges.begin(), edges.end());
        int depth = 0;
        int64_t since = 0;
        ArrayHealth::Overlap& o = health_.overlap;
        for (const auto& [at, step] : edges) {
            if (depth > tolerated) o.lostSectors += at - since;
            depth += step;
            since = at;
            if (depth > tolerated && o.firstSector < 0) o.firstSector = at;
        }
        // The members named are those whose lacking stretch covers the first lost sector.
        if (o.firstSector >= 0)
            for (size_t i = 0; i < n; ++i)
                for (const auto& [first, end] : health_.members[i].lacking)
                    if (first <= o.firstSector && o.firstSector < end) {
                        o.members.push_back(i);
                        break;
                    }
    }

    // Mirrors are read from the first given that holds the sector: where one is stale,
    // reading them in turn would mix old and new data. Differences seen are said.
    geometry_.firstCopyFirst = level == 1;
    // Only RAID-1 is sampled for stale copies; RAID-10 mirrors are not.
    if (level == 1) health_.differingMirrors = differingMirrors(set, perMember);

    // The same file twice is rarely meant: every row would hold the same data.
    std::vector<bool> grouped(n, false);
    for (size_t i = 0; i < n; ++i) {
        if (set.missing(i) || grouped[i] || i >= memberNames.size()) continue;
        std::vector<size_t> group{i};
        for (size_t j = i + 1; j < n && j < memberNames.size(); ++j) {
            std::error_code ec;
            // Paths the filesystem cannot compare (an error in ec) are never grouped. Members
            // grouped with an earlier one are skipped as starting points, so each set of names is
            // reported once.
            if (!set.missing(j) && std::filesystem::equivalent(memberNames[i], memberNames[j], ec) && !ec) {
                group.push_back(j);
                grouped[j] = true;
            }
        }
        if (group.size() >= 2) health_.sameFile.push_back(std::move(group));
    }
    return Refusal::None;
}

FileReadSeekRaid::Location FileReadSeekRaid::map(int64_t logicalSector) const { return geometry_.locate(logicalSector); }

// For callers without an open array; the RAID-10 layout is left to the geometry's default.
FileReadSeekRaid::Location FileReadSeekRaid::locate(int32_t level, int32_t parityLayout, int64_t members,
                                                    int64_t stripeSectors, int64_t logicalSector) {
    return RaidGeometry{level, parityLayout, members, stripeSectors}.locate(logicalSector);
}

ReadReport FileReadSeekRaid::readAt(int64_t offset, void* out, size_t bytes) const {
    const std::shared_ptr<const RaidArray> arr = array();
    // Without an array, the buffer is zeroed and every byte is reported failed, so callers never
    // see stale contents.
    if (arr == nullptr) {
        ReadReport report;
        std::memset(out, 0, bytes);
        addRange(report.failed, 0, bytes);
        return report;
    }
    return arr->readAt(offset, out, bytes);
}

// The offset is relative to baseOffset_, and whence is ignored. Failure on an overflow, a negative
// or unmapped position, or no array leaves the state unchanged. Once the position is mapped, the
// state is updated even if the array then cannot serve that sector.
bool FileReadSeekRaid::seek(int64_t offset, int32_t) {
    int64_t logical = 0;
    if (__builtin_add_overflow(offset, baseOffset_, &logical) || logical < 0) return false;
    const std::shared_ptr<const RaidArray> arr = array();
    if (arr == nullptr) return false;
    const int64_t sector = logical / kSectorSize;
    const Location loc = map(sector);
    int64_t at = 0;
    if (loc.member < 0 ||
        __builtin_add_overflow(loc.memberSector, partitionOffsets[static_cast<size_t>(loc.member)], &at) ||
        at > kMaxSector)
        return false;
    position_ = offset;
    current_ = loc.member;
    mappedSector_ = sector;
    // Cleared, so the next read decides again whether members must be positioned.
    membersPlaced_ = false;
    const RaidRun::Kind kind = arr->serve(static_cast<uint64_t>(sector));
    // Other kinds of run (sectors that cannot be read or rebuilt) make the seek report false,
    // while the position still moves.
    return kind == RaidRun::Kind::Direct || kind == RaidRun::Kind::Rebuild;
}

// Reads the one sector at mappedSector_ from the members themselves. Only the first call after a
// seek positions them (the one member for a direct read, all others for a single-parity rebuild);
// later calls rely on each member's own read having advanced it by one sector.
bool FileReadSeekRaid::readPlaced(const RaidArray& arr, uint8_t* out, bool* memberFailed) {
    const RaidRun run = arr.plan(static_cast<uint64_t>(mappedSector_), 1).front();
    const MemberSet& members = arr.members();
    auto at = [&](size_t m) { return run.offsetOn(members, m); };
    *memberFailed = false;
    if (!membersPlaced_) {
        if (run.kind == RaidRun::Kind::Direct) {
            readers_[static_cast<size_t>(run.member)]->seek(at(static_cast<size_t>(run.member)), 0);
        } else if (run.kind == RaidRun::Kind::Rebuild && run.other < 0 && run.without < 0) {
            for (size_t m = 0; m < readers_.size(); ++m)
                if (static_cast<int32_t>(m) != run.member) readers_[m]->seek(at(m), 0);
        }
        membersPlaced_ = true;
    }
    switch (run.kind) {
    case RaidRun::Kind::Direct:
        *memberFailed = !readers_[static_cast<size_t>(run.member)]->read(out, kSectorSize);
        return !*memberFailed;
    case RaidRun::Kind::Rebuild: {
        if (run.other >= 0 || run.without >= 0) {
            // RAID-6: rebuilt through the core, the members left where they stand.
            *memberFailed = !arr.readAt(mappedSector_ * kSectorSize, out, kSectorSize).ok();
            return !*memberFailed;
        }
        // The lacking sector is the XOR of the same sector on every other member: with three
        // members and member 1 lacking, out = member 0 ⊕ member 2.
        uint8_t sum[kSectorSize] = {};
        for (size_t m = 0; m < readers_.size(); ++m) {
            if (static_cast<int32_t>(m) == run.member) continue;
            uint8_t sector[kSectorSize] = {};
            if (!readers_[m]->read(sector, kSectorSize)) *memberFailed = true;
            for (size_t b = 0; b < kSectorSize; ++b) sum[b] ^= sector[b];
        }
        std::memcpy(out, sum, kSectorSize);
        return !*memberFailed;
    }
    // Any other kind of run cannot be served, so the sector reads as zeros and fails.
    default:
        std::memset(out, 0, kSectorSize);
        return false;
    }
}

// Only whole sectors are read: a count under 512 fails, and any bytes past the last whole sector
// are left untouched.
bool FileReadSeekRaid::read(void* buffer, uint32_t count) {
    uint32_t sectors = count / kSectorSize;
    const std::shared_ptr<const RaidArray> arr = array();
    if (sectors == 0 || arr == nullptr || mappedSector_ < 0) return false;
    auto* out = static_cast<uint8_t*>(buffer);
    bool ok = true;
    while (sectors > 0) {
        // The first sector is the one the last seek mapped; each next one is mapped afresh at
        // position + 512 (a base offset changed meanwhile counts from the second sector on).
        int64_t next = 0;
        const bool advances = !__builtin_add_overflow(position_, baseOffset_ + int64_t{kSectorSize}, &next) && next >= 0;
        // The fast path applies when nothing moved since the seek. For example, from position 0,
        // base 0 and mappedSector_ 0, next is 512, so sector 1 follows; the whole request then
        // goes through the core, and the position moves past it with one seek.
        if (!membersPlaced_ && advances && next / kSectorSize == mappedSector_ + 1) {
            ok = arr->readAt(mappedSector_ * kSectorSize, out, size_t{sectors} * kSectorSize).ok() && ok;
            int64_t after = 0;
            if (!__builtin_add_overflow(position_, int64_t{sectors} * kSectorSize, &after)) seek(after, 0);
            return ok;
        }
        // Where position + 512 lies before the disk's start (a base offset lowered since the
        // seek), it cannot be mapped: the position stays and the next sectors come from where
        // the members that served the last mapped sector stand, sector by sector, as their own
        // reads leave them (a failed member read does not move on either).
        bool memberFailed = false;
        // Once members have been placed, every later sector in this call reads from them too,
        // since seek() is skipped after a failed member read and membersPlaced_ stays set.
        if (membersPlaced_ || !advances) {
            ok = readPlaced(*arr, out, &memberFailed) && ok;
        } else {
            ok = arr->readAt(mappedSector_ * kSectorSize, out, kSectorSize).ok() && ok;
        }
        out += kSectorSize;
        --sectors;
        // Stepping to position + 512 re-maps the next sector; after a failed member read the
        // position is held back.
        if (!memberFailed && advances) seek(next - baseOffset_, 0);
    }
    return ok;
}

// Moves the first member to the end, and the names too when they pair up one to one.
// partitionOffsets are not rotated, so each offset stays with its slot. The disk is reassessed
// under the new order and re-seeked to the same position, whose result is not checked.
bool FileReadSeekRaid::rotate(std::string* windowText) {
    if (readers_.size() < 2) return false;
    std::rotate(readers_.begin(), readers_.begin() + 1, readers_.end());
    if (memberNames.size() == readers_.size())
        std::rotate(memberNames.begin(), memberNames.begin() + 1, memberNames.end());
    if (windowText != nullptr && !memberNames.empty()) *windowText = memberNames.front();
    current_ = 0;
    auto members = std::make_shared<MemberSet>(memberReaders(), partitionOffsets);
    // Under the new order the members' data areas may not give a disk at all; it then reads
    // as one of no sectors.
    if (assess(*members) != Refusal::None) totalSectors_ = 0;
    setArray(std::make_shared<RaidArray>(geometry_, std::move(members), totalSectors_));
    if (context_ != nullptr) context_->totalSectors = totalSectors_;
    seek(position_, 0);
    return true;
}

// Returns the partition offset an LDM private header in the first MiB proposes, or 0; the first
// sector bearing the magic decides. As a side effect a nonzero LDM size sets memberDataSize and
// the context's total.
int64_t FileReadSeekRaid::probe(readWriteInterface& reader) {
    std::vector<unsigned char> head(kProbeBytes, 0);
    if (!reader.seek(0, 0)) return 0;
    // The buffer is zero-filled beforehand, so what a short read leaves unread parses as no
    // header.
    reader.read(head.data(), kProbeBytes);  // a short member delivers what it has, zero-filled
    for (size_t at = 0; at + kSectorSize <= head.size(); at += kSectorSize) {
        const LdmPrivateHeader header = LdmPrivateHeader::parse({head.data() + at, kSectorSize});
        if (!header.magic) continue;
        uint64_t start = header.logicalStart;
        uint64_t size = header.logicalSize;
        if (start > static_cast<uint64_t>(kMaxSector) || size > static_cast<uint64_t>(kMaxSector))
            return 0;  // not a header anyone wrote
        int64_t offset = static_cast<int64_t>(start);
        // A start off the stripe grid is rounded up to the next unit: 1000 with a stripe of 128
        // becomes 1024.
        if (stripeSectors > 0 && offset % stripeSectors != 0) {
            int64_t rounded = (offset / stripeSectors + 1) * stripeSectors;
            if (rounded > kMaxSector) return 0;
            offset = rounded;
        }
        if (size != 0) {
            memberDataSize = static_cast<int64_t>(size);
            if (context_ != nullptr) context_->totalSectors = sizeFromLdm();
        }
        return offset;
    }
    return 0;
}

int64_t FileReadSeekRaid::probeMember(const std::string& name) {
    if (isMissingName(name)) return 0;
    // Opened quietly: a member that cannot be read proposes 0.
    const std::unique_ptr<readWriteInterface> reader = makeImageReader(name, false, nullptr);
    if (!reader->open(name)) return 0;
    return probe(*reader);
}

// Unlike probeMember(), members are read through the VHD path and open errors go to the context.
int64_t FileReadSeekRaid::probeVhdMember(const std::string& path) {
    if (isMissingName(path)) return 0;
    const std::unique_ptr<readWriteInterface> reader = makeImageReader(path, true, context_);
    if (!reader->open(path)) return 0;
    return probe(*reader);
}

}  // namespace quenlow::disk
