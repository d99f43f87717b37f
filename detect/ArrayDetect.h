#pragma once
// Finding an array's parameters (level, layout, stripe unit, member order, offsets) from its
// members: from the Linux md superblocks, the IMSM or the DDF metadata they carry (IMSM names
// its members by drive serial numbers: where they cannot be matched, the order comes from the
// data), or, without metadata, from the data: members equal to each other are mirrors
// (RAID-1) or the near copies of RAID-10, rows that XOR to zero are RAID-5, rows whose XOR
// is one of their own members (Q) are RAID-6, and otherwise RAID-0 or a span; the geometry is
// the one under which the assembled disk shows the most (partition tables, boot sectors, MFT
// records in order, FAT copies that agree, ext group descriptors and superblock copies, a
// file system running on from one member into the next) and, for RAID-6, P and Q check.
//
// Bounded work: each member is sampled (its first MiBs, a few windows spread over it for the
// parity test, and a budget of further blocks for the best candidates), never read whole.
// Members are opened read-only; a member that cannot be read is reported, not fatal.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "disk/DdfMetadata.h"
#include "disk/ImsmMetadata.h"
#include "disk/MdSuperblock.h"
#include "disk/readWriteInterface.h"

namespace quenlow::detect {

// One md superblock found on a member, with what makes it untrustworthy.
struct MdFinding {
    disk::MdSuperblock superblock;
    std::vector<std::string> problems;  // empty: trusted
};

struct MemberReport {
    std::string name;          // as given (MISSING for a placeholder)
    bool missing = false;
    std::string error;         // the member cannot be read
    int64_t sizeSectors = 0;
    std::vector<MdFinding> md;  // every md superblock found, trusted or not
    int trustedMd = -1;         // index into md of the one used; -1: none
    int64_t ldmOffset = 0;      // the LDM probe's proposed offset
    bool ldm = false;           // an LDM private header was found
    std::optional<disk::ImsmMetadata> imsm;  // an IMSM anchor was found (trusted or not)
    std::optional<disk::DdfMetadata> ddf;    // a DDF anchor was found (trusted or not)
    std::string serial;  // the drive's serial number where the system tells it; "" for a file
    // IMSM whose checksum holds and that describes a volume; DDF that names this disk and
    // holds a configuration.
    bool imsmTrusted() const { return imsm && imsm->checksumGood() && !imsm->volumes.empty(); }
    bool ddfTrusted() const { return ddf && ddf->thisKnown && !ddf->configurations.empty(); }
    // "md", "IMSM", "DDF", "LDM" or "none": the metadata the member is taken to carry.
    std::string metadata() const;
};

struct ArrayParameters {
    int level = 0;          // 0, 1, 5, 6, 10 or -1 (linear)
    int layout = 0;         // RAID-5 and RAID-6: 1-4
    int raid10Layout = 0;   // RAID-10: md's layout word (near-2 0x102)
    int64_t stripeSectors = 0;
    std::vector<int> order;  // per array position: index of the given member, -1 for MISSING
    std::vector<int64_t> offsets;  // per array position, sectors
    // Sectors of each member's data area (from md superblocks); 0: unknown, the virtual disk
    // then runs to the largest member's end.
    int64_t dataSectors = 0;
};

struct Candidate {
    ArrayParameters parameters;
    int64_t score = 0;
    // The proposal's: "certain", "high", "medium", "low"; a runner-up's: "low" when it scores
    // as well as the proposal (the data cannot choose between them), else "unlikely".
    std::string confidence;
    std::vector<std::string> evidence;  // what the assembled disk showed
    int64_t held = 0, broke = 0;        // checks of its structures that held and that broke
};

struct DetectOptions {
    bool deep = false;  // sample more of each member
    bool vhd = false;   // the members are VHD files
    std::vector<int64_t> offsets;  // per given member; empty: 0 and the LDM probe's
    // What is known of the array (the user's -l, --layout, -s, or a page's current choice):
    // only candidates with these are searched.
    static constexpr int kAnyLevel = -2;
    int level = kAnyLevel;      // 0, 1, 5, 6, 10 or -1 (linear); kAnyLevel: decided from the data
    int layout = 0;             // RAID-5 and RAID-6 layout 1-4; 0: every one
    int raid10Layout = 0;       // RAID-10: md's layout word; 0: as the data shows
    int64_t stripeSectors = 0;  // 0: every power of two from 8 to 2048
    std::string limitsFrom = "as given";  // where the limits above came from, for the notes
};

struct DetectReport {
    enum class Source { None, Md, Data, Imsm, Ddf };
    std::vector<MemberReport> members;
    Source source = Source::None;
    // Best first; empty when nothing could be decided.
    std::vector<Candidate> candidates;
    bool decided = false;
    std::string confidence;  // "certain", "high", "medium", "low"
    std::string verdict;     // one line in a user's words
    std::string sourceText() const;  // "md", "IMSM", "DDF", "data", or "" for none
    std::vector<std::string> notes;  // stale members, other arrays, members left out, ...
    int64_t bytesRead = 0;
};

DetectReport detectArray(const std::vector<std::string>& members, const DetectOptions& options);

// What the md superblocks of the members say (the first part of detectArray): empty when no
// trusted superblock gives a usable array.
std::optional<DetectReport> assembleFromMd(std::vector<MemberReport> members);

// Reads the md superblocks of every version from a member into member.md and picks the one
// to trust (the newest sound one).
void examineMd(disk::readWriteInterface& reader, MemberReport& member);

// Reads the IMSM and DDF metadata a member carries into member.imsm and member.ddf, and the
// serial number of a drive (from the names the system gives it under /dev/disk/by-id).
void examineRaidMetadata(disk::readWriteInterface& reader, MemberReport& member);

// What the metadata of the members says against itself: md superblocks, IMSM and DDF records
// not to be trusted and why, and members whose metadata is of another kind than the others'.
std::vector<std::string> metadataNotes(const std::vector<MemberReport>& members);

// What the DDF metadata of the members says: empty when no member carries trusted DDF.
std::optional<DetectReport> assembleFromDdf(std::vector<MemberReport> members);

// md's RAID-5 algorithm to our parity layout (0 when we have none for it).
int layoutFromMd(uint32_t mdLayout);

// The command line that opens the proposed array.
std::string commandLine(const Candidate& candidate, const std::vector<MemberReport>& members, bool vhd);

}  // namespace quenlow::detect
