#pragma once
// A set of disks taken as they come out of a machine (a NAS box, a server): whole disks or
// their images in any order, each with a partition table or none, whose partitions (or the
// disks themselves) are members of several arrays. The set is assembled from the metadata it
// carries alone:
//   - md superblocks on each disk and inside each partition of its MBR or GPT, members
//     grouped by array UUID, placed by role, the freshest kept (detect::assembleFromMd);
//   - IMSM and DDF sets of whole disks (detect::detectArray);
//   - logical volumes of LVM2 volume groups over any of the resulting disks.
// Every array becomes a disk of its own (a container); a disk's partitions that belong to
// no array stay volumes of that disk. Only metadata is read: partition tables, superblocks
// and the first sectors of each volume, never the data areas.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "detect/ArrayDetect.h"
#include "disk/FileReadSeekRaid.h"
#include "disk/readWriteInterface.h"
#include "volumes/VolumeRecord.h"

namespace quenlow::recovery {

// One array found in the set.
struct FoundArray {
    std::string name;      // its disk's name in paths: "md2" (from an md name "host:2"), "imsm0", "ddf0"
    std::string metadata;  // "md 1.2", "IMSM", "DDF"
    std::string uuid;      // the array's UUID (md), empty for IMSM and DDF
    std::string shape;     // "raid5, left-symmetric, chunk 64 KiB, 4 raid disks"
    detect::ArrayParameters parameters;
    // Per role: who holds it ("disk1.img p3") and its state ("active", "MISSING").
    struct Role {
        std::string member;
        std::string state;
    };
    std::vector<Role> roles;
    std::vector<std::string> notes;  // stale, spare and conflicting members; what is missing
    bool assembled = false;          // the array reads (every role given or made up for)
    std::string verdict;             // why it does not, when it does not
    // The members as readers of their data (a partition of a disk), per role; null: missing.
    std::vector<std::shared_ptr<const disk::readWriteInterface>> members;
};

// A disk of the set's volumes: a member disk, an array, or a logical volume.
struct Container {
    enum class Kind { Disk, Array, LogicalVolume };
    Kind kind = Kind::Disk;
    std::string path;  // "disk1.img", "md2", "md2/vg1000/lv"
    int array = -1;    // Kind::Array: index into arrays
    std::shared_ptr<disk::readWriteInterface> reader;
    int64_t sizeBytes = 0;
};

// A volume group found on the set's disks.
struct FoundVolumeGroup {
    std::string name;
    std::string copyUsed;  // which metadata copy speaks for it
    struct Member {
        std::string key;    // "pv0"
        std::string where;  // the disk holding it; empty when missing
    };
    std::vector<Member> members;
    struct LogicalVolume {
        std::string name;
        int64_t sizeBytes = 0;
        std::string segmentTypes;  // "striped", "thin", ... joined by ", "
        bool readable = false;
        std::string whyNot;
        int container = -1;        // its disk among the containers; -1 when not readable
    };
    std::vector<LogicalVolume> logicalVolumes;
    std::vector<std::string> warnings;
};

// A volume of the set: its record (start sector within its container) and its path.
struct FoundVolume {
    size_t container = 0;
    volumes::VolumeRecord record;
    std::string path;  // the container's path, then "/pN" for a partition-table entry
};

class DiskSet {
public:
    // Opens every path read-only and assembles what its metadata says.
    static DiskSet assemble(const std::vector<std::string>& paths);

    std::vector<std::string> disks;       // the paths given, in order
    std::vector<std::string> diskNames;   // their names in paths (the file names, made unique)
    std::vector<FoundArray> arrays;
    std::vector<FoundVolumeGroup> volumeGroups;
    std::vector<Container> containers;
    std::vector<FoundVolume> volumes;     // numbered from 0 in this order
    std::vector<std::string> errors;      // disks that cannot be read
    std::vector<std::string> notes;       // what the set says against itself

    // Opens the container as a virtual disk of its own: an array afresh from its members
    // (with `context`, so its reads and health are reported as any array's), any other
    // container as a one-member span over it; `prepare` sets what is set before opening
    // (listeners, timeouts). Null when the array cannot be opened; `error` then says why.
    using Prepare = std::function<void(disk::FileReadSeekRaid&)>;
    std::unique_ptr<disk::FileReadSeekRaid> openContainer(size_t index, disk::RecoveryContext* context,
                                                          std::string* error = nullptr, const Prepare& prepare = {}) const;


private:
    void listVolumes(size_t container);
    // LVM2 on the containers found so far: a logical volume of each group becomes a container;
    // the indexes of the containers taken as physical volumes are returned.
    std::vector<size_t> findLogicalVolumes();
};

// Whether the set is more than one array over whole disks: arrays inside partitions, several
// arrays, or volume groups. Such a set is offered as it is rather than as one array.
bool layered(const DiskSet& set);
// "These disks hold 3 arrays and 1 volume group:", then one line per array, logical volume
// and note: what the set holds, in words for the user.
std::string summary(const DiskSet& set);

// The volume a disk without a partition table holds from its sector 0 (an array or a logical
// volume formatted whole), as the partition listing would record it; fileSystem empty when
// sector 0 starts none. Also names swap areas and LVM2 physical volumes.
volumes::VolumeRecord wholeVolume(const disk::readWriteInterface& disk);

}  // namespace quenlow::recovery
