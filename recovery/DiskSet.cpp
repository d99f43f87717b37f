/*
 * Finds what a set of disk images holds. Each image is opened and its partition table listed, and
 * every whole disk and every partition is examined for md metadata; whole disks are also checked
 * for other RAID metadata. md members are grouped by UUID and geometry and assembled, and IMSM and
 * DDF sets are built from the whole disks no md array took. Each array that opens becomes a
 * container, followed by the disks and partitions no array took, then by the LVM logical volumes
 * found on those containers. Every container that is not a physical volume is then listed into
 * volumes, all read through readers opened once in assemble.
 */
#include "recovery/DiskSet.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <tuple>

#include "disk/FileReadSeek.h"
#include "disk/ImageFormat.h"
#include "disk/MdSuperblock.h"
#include "disk/RaidGeometry.h"
#include "disk/WindowReader.h"
#include "volumes/BootSector.h"
#include "volumes/LvmDiscovery.h"
#include "volumes/Partition.h"

namespace quenlow::recovery {

namespace {

using disk::MdSuperblock;

// A place that may carry md metadata: a whole disk or one partition of it.
struct Place {
    // An index into the paths given to assemble, and so into its readers and tables.
    size_t disk = 0;
    int partition = 0;  // 1-based in the disk's listing; 0: the whole disk
    int64_t start = 0;  // sectors
    std::shared_ptr<disk::readWriteInterface> reader;
    detect::MemberReport report;
    // Set when the place is put into an array group, so it becomes neither a container of its own
    // nor an IMSM or DDF candidate.
    bool taken = false;  // a member (or spare, or stale member) of an array found
};

// Whole megabytes, truncated: 1572864 bytes give "1   MB".
std::string mib(int64_t bytes) { return std::to_string(bytes / 1048576) + "   MB"; }

// Needs trustedMd to be non-negative; the callers either check it or only reach places that were
// grouped by it.
const MdSuperblock& trusted(const Place& p) {
    return p.report.md[static_cast<size_t>(p.report.trustedMd)].superblock;
}

// The newest sound superblock of a member, as detect picks it.
void pickTrusted(detect::MemberReport& m) {
    // Superblocks with any problem are passed over. Among the rest the latest updateTime wins, and
    // the earlier one is kept on a tie; -1 stays when none is sound.
    m.trustedMd = -1;
    for (size_t i = 0; i < m.md.size(); ++i) {
        if (!m.md[i].problems.empty()) continue;
        if (m.trustedMd < 0 ||
            m.md[i].superblock.updateTime > m.md[static_cast<size_t>(m.trustedMd)].superblock.updateTime)
            m.trustedMd = static_cast<int>(i);
    }
}

std::string levelName(int level) {
    return level == disk::RaidGeometry::kLinear ? std::string("linear") : "raid" + std::to_string(level);
}

// An md array's name in paths: "mdN" from a name "host:N" (or "N"), where that is free.
std::string mdName(const std::string& arrayName, std::set<std::string>& used) {
    // Only the part after the last colon counts, so "host:3" and "3" both give "md3". A tail of
    // one to six digits whose name is still free is claimed; anything else gives "", which
    // nextFree fills later.
    const size_t colon = arrayName.rfind(':');
    const std::string tail = colon == std::string::npos ? arrayName : arrayName.substr(colon + 1);
    if (!tail.empty() && tail.size() <= 6 && std::all_of(tail.begin(), tail.end(), [](char c) { return c >= '0' && c <= '9'; }))
        if (used.insert("md" + tail).second) return "md" + tail;
    return {};
}

std::string nextFree(const std::string& stem, std::set<std::string>& used) {
    // Tries stem0, stem1 and so on, and claims the first name not in used: with "md0" taken, "md"
    // gives "md1".
    for (int n = 0;; ++n)
        if (used.insert(stem + std::to_string(n)).second) return stem + std::to_string(n);
}

// Wraps a shared reader so an array can own it.
std::unique_ptr<disk::readWriteInterface> owned(const std::shared_ptr<const disk::readWriteInterface>& reader) {
    if (reader == nullptr) return nullptr;
    // The window covers the whole reader, so the array's sole owner holds a share of the same
    // reader that places and containers also use; a null reader, for a missing member, stays null.
    return std::make_unique<disk::WindowReader>(reader, 0, reader->sizeBytes());
}

// The virtual disk of an array found; null (with the reason) when it does not open.
std::unique_ptr<disk::FileReadSeekRaid> openArray(const FoundArray& a, disk::RecoveryContext* context, std::string* error,
                                                  const DiskSet::Prepare& prepare = {}) {
    auto raid = std::make_unique<disk::FileReadSeekRaid>(context);
    // prepare runs on the new reader before the geometry is set and before the members open.
    if (prepare) prepare(*raid);
    const detect::ArrayParameters& p = a.parameters;
    raid->level = p.level;
    // The parity layout applies only to RAID-5 and RAID-6, and every other level gets 3. A stripe
    // size of 0 falls back to 128 sectors, which is 64 KiB.
    raid->parityLayout = p.level == 5 || p.level == 6 ? p.layout : 3;
    raid->raid10Layout = p.raid10Layout;
    raid->stripeSectors = p.stripeSectors > 0 ? p.stripeSectors : 128;
    raid->memberDataSize = p.dataSectors;
    raid->partitionOffsets = p.offsets;
    std::vector<std::unique_ptr<disk::readWriteInterface>> readers;
    for (size_t r = 0; r < a.members.size(); ++r) {
        // A missing member keeps its slot, with the missing-disk name and a null reader, so
        // positions follow the array's member order.
        raid->memberNames.push_back(a.members[r] == nullptr ? std::string(disk::kMissingDiskName) : a.roles[r].member);
        readers.push_back(owned(a.members[r]));
    }
    if (!raid->open(std::move(readers))) {
        if (error != nullptr) *error = raid->lastError();
        return nullptr;
    }
    return raid;
}

}  // namespace


namespace {

// The Btrfs superblock's first sector, 64 KiB into a volume of `size` bytes.
volumes::BootSector::Verdict btrfsAt(const disk::readWriteInterface& disk, int64_t size) {
    using volumes::BootSector;
    constexpr int64_t at = BootSector::kBtrfsSuperblockSector * disk::kSectorSize;
    unsigned char sector[disk::kSectorSize] = {};
    // A volume too small to hold that sector, or a failed read, gives an empty verdict, which does
    // not match Btrfs.
    if (size < at + static_cast<int64_t>(disk::kSectorSize) || !disk.readAt(at, sector, sizeof sector).ok()) return {};
    return BootSector::btrfsSuperblock(sector);
}

}  // namespace

volumes::VolumeRecord wholeVolume(const disk::readWriteInterface& disk) {
    volumes::VolumeRecord record;
    constexpr size_t kHead = 8192;
    std::vector<unsigned char> head(kHead, 0);
    const int64_t size = disk.sizeBytes();
    // Below three sectors no file system is looked for, and the record stays empty with size 0.
    if (size < static_cast<int64_t>(3 * disk::kSectorSize)) return record;
    (void)disk.readAt(0, head.data(), std::min<size_t>(kHead, static_cast<size_t>(size)));
    record.sizeBytes = size;
    using volumes::BootSector;
    // The checks run in order and the first match wins: an NTFS or FAT boot sector, an HFS+ header
    // at byte 1024, an ext superblock at 1024, XFS at 0, Btrfs, a swap signature ending at byte
    // 4096, then an LVM label in any of the first four sectors.
    BootSector::Verdict v = BootSector::classify(head.data(), BootSector::Rules::Table);
    if (v.family == BootSector::Family::Ntfs || v.family == BootSector::Family::Fat) {
        // An NTFS or FAT verdict without a record counts as no file system, and none of the later
        // checks run.
        if (!v.record) return record;
        record.fileSystem = v.family == BootSector::Family::Ntfs ? "NTFS" : v.fileSystem;
        // The boot sector's size caps the record but never goes past the disk: 1000 sectors on a
        // larger disk give 512000 bytes.
        if (v.sizeSectors > 0) record.sizeBytes = std::min<int64_t>(size, static_cast<int64_t>(v.sizeSectors) * 512);
    } else if (BootSector::Verdict h = BootSector::hfsPlusHeader(head.data() + 1024); h.family != BootSector::Family::None) {
        record.fileSystem = h.fileSystem;
    } else if (BootSector::Verdict e = BootSector::extSuperblock(head.data() + 1024);
               e.family == BootSector::Family::Ext && e.sectorInVolume == 2) {
        record.fileSystem = e.fileSystem;
    } else if (BootSector::Verdict x = BootSector::xfsSuperblock(head.data()); x.family == BootSector::Family::Xfs) {
        record.fileSystem = x.fileSystem;
    } else if (BootSector::Verdict b = btrfsAt(disk, size); b.family == BootSector::Family::Btrfs) {
        record.fileSystem = b.fileSystem;
    } else if (std::memcmp(head.data() + 4086, "SWAPSPACE2", 10) == 0 || std::memcmp(head.data() + 4086, "SWAP-SPACE", 10) == 0) {
        record.fileSystem = "swap";
    } else {
        for (size_t s = 0; s < 4; ++s)
            if (std::memcmp(head.data() + s * 512, "LABELONE", 8) == 0 && std::memcmp(head.data() + s * 512 + 24, "LVM2 001", 8) == 0)
                record.fileSystem = "LVM2 PV";
    }
    // Only a volume that was recognised gets a size text, and an empty fileSystem is how callers
    // tell that no whole-disk volume was found.
    if (!record.fileSystem.empty()) record.volumeSizeText = mib(record.sizeBytes);
    return record;
}

DiskSet DiskSet::assemble(const std::vector<std::string>& paths) {
    DiskSet set;
    set.disks = paths;
    std::vector<std::shared_ptr<disk::readWriteInterface>> readers;
    std::set<std::string> names;
    for (const std::string& path : paths) {
        std::string name = std::filesystem::path(path).filename().string();
        // A path with no usable file name is called "disk".
        if (name.empty() || name == "." || name == "..") name = "disk";
        // A repeated name gets a numbered suffix: a second "a.img" becomes "a.img-0" and a third
        // becomes "a.img-1".
        if (!names.insert(name).second) name = nextFree(name + "-", names);
        set.diskNames.push_back(name);
        std::shared_ptr<disk::readWriteInterface> reader = disk::makeImageReader(path, false, nullptr);
        // A disk that fails to open records its error and keeps a null reader, so readers stays
        // aligned with paths; every later loop skips it.
        if (!reader->open(path)) {
            set.errors.push_back(reader->lastError().empty() ? path + ": cannot be opened" : reader->lastError());
            reader.reset();
        }
        readers.push_back(std::move(reader));
    }

    // Every disk whole and each partition of its table.
    std::vector<Place> places;
    std::vector<std::vector<volumes::VolumeRecord>> tables(paths.size());
    for (size_t d = 0; d < paths.size(); ++d) {
        if (readers[d] == nullptr) continue;
        disk::readWriteInterface& reader = *readers[d];
        // A disk formatted whole has no table, whatever its sector 0 resembles.
        if (wholeVolume(reader).fileSystem.empty() || wholeVolume(reader).fileSystem == "LVM2 PV") {
            volumes::Partition finder(reader, tables[d]);
            finder.listPartitions();
            // A protective MBR means the disk uses GPT, so the MBR listing is thrown away and the
            // table is read again as GPT.
            if (finder.protectiveMbr) {
                tables[d].clear();
                volumes::Partition gpt(reader, tables[d]);
                gpt.gptFormat = 1;
                gpt.listPartitions();
            }
        }
        Place whole;
        whole.disk = d;
        whole.reader = readers[d];
        whole.report.name = set.diskNames[d];
        whole.report.sizeSectors = reader.sizeBytes() / 512;
        // The whole disk is examined for md and the other RAID metadata, while partitions below
        // are examined for md only.
        detect::examineMd(reader, whole.report);
        detect::examineRaidMetadata(reader, whole.report);
        for (size_t i = 0; i < tables[d].size(); ++i) {
            const volumes::VolumeRecord& r = tables[d][i];
            Place p;
            p.disk = d;
            p.partition = static_cast<int>(i + 1);
            p.start = r.startSector;
            // Each partition reads through a window on the disk's shared reader, starting at its
            // start sector in bytes.
            p.reader = std::make_shared<disk::WindowReader>(readers[d], r.startSector * 512, volumes::recordSizeBytes(r));
            p.report.name = set.diskNames[d] + " p" + std::to_string(i + 1);
            p.report.sizeSectors = p.reader->sizeBytes() / 512;
            detect::examineMd(*p.reader, p.report);
            // A superblock at the disk's end may be the last partition's, read twice.
            auto& found = whole.report.md;
            // Superblocks found on the whole disk whose location falls inside this partition's
            // byte range are dropped, because the partition reports them as its own.
            found.erase(std::remove_if(found.begin(), found.end(),
                                       [&](const detect::MdFinding& f) {
                                           const int64_t at = MdSuperblock::location(f.superblock.version, reader.sizeBytes());
                                           return at >= r.startSector * 512 && at < r.startSector * 512 + p.reader->sizeBytes();
                                       }),
                        found.end());
            places.push_back(std::move(p));
        }
        // The trusted superblock is picked only after the partitions' copies are removed, so a
        // partition's superblock is never credited to the whole disk.
        pickTrusted(whole.report);
        // The whole disk comes after its partitions in places.
        places.push_back(std::move(whole));
    }

    // md arrays: members grouped by UUID and geometry, in the order their first member comes.
    using Key = std::tuple<std::array<uint8_t, 16>, int32_t, uint32_t, uint64_t, uint32_t>;
    std::vector<Key> keys;
    std::map<Key, std::vector<size_t>> groups;
    for (size_t i = 0; i < places.size(); ++i) {
        // Places with no sound superblock join no group.
        if (places[i].report.trustedMd < 0) continue;
        const MdSuperblock& sb = trusted(places[i]);
        // RAID-1 has no chunks, so its chunk size is set to 0 in the key, and members that differ
        // only in chunk size still group together.
        const Key key{sb.uuid, sb.level, sb.raidDisks, sb.level == 1 ? 0 : sb.chunkBytes, sb.layout};
        // keys keeps the order in which groups are first seen, so arrays come out in the order of
        // their first member; the map alone would sort them by key.
        if (!groups.count(key)) keys.push_back(key);
        groups[key].push_back(i);
    }
    std::set<std::string> used;
    std::vector<size_t> unnamed;
    for (const Key& key : keys) {
        const std::vector<size_t>& group = groups[key];
        std::vector<detect::MemberReport> reports;
        for (size_t i : group) {
            reports.push_back(places[i].report);
            // Members are marked taken even when assembly fails below, so they do not come back as
            // loose disks or partitions.
            places[i].taken = true;
        }
        std::optional<detect::DetectReport> report = detect::assembleFromMd(reports);
        if (!report) continue;
        const MdSuperblock& sb = trusted(places[group.front()]);
        FoundArray a;
        a.metadata = "md " + sb.versionText();
        a.uuid = sb.uuidText();
        // Levels 1 and -1 show no chunk size; every other level shows it in KiB, followed by the
        // number of raid disks.
        a.shape = sb.levelText() + (sb.layoutText().empty() ? "" : ", " + sb.layoutText()) +
                  (sb.level == 1 || sb.level == -1 ? "" : ", chunk " + std::to_string(sb.chunkBytes / 1024) + " KiB") + ", " +
                  std::to_string(sb.raidDisks) + " raid disks";
        a.notes = report->notes;
        // Any other key with the same UUID but a different geometry is noted on this array.
        for (const Key& other : keys)
            if (other != key && std::get<0>(other) == std::get<0>(key))
                a.notes.push_back("another array carries the same UUID with another geometry (" + levelName(std::get<1>(other)) +
                                  ", " + std::to_string(std::get<2>(other)) +
                                  " raid disks): the two are kept apart, each with its own members");
        // A name that is empty here is filled in after the loop.
        a.name = mdName(sb.name, used);
        if (!report->candidates.empty()) {
            a.parameters = report->candidates.front().parameters;
            // order lists the member slots: a negative index is a missing slot, and any other
            // value indexes group, not places.
            for (int index : a.parameters.order) {
                if (index < 0) {
                    a.roles.push_back({"", "MISSING"});
                    a.members.push_back(nullptr);
                } else {
                    const Place& p = places[group[static_cast<size_t>(index)]];
                    a.roles.push_back({p.report.name, "active"});
                    a.members.push_back(p.reader);
                }
            }
        }
        // An array counts as assembled only when detection decided; otherwise its verdict is kept
        // for the set's notes.
        a.assembled = report->decided;
        if (!a.assembled) a.verdict = report->verdict;
        if (a.name.empty()) unnamed.push_back(set.arrays.size());
        set.arrays.push_back(std::move(a));
    }
    // Unnamed arrays get names only after every array named from its metadata has claimed its
    // "mdN", so the counter never takes a number that one of those names asks for.
    for (size_t i : unnamed) set.arrays[i].name = nextFree("md", used);

    // IMSM and DDF sets of whole disks that are no md member.
    for (const bool imsm : {true, false}) {
        std::vector<std::string> memberPaths;
        std::vector<size_t> memberPlaces;
        for (size_t i = 0; i < places.size(); ++i) {
            const Place& p = places[i];
            if (p.partition != 0 || p.taken || (imsm ? !p.report.imsmTrusted() : !p.report.ddfTrusted())) continue;
            memberPaths.push_back(paths[p.disk]);
            memberPlaces.push_back(i);
        }
        if (memberPaths.empty()) continue;
        // detectArray works from the disks' paths, and the order indexes in its answer refer to
        // memberPaths, so memberPlaces maps them back to places.
        const detect::DetectReport report = detect::detectArray(memberPaths, {});
        FoundArray a;
        a.metadata = imsm ? "IMSM" : "DDF";
        a.name = nextFree(imsm ? "imsm" : "ddf", used);
        a.notes = report.notes;
        a.assembled = report.decided && !report.candidates.empty();
        a.verdict = report.verdict;
        if (a.assembled) {
            a.parameters = report.candidates.front().parameters;
            const auto& p = a.parameters;
            // The stripe in KiB is sectors / 2, so 128 sectors give "64 KiB"; RAID-1 shows no
            // stripe.
            a.shape = levelName(p.level) + (p.level == 1 ? "" : ", stripe " + std::to_string(p.stripeSectors / 2) + " KiB") +
                      ", " + std::to_string(p.order.size()) + " members";
            for (int index : p.order) {
                if (index < 0) {
                    a.roles.push_back({"", "MISSING"});
                    a.members.push_back(nullptr);
                    continue;
                }
                Place& place = places[memberPlaces[static_cast<size_t>(index)]];
                // Unlike md, only disks placed in an assembled set are marked taken, so the disks
                // of an IMSM set that does not assemble stay free for DDF and as containers.
                place.taken = true;
                a.roles.push_back({place.report.name, "active"});
                a.members.push_back(place.reader);
            }
        }
        // The array is kept even when it is not assembled, so its verdict reaches the notes.
        set.arrays.push_back(std::move(a));
    }

    // The containers: arrays that open, partitions and disks that belong to no array.
    for (size_t i = 0; i < set.arrays.size(); ++i) {
        FoundArray& a = set.arrays[i];
        if (!a.assembled) continue;
        std::string why;
        // Opening is the final test: on failure the array turns back into not assembled, with the
        // open error as its verdict. Array containers come before all others.
        std::unique_ptr<disk::FileReadSeekRaid> raid = openArray(a, nullptr, &why);
        if (raid == nullptr) {
            a.assembled = false;
            a.verdict = why;
            continue;
        }
        Container c;
        c.kind = Container::Kind::Array;
        c.path = a.name;
        c.array = static_cast<int>(i);
        c.sizeBytes = raid->sizeBytes();
        c.reader = std::move(raid);
        set.containers.push_back(std::move(c));
    }
    // One entry per container: array containers get null, partition containers their table record.
    std::vector<const volumes::VolumeRecord*> recordOf;  // per container: its partition's record
    recordOf.resize(set.containers.size(), nullptr);
    for (size_t d = 0; d < paths.size(); ++d) {
        if (readers[d] == nullptr) continue;
        // A disk whose whole is an array member adds nothing, not even its partitions.
        const bool wholeTaken = std::any_of(places.begin(), places.end(),
                                            [&](const Place& p) { return p.disk == d && p.partition == 0 && p.taken; });
        if (wholeTaken) continue;
        // A disk with no table, including one formatted whole, becomes a single container.
        if (tables[d].empty()) {
            Container c;
            c.path = set.diskNames[d];
            c.reader = readers[d];
            c.sizeBytes = readers[d]->sizeBytes();
            set.containers.push_back(std::move(c));
            recordOf.push_back(nullptr);
            continue;
        }
        for (const Place& p : places) {
            // Partitions that belong to an array are skipped, and the disk's other partitions stay
            // containers.
            if (p.disk != d || p.partition == 0 || p.taken) continue;
            Container c;
            c.path = set.diskNames[d] + "/p" + std::to_string(p.partition);
            c.reader = p.reader;
            c.sizeBytes = p.reader->sizeBytes();
            set.containers.push_back(std::move(c));
            // partition numbers start at 1, so the table record is at partition - 1.
            recordOf.push_back(&tables[d][static_cast<size_t>(p.partition - 1)]);
        }
    }

    // Logical volumes are added at the end as containers of their own; the indexes returned are
    // the physical volumes, which are not listed as volumes.
    const std::vector<size_t> layered = set.findLogicalVolumes();
    // The new logical-volume containers have no partition record.
    recordOf.resize(set.containers.size(), nullptr);
    for (size_t c = 0; c < set.containers.size(); ++c) {
        if (std::find(layered.begin(), layered.end(), c) != layered.end()) continue;
        // listVolumes appends to volumes, so back() belongs to this container only when its
        // container index matches; when a partition holds a table of its own, only its last volume
        // is adjusted.
        set.listVolumes(c);
        // A partition's own record names its file system as the table's listing did.
        if (recordOf[c] != nullptr && !set.volumes.empty() && set.volumes.back().container == c &&
            set.volumes.back().record.fileSystem == "Unknown" && recordOf[c]->fileSystem != "Unknown") {
            set.volumes.back().record.fileSystem = recordOf[c]->fileSystem;
        }
        if (recordOf[c] != nullptr && !set.volumes.empty() && set.volumes.back().container == c)
            set.volumes.back().record.tableName = recordOf[c]->tableName;
    }
    // Volumes are numbered 0, 1, 2 and so on in listing order across all containers.
    for (size_t i = 0; i < set.volumes.size(); ++i) set.volumes[i].record.volumeNumber = std::to_string(i);
    for (const FoundArray& a : set.arrays)
        if (!a.assembled) set.notes.push_back(a.name + ": " + a.verdict);
    return set;
}

std::vector<size_t> DiskSet::findLogicalVolumes() {
    std::vector<volumes::LvmSource> sources;
    // The sources carry raw pointers, while the containers keep owning the readers during the
    // scan.
    for (const Container& c : containers) sources.push_back({c.path, c.reader.get()});
    const auto scan = std::make_shared<volumes::LvmScan>(volumes::LvmScan::find(sources));
    std::vector<size_t> taken;
    for (const auto& pv : scan->physicalVolumes)
        if (!pv.groupId.empty()) taken.push_back(pv.source);
    for (const std::string& w : scan->warnings) notes.push_back(w);
    // A logical volume reads through the readers of its physical volumes: they live as long
    // as it does. Only disks and arrays are scanned, never a logical volume, so no volume
    // can lie under itself.
    std::vector<std::shared_ptr<disk::readWriteInterface>> below;
    // below takes shares of the current containers' readers, before any logical-volume container
    // is added.
    for (const Container& c : containers) below.push_back(c.reader);
    const size_t scanned = containers.size();
    for (const auto& g : scan->groups) {
        FoundVolumeGroup found;
        found.name = g.name();
        found.copyUsed = g.copyUsed;
        found.warnings = g.warnings;
        // The path names the disks of the members present, in the group's order: "md2+md3".
        std::vector<std::string> disksUnder;
        for (const auto& m : g.members) {
            // A member with no source keeps an empty path.
            found.members.push_back({m.key, m.source ? containers[*m.source].path : std::string()});
            // Each path is added once, in the group's member order, to build a path such as
            // "md2+md3".
            if (m.source && std::find(disksUnder.begin(), disksUnder.end(), containers[*m.source].path) == disksUnder.end())
                disksUnder.push_back(containers[*m.source].path);
        }
        std::string where;
        for (const std::string& d : disksUnder) where += (where.empty() ? "" : "+") + d;
        for (size_t i = 0; i < g.logicalVolumes.size(); ++i) {
            const auto& info = g.logicalVolumes[i];
            FoundVolumeGroup::LogicalVolume lv;
            lv.name = info.name;
            lv.sizeBytes = static_cast<int64_t>(info.sizeBytes);
            for (const auto& t : info.segmentTypes) lv.segmentTypes += (lv.segmentTypes.empty() ? "" : ", ") + t;
            lv.readable = info.readable;
            lv.whyNot = info.whyNotReadable;
            // Logical volumes that are not visible are dropped before their problems are noted or
            // they are opened.
            if (!info.visible) continue;
            for (const std::string& p : info.problems) notes.push_back(found.name + "/" + lv.name + ": " + p);
            std::unique_ptr<disk::readWriteInterface> reader;
            // A volume already marked unreadable is not opened, so reader stays null and the note
            // uses the whyNot it came with.
            if (info.readable) reader = scan->openLogicalVolume(g, i, &lv.whyNot);
            if (reader == nullptr) {
                lv.readable = false;
                notes.push_back(found.name + "/" + lv.name + ": not readable: " + lv.whyNot);
            } else {
                Container c;
                c.kind = Container::Kind::LogicalVolume;
                c.path = (where.empty() ? std::string("?") : where) + "/" + found.name + "/" + lv.name;
                c.sizeBytes = reader->sizeBytes();
                c.reader = std::shared_ptr<disk::readWriteInterface>(
                    reader.release(), [scan, below](disk::readWriteInterface* r) { delete r; });
                // The logical volume points at the container added next.
                lv.container = static_cast<int>(containers.size());
                containers.push_back(std::move(c));
            }
            if (!info.missingMembers.empty())
                notes.push_back(found.name + "/" + lv.name + ": extents on missing physical volumes read as damaged");
            found.logicalVolumes.push_back(std::move(lv));
        }
        volumeGroups.push_back(std::move(found));
    }
    (void)scanned;
    return taken;
}

void DiskSet::listVolumes(size_t index) {
    Container& c = containers[index];
    volumes::VolumeRecord whole = wholeVolume(*c.reader);
    // A container that reads as one file system, or as an LVM physical volume, becomes a single
    // volume under its own path.
    if (!whole.fileSystem.empty()) {
        volumes.push_back({index, whole, c.path});
        return;
    }
    std::vector<volumes::VolumeRecord> found;
    volumes::Partition finder(*c.reader, found);
    finder.listPartitions();
    // As in assemble, a protective MBR means the table is read again as GPT.
    if (finder.protectiveMbr) {
        found.clear();
        volumes::Partition gpt(*c.reader, found);
        gpt.gptFormat = 1;
        gpt.listPartitions();
    }
    if (found.empty()) {
        // Nothing the listing knows: the container is still a volume, of no file system known.
        whole.fileSystem = "Unknown";
        whole.sizeBytes = c.sizeBytes;
        whole.volumeSizeText = mib(c.sizeBytes);
        volumes.push_back({index, whole, c.path});
        return;
    }
    for (size_t i = 0; i < found.size(); ++i)
        volumes.push_back({index, found[i], c.path + "/p" + std::to_string(i + 1)});
}

bool layered(const DiskSet& set) {
    // More than one array, any volume group, or an array member read through a WindowReader (as
    // partitions are) makes the set layered.
    if (set.arrays.size() > 1 || !set.volumeGroups.empty()) return true;
    for (const FoundArray& a : set.arrays)
        for (const std::shared_ptr<const disk::readWriteInterface>& m : a.members)
            if (dynamic_cast<const disk::WindowReader*>(m.get()) != nullptr) return true;
    return false;
}

std::string summary(const DiskSet& set) {
    // The plural "s" is added to any count except 1, so 0 gives "0 arrays".
    const auto count = [](size_t n, const std::string& what) { return std::to_string(n) + " " + what + (n == 1 ? "" : "s"); };
    std::string text = "These disks hold " + count(set.arrays.size(), "array") +
                       (set.volumeGroups.empty() ? "" : " and " + count(set.volumeGroups.size(), "volume group")) + ":";
    for (const FoundArray& a : set.arrays)
        text += "\n" + a.name + ": " + a.metadata + ", " + a.shape + (a.assembled ? "" : " (not assembled: " + a.verdict + ")");
    for (const Container& c : set.containers)
        if (c.kind == Container::Kind::LogicalVolume) text += "\n" + c.path;
    for (const FoundArray& a : set.arrays)
        for (const std::string& note : a.notes) text += "\n" + a.name + ": " + note;
    for (const std::string& note : set.notes) text += "\n" + note;
    return text;
}

std::unique_ptr<disk::FileReadSeekRaid> DiskSet::openContainer(size_t index, disk::RecoveryContext* context,
                                                                 std::string* error, const Prepare& prepare) const {
    const Container& c = containers.at(index);
    // An array container is opened again from its FoundArray, so each call gets a reader of its
    // own.
    if (c.kind == Container::Kind::Array)
        return openArray(arrays.at(static_cast<size_t>(c.array)), context, error, prepare);
    // Any other container opens as a linear span of one member, which holds the container's shared
    // reader through a window.
    auto span = std::make_unique<disk::FileReadSeekRaid>(context);
    if (prepare) prepare(*span);
    span->level = disk::RaidGeometry::kLinear;
    span->memberNames = {c.path};
    std::vector<std::unique_ptr<disk::readWriteInterface>> readers;
    readers.push_back(owned(c.reader));
    if (!span->open(std::move(readers))) {
        if (error != nullptr) *error = span->lastError();
        return nullptr;
    }
    return span;
}

}  // namespace quenlow::recovery
