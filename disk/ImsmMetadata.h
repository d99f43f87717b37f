#pragma once
// The metadata of Intel's chipset RAID (IMSM) a member may carry: the Metadata Parameter
// Block (MPB), little-endian, whose first sector (the anchor, starting "Intel Raid ISM Cfg
// Sig. ") is the second-to-last sector of the member and whose further sectors, when it is
// longer than one, lie just before the anchor. Every member of a set carries the same MPB:
// the disk table (serial numbers and sizes) and up to two volumes, each with its level, strip
// size, start on every member (pba_of_lba0), blocks per member, map state and the member order
// as indexes into the disk table. The MPB says nothing of which disk it lies on: a member is
// tied to its slot by the drive's serial number.
//
// parse() decodes an MPB from its bytes alone; read() gathers the bytes from a member.
// Impossible counts, sizes and offsets are named in `problems` and the records they concern
// are left out; an MPB whose checksum fails keeps only its header fields.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quenlow::disk {

// Reads `count` sectors from `sector` on of a member into `out`; false when it cannot.
using MemberSectorRead = std::function<bool(uint64_t sector, size_t count, uint8_t* out)>;

struct ImsmMetadata {
    static constexpr std::string_view kSignature = "Intel Raid ISM Cfg Sig. ";
    // An MPB larger than this is not believed (a full one of 255 disks and two volumes of 255
    // members each takes under 16 KiB).
    static constexpr uint32_t kMaxBytes = 64 * 1024;
    static constexpr size_t kHeaderBytes = 0xD8;
    static constexpr size_t kDiskBytes = 48;

    // Disk status bits.
    static constexpr uint32_t kDiskSpare = 0x01, kDiskConfigured = 0x02, kDiskFailed = 0x04;
    // Map states.
    enum MapState : uint8_t { Normal = 0, Uninitialized = 1, Degraded = 2, Failed = 3 };

    struct Disk {
        std::string serial;  // up to 16 bytes, trailing NULs and spaces dropped
        uint64_t totalBlocks = 0;
        uint32_t status = 0;
    };
    struct Volume {
        std::string name;
        uint64_t sizeSectors = 0;   // the volume's size
        int level = 0;              // 0, 1, 5, 10 (level 1 over more than two members is 10)
        uint8_t rawLevel = 0;       // as stored
        uint32_t stripSectors = 0;  // blocks_per_strip
        uint8_t mapState = Normal;
        bool migrating = false;     // a second map follows: a migration was under way
        uint8_t failedDisk = 0xFF;  // the slot of the failed member when degraded
        uint64_t start = 0;            // sectors: where its data starts on each member
        uint64_t blocksPerMember = 0;  // sectors of each member it uses
        std::vector<uint32_t> order;   // per slot: index into the disk table
        std::vector<bool> rebuilding;  // per slot: the member is out of date (being rebuilt)
        std::string levelText() const;
        std::string mapStateText() const;
    };

    std::string version;  // the text after the signature, "1.3.00" ...
    uint32_t storedChecksum = 0;
    uint32_t computedChecksum = 0;
    uint32_t mpbBytes = 0;
    uint32_t family = 0;
    uint32_t generation = 0;
    uint32_t attributes = 0;
    std::vector<Disk> disks;
    std::vector<Volume> volumes;
    std::vector<std::string> problems;  // why parts of it were left out, in the user's words

    bool checksumGood() const { return storedChecksum == computedChecksum; }
    // The sectors the MPB whose anchor is `anchor` takes (0 when it is no anchor).
    static uint32_t sectorsOf(std::span<const uint8_t> anchor);
    // An MPB from its bytes in order (the anchor first); nothing without the signature.
    static std::optional<ImsmMetadata> parse(std::span<const uint8_t> mpb);
    // The MPB of a member of `memberSectors` sectors, read through `read`.
    static std::optional<ImsmMetadata> read(const MemberSectorRead& read, uint64_t memberSectors);
    // The index in the disk table of the disk with `serial`; -1 when none has it.
    int diskWithSerial(std::string_view serial) const;
};

}  // namespace quenlow::disk
