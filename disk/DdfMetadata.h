#pragma once
// The SNIA Common RAID Disk Data Format (DDF) a member may carry, as controllers write it:
// big-endian structures found from the anchor header in the member's last sector (magic
// 0xDE11DE11). The anchor names the primary and secondary headers; the active one (the
// primary unless the secondary is newer) places, in sectors from itself, the physical disk
// records (every disk of the container by GUID and reference number), the virtual disk
// records (GUID, name, state), the configuration records (per virtual disk: primary RAID
// level and its qualifier, strip size, the members in order by reference number and where
// its data starts on each) and this disk's own data (its GUID and reference number).
//
// Every header, section and record carries a CRC: zlib's CRC-32 polynomial run with neither
// the initial nor the final inversion, over the bytes with the CRC field set to 0xFFFFFFFF.
// read() decodes it from a member through a sector reader; what is impossible or fails its
// CRC is named in `problems` and left out.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "disk/ImsmMetadata.h"

namespace quenlow::disk {

struct DdfMetadata {
    static constexpr uint32_t kMagic = 0xDE11DE11;
    // No section is believed longer than this many sectors.
    static constexpr uint32_t kMaxSectionSectors = 1024;
    using Guid = std::array<uint8_t, 24>;

    // Primary RAID levels (prl) and the RAID-5 qualifiers (rlq).
    enum Level : uint8_t { Raid0 = 0x00, Raid1 = 0x01, Raid3 = 0x03, Raid4 = 0x04, Raid5 = 0x05, Raid6 = 0x06,
                           Raid1E = 0x11, Jbod = 0x0F, Concat = 0x1F, Raid5E = 0x15, Raid5EE = 0x25 };
    enum Raid5Qualifier : uint8_t { ParityZeroRestart = 0, ParityNRestart = 2, ParityNContinue = 3 };

    struct PhysicalDisk {
        Guid guid{};
        uint32_t refnum = 0;
        uint16_t type = 0;
        uint16_t state = 0;
        uint64_t configSectors = 0;  // the sectors before the DDF structures
    };
    struct VirtualDisk {
        Guid guid{};
        std::string name;
        uint8_t state = 0;
    };
    struct Configuration {
        Guid guid{};  // the virtual disk's
        uint32_t sequence = 0;
        uint8_t primaryLevel = 0;
        uint8_t qualifier = 0;
        uint8_t secondaryCount = 1;  // basic virtual disks spanned or striped into this one
        uint8_t secondaryPosition = 0;
        uint8_t secondaryLevel = 0;
        uint32_t stripSectors = 0;    // 1 << chunk_shift
        uint64_t memberSectors = 0;   // blocks: sectors each member gives
        uint64_t arraySectors = 0;
        std::vector<uint32_t> members;  // per position: reference number of the disk
        std::vector<uint64_t> offsets;  // per position: where the data starts on that disk
        std::string name;               // from its virtual disk record
        // As Linux md numbers them: level (-1 linear, -1000 none) and layout (RAID-5: md's
        // algorithm; RAID-10: md's layout word).
        int mdLevel() const;
        uint32_t mdLayout() const;
        std::string levelText() const;
    };

    Guid containerGuid{};
    std::string revision;
    uint32_t sequence = 0;
    bool secondaryActive = false;  // the secondary header was newer
    Guid thisGuid{};
    uint32_t thisRefnum = 0;
    bool thisKnown = false;  // the disk's own data section was read
    std::vector<PhysicalDisk> disks;
    std::vector<VirtualDisk> virtualDisks;
    std::vector<Configuration> configurations;
    std::vector<std::string> problems;

    // The CRC of `bytes` as DDF keeps it (field at bytes 4..7 taken as 0xFFFFFFFF).
    static uint32_t crc(std::span<const uint8_t> bytes);
    // The DDF of a member of `memberSectors` sectors, or nothing when its last sector carries
    // no anchor. An anchor that fails its CRC gives a result with that problem and nothing else.
    static std::optional<DdfMetadata> read(const MemberSectorRead& read, uint64_t memberSectors);
    static std::string guidText(const Guid& guid);
    // The position of the disk with `refnum` in `config`; -1 when it has none.
    static int positionOf(const Configuration& config, uint32_t refnum);
};

}  // namespace quenlow::disk
