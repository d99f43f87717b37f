#pragma once
// A volume group as its metadata text describes it: the section named after the group with
// `id`, `seqno`, `extent_size` (sectors), `physical_volumes { pvN { id, device, pe_start,
// pe_count, flags } }` and `logical_volumes { name { id, status, segment_count,
// segmentN { start_extent, extent_count, type, stripe_count, stripe_size, stripes } } }`.
// Only what reading the logical volumes needs is kept. Every count is bounded: what does
// not fit (absurd extent counts, segments that overlap, stripes that name no physical
// volume or lie past its extents) is kept out of the layout and said in `problems` of the
// group or of the logical volume; nothing of it is guessed.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "volumes/LvmConfig.h"

namespace quenlow::volumes {

struct LvmVolumeGroup {
    static constexpr uint64_t kSectorSize = 512;
    // Bounds: a group larger than 2^60 bytes or with more entries than these is not real.
    static constexpr uint64_t kMaxBytes = uint64_t{1} << 60;
    static constexpr size_t kMaxPhysicalVolumes = 4096;
    static constexpr size_t kMaxLogicalVolumes = 65536;
    static constexpr size_t kMaxSegments = 65536;
    static constexpr size_t kMaxStripes = 128;

    struct PhysicalVolume {
        std::string key;         // its section's name: "pv0"
        std::string id;          // the UUID without hyphens (32 characters when well formed)
        std::string device;      // the path it had when written (a hint only)
        uint64_t peStart = 0;    // sectors from the PV's start to its first extent
        uint64_t peCount = 0;
        bool missingFlag = false;  // flagged MISSING in the metadata
    };
    struct Stripe {
        size_t pv = 0;           // index into physicalVolumes
        uint64_t firstExtent = 0;
    };
    struct Segment {
        uint64_t startExtent = 0;
        uint64_t extentCount = 0;
        std::string type;        // "striped" for linear and striped; anything else is not read
        uint32_t stripeCount = 0;
        uint64_t stripeSize = 0; // sectors (striped with more than one stripe)
        std::vector<Stripe> stripes;
        // Linear or striped with a layout that holds: these are read. A striped segment whose
        // layout does not hold keeps its place with no stripes: its extents read as damaged.
        bool readable() const { return type == "striped" && !stripes.empty() && stripes.size() == stripeCount; }
    };
    struct LogicalVolume {
        std::string name;
        std::string id;
        bool visible = false;
        std::vector<std::string> status;
        std::vector<Segment> segments;  // sorted by startExtent, not overlapping
        std::vector<std::string> problems;
        // The snapshot whose copy-on-write store this volume is (its segment of type
        // "snapshot" names it as cow_store): its bytes are the snapshot's changes, no volume.
        std::string cowStoreOf;
        uint64_t extentCount() const;   // past the last segment
        // The types of its segments, each once, in order of appearance.
        std::vector<std::string> segmentTypes() const;
    };

    std::string name;
    std::string id;
    uint64_t seqno = 0;
    uint64_t extentSize = 0;  // sectors
    std::vector<PhysicalVolume> physicalVolumes;
    std::vector<LogicalVolume> logicalVolumes;
    std::vector<std::string> problems;

    uint64_t extentBytes() const { return extentSize * kSectorSize; }
    // The physical volume with that UUID (hyphens ignored); none when not listed.
    std::optional<size_t> physicalVolumeById(std::string_view uuid) const;

    // The group of a metadata text; none with `error` set when the text does not parse or
    // holds no group with an id and an extent size.
    static std::optional<LvmVolumeGroup> fromText(std::string_view text, std::string* error = nullptr);
    static std::optional<LvmVolumeGroup> fromConfig(const LvmConfigSection& root, std::string* error = nullptr);
    // A UUID without its hyphens.
    static std::string bareUuid(std::string_view uuid);
};

}  // namespace quenlow::volumes
