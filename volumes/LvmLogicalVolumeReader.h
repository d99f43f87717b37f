#pragma once
// A logical volume of an LVM2 volume group as one reader: its `striped` segments (linear is
// one stripe) assembled over the readers of the group's physical volumes. Bytes that cannot
// come from a physical volume read as zeros reported failed, as a disk's bad sectors do:
// extents on a physical volume that is missing, segments of a type that is not read,
// extents no segment covers, and what lies past the end of a physical volume's reader.
// Past the volume's own end bytes are zeros reported pastSource.
//
// The core read keeps no position and may be called from several threads at once, as long
// as the physical volumes' readers allow it (they are only read through their core).

#include <cstdint>
#include <string>
#include <vector>

#include "disk/CoreReader.h"
#include "disk/ReadReport.h"
#include "volumes/LvmVolumeGroup.h"

namespace quenlow::volumes {

class LvmLogicalVolumeReader : public disk::CoreReader {
public:
    // Logical volume `lv` of `group`, reading through `physicalVolumes` (one per
    // group.physicalVolumes, in that order; nullptr for a missing one), which the caller
    // keeps alive. `groupsBelow`: the ids of the groups these bytes come from (this one's
    // and those of logical volumes under its physical volumes), for loop checks.
    LvmLogicalVolumeReader(LvmVolumeGroup group, size_t lv, std::vector<const disk::readWriteInterface*> physicalVolumes,
                           std::vector<std::string> groupsBelow = {});

    const LvmVolumeGroup& group() const { return group_; }
    const LvmVolumeGroup::LogicalVolume& logicalVolume() const { return group_.logicalVolumes[lv_]; }
    const std::vector<std::string>& groupsBelow() const { return groupsBelow_; }
    static constexpr size_t kMaxDamagedRanges = 65536;
    // The byte ranges of the volume that read as damaged whatever the disks hold: missing
    // physical volumes, segments not read, extents of no segment. A stripe missing from a
    // striped segment makes one range per chunk; the list stops at kMaxDamagedRanges.
    std::vector<disk::ByteRange> damagedRanges() const;

    disk::ReadReport readAt(int64_t offset, void* out, size_t bytes) const override;
    int64_t sizeBytes() const override { return static_cast<int64_t>(size_); }

    bool open(const std::string&) override { return true; }

private:
    // Where byte `offset` (inside the volume) comes from, and for how many bytes from
    // there on that stays so.
    struct Place {
        const disk::readWriteInterface* reader = nullptr;  // nullptr: damaged
        uint64_t offset = 0;
        uint64_t length = 0;
    };
    Place place(uint64_t offset) const;

    LvmVolumeGroup group_;
    size_t lv_;
    std::vector<const disk::readWriteInterface*> physicalVolumes_;
    std::vector<std::string> groupsBelow_;
    uint64_t size_ = 0;
};

}  // namespace quenlow::volumes
