#pragma once
// Finding LVM2 volume groups on a set of named readers (disks, partitions, assembled
// arrays, even logical volumes of other groups) and opening their logical volumes.
//
//   std::vector<LvmSource> sources = {{"md2", &md2Reader}, {"sdb3", &partitionReader}};
//   LvmScan scan = LvmScan::find(sources);
//   for (const LvmVolumeGroupFound& g : scan.groups)         // name, members, warnings
//       for (size_t i = 0; i < g.logicalVolumes.size(); ++i)  // name, size, readable, why not
//           if (g.logicalVolumes[i].readable) auto lv = scan.openLogicalVolume(g, i);
//
// What is read: the first four sectors of every source, the header of every metadata
// area its label names, and the texts those headers point to. A group's metadata is its
// newest copy (highest seqno) among every sound copy on every member; a copy whose
// checksum fails, whose text is cut or does not parse, and a member holding an older copy
// are said in the group's warnings, naming the copy used instead. When no copy a metadata
// area points to holds, its buffer is searched for the older texts it still keeps (each
// starts on a 512-byte boundary); the newest of those that parses is used, and said to be
// unchecked, only when no sound copy of that group is found anywhere. Members are matched by
// PV UUID; a member the metadata lists but no source carries is missing, and its extents
// read as damaged. A PV UUID found on several sources (an md array and its first member
// show the same label) is taken from the source whose size is the device size the label
// gives, else from one larger, else from the largest; the first among equals.
// A source that is itself a logical volume of the group it would join is a loop: left out
// and said. Every count is bounded; no input makes it read without end.
//
// The readers given must outlive the scan and every logical volume opened from it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "disk/readWriteInterface.h"
#include "volumes/LvmLabel.h"
#include "volumes/LvmVolumeGroup.h"

namespace quenlow::volumes {

struct LvmSource {
    std::string name;                                  // how warnings and paths name it
    const disk::readWriteInterface* reader = nullptr;  // read through its core only
};

// A source that carries a PV label.
struct LvmPhysicalVolumeFound {
    size_t source = 0;  // index into LvmScan::sources
    LvmLabel label;
    uint64_t labelSector = 0;
    std::string groupId;  // the group it belongs to; empty when none names it
};

// A member of a group: one per physical volume its metadata lists, in that order.
struct LvmGroupMember {
    std::string key;                  // "pv0"
    std::string id;                   // PV UUID without hyphens
    std::string device;               // the path the metadata last recorded
    std::optional<size_t> source;     // index into LvmScan::sources; none when missing
    bool missing() const { return !source.has_value(); }
};

struct LvmLogicalVolumeInfo {
    std::string name;
    uint64_t sizeBytes = 0;
    std::vector<std::string> segmentTypes;  // "striped" for linear and striped
    bool visible = false;                   // false for the hidden parts of thin, raid, ...
    // Its bytes can be read (all segments linear or striped); missing members only make
    // ranges of it damaged.
    bool readable = false;
    std::string whyNotReadable;             // for example "segment type thin-pool is not read"
    std::vector<std::string> missingMembers;  // keys of the missing members it has extents on
    std::vector<std::string> problems;      // of its layout: segments left out, gaps
};

struct LvmVolumeGroupFound {
    LvmVolumeGroup metadata;               // the copy used
    std::string copyUsed;                  // "md2, metadata area at byte 4096, seqno 7"
    std::vector<LvmGroupMember> members;
    std::vector<LvmLogicalVolumeInfo> logicalVolumes;  // one per metadata.logicalVolumes
    std::vector<std::string> warnings;
    const std::string& name() const { return metadata.name; }
    bool complete() const;                 // no member missing
};

struct LvmScan {
    static constexpr size_t kMaxTextBytes = 16 << 20;  // a metadata text larger than this is not read
    // Metadata areas read per physical volume and copies read per area (LVM2 writes two
    // areas at most, each pointing to its committed and maybe a precommitted copy).
    static constexpr size_t kMaxAreas = 4;
    static constexpr size_t kMaxCopiesPerArea = 4;
    // Older texts tried per area when no copy it points to holds.
    static constexpr size_t kMaxOlderCopies = 256;
    static constexpr size_t kMaxNesting = 8;           // groups stacked over each other's volumes

    std::vector<LvmSource> sources;
    std::vector<LvmPhysicalVolumeFound> physicalVolumes;
    std::vector<LvmVolumeGroupFound> groups;
    std::vector<std::string> warnings;      // of sources that join no group

    static LvmScan find(std::span<const LvmSource> sources);
    // The label in the first sectors of `reader`, with the sector it lies in; none when no
    // sector holds a label of type "LVM2 001".
    static std::optional<LvmLabel> labelOn(const disk::readWriteInterface& reader, uint64_t* sector = nullptr);

    // A reader of logical volume `lv` of `group` (one of `groups`); nullptr with `whyNot`
    // set when it is not readable or would read through itself.
    std::unique_ptr<disk::readWriteInterface> openLogicalVolume(const LvmVolumeGroupFound& group, size_t lv,
                                                                std::string* whyNot = nullptr) const;
};

}  // namespace quenlow::volumes
