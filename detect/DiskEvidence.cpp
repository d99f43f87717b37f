/*
 * Scores how well a candidate assembly reads as a disk. Scorer pulls 512-byte sectors through a
 * SectorView under a fixed probe budget and finds the volumes at sector 0 or in an MBR, GPT or
 * extended-partition table. For each NTFS, exFAT, FAT, XFS, HFS+ or ext volume it checks
 * structures that must sit at computed places, adding points to an Evidence for checks that held
 * and taking points off for those that broke. Every read goes through at(), so the budget bounds
 * the work, and a sector past it counts as not at hand. scoreDisk runs one Scorer over a view;
 * tableVolumes runs one in listing mode with a small budget, only to name the volumes of a table.
 */
#include "detect/DiskEvidence.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <span>

#include "detect/SectorBytes.h"
#include "filesystems/exfat/ExFatEntrySet.h"
#include "filesystems/exfat/ExFatFat.h"
#include "filesystems/exfat/ExFatGeometry.h"
#include "filesystems/exfat/ExFatRootAnchor.h"
#include "filesystems/ext/ExtGroupDescriptor.h"
#include "filesystems/ext/ExtSuperblock.h"
#include "filesystems/hfsplus/HfsHeaderRecord.h"
#include "filesystems/hfsplus/HfsNodeDescriptor.h"
#include "filesystems/hfsplus/HfsVolumeHeader.h"
#include "filesystems/ntfs/NtfsRecord.h"
#include "filesystems/xfs/XfsSuperblock.h"
#include "platform/ByteReader.h"
#include "volumes/BootSector.h"
#include "volumes/FatBootSector.h"
#include "volumes/GptEntry.h"
#include "volumes/GptHeader.h"
#include "volumes/NtfsBootSector.h"

namespace quenlow::detect {

namespace {

using platform::ByteReader;

// Caps on the work for one disk: volumes taken from a table, extended boot records followed, MFT
// records read, FAT sectors compared and ext group descriptors read.
constexpr size_t kMaxVolumes = 16;
constexpr int kMaxBootRecords = 16;
constexpr int64_t kMaxMftRecords = 4096;
constexpr int64_t kMaxFatSectors = 4096;
constexpr uint64_t kMaxGroups = 8192;
// Folders whose own first block is checked, per volume.
constexpr int kMaxFolders = 32;
// Weight per check for folder-level structures (index blocks, '.' and '..' entries, B-tree nodes),
// three times the weight of a single record or sector check.
constexpr int64_t kFolder = 3;
constexpr int64_t kLargestSector = int64_t{1} << 48;  // sector numbers beyond are not a disk's
// Walks over a volume's structures: folders visited, index blocks and log pages looked at,
// FAT links followed, folder blocks read, inode types checked.
constexpr size_t kMaxWalkedFolders = 256;
constexpr int64_t kMaxIndexBlocks = 2048;
constexpr int64_t kMaxLogPages = 512;
constexpr int64_t kMaxUpcaseSectors = 256;
constexpr int64_t kMaxFolderClusters = 1024;
constexpr int64_t kMaxChainSteps = 16384;
constexpr int64_t kMaxFolderBlocks = 1024;
constexpr int64_t kMaxTypeChecks = 4096;
// GPT entry arrays read whole (128 entries of 128 bytes take 32 sectors), HFS+ B-tree nodes
// looked at, the bytes of an exFAT folder read.
constexpr int64_t kMaxGptArraySectors = 256;
constexpr int64_t kMaxHfsNodes = 256;
constexpr int64_t kMaxHfsNodeSectors = 64;
constexpr size_t kMaxExfatFolderBytes = 256 * 1024;
// Probes the listing of a partition table may spend.
constexpr int64_t kTableProbes = 2 * kMaxGptArraySectors + 64;
// Returned by the FAT-entry readers when the entry's sector could not be read, so a chain walk can
// tell "unknown" from a link.
constexpr uint32_t kNotAtHand = 0xFFFFFFFF;

// Points for a structure found where it belongs, and for its checks.
constexpr int64_t kBoot = 10;
// A copy at hand that differs costs half of what a matching one earns: kCopy gives 10, kBrokenCopy
// takes 5.
constexpr int64_t kCopy = 10;
constexpr int64_t kBrokenCopy = -5;

// A FAT boot sector as the scan rules classify it, with exFAT excluded here because exFAT is
// scored on its own path.
bool isFat(const uint8_t* p) {
    const auto v = volumes::BootSector::classify(p, volumes::BootSector::Rules::Scan);
    return v.family == volumes::BootSector::Family::Fat && v.record && !volumes::BootSector::isExfat(p);
}

// Checked before each cast of a parsed sector number to int64_t, so a wild 64-bit field neither
// overflows nor sends a probe far past any disk.
bool fits(uint64_t sector) { return sector < static_cast<uint64_t>(kLargestSector); }

// Checks that held and checks that broke.
struct Tally {
    int64_t good = 0, bad = 0;
    void count(bool ok) { (ok ? good : bad) += 1; }
    // 1 held, -1 broke, 0 could not be told.
    void count(int verdict) {
        // A check that could not be told (0) is dropped, so sectors not at hand neither help nor
        // hurt a candidate.
        if (verdict != 0) count(verdict > 0);
    }
};

// The first cluster of a 32-byte FAT directory entry, high word at byte 20 and low word at byte
// 26; e.g. 0x0001 and 0x0002 give cluster 0x00010002.
uint32_t fatEntryCluster(const uint8_t* d) {
    return (uint32_t{ByteReader(d, 32).le16(20)} << 16) | ByteReader(d, 32).le16(26);
}

// Holds the probe budget, the findings and the volume list for one pass. No call clears volumes_,
// and run() moves out_ away, so scoreDisk and tableVolumes each build a fresh Scorer.
class Scorer {
public:
    Scorer(const SectorView& view, bool far, int64_t probes) : view_(view), far_(far), probes_(probes) {}

    // Sector 0 decides the shape. A recognized volume there is scored as the whole disk; otherwise
    // a 0x55AA signature makes it a partition table whose volumes are scored in table order;
    // anything else yields an empty Evidence.
    Evidence run() {
        // This first look goes straight to the view and costs no probe; volumeAt then reads sector
        // 0 again through at(), which does cost one.
        const uint8_t* first = view_(0);
        if (first == nullptr) return std::move(out_);
        if (volumeAt(0)) {
            scoreVolume(0);
        } else if (first[510] == 0x55 && first[511] == 0xAA) {
            listTable(first);
            // Each volume gets its share of the probes left, so a large one early in the
            // table does not starve the others.
            for (size_t i = 0; i < volumes_.size(); ++i) {
                // E.g. with 900 probes and three volumes, the first gets 300 and 600 are held
                // back. Whatever the first leaves unspent is added back, so with 50 left over the
                // second gets (50 + 600) / 2 = 325.
                const int64_t share = probes_ / static_cast<int64_t>(volumes_.size() - i);
                const int64_t rest = probes_ - share;
                probes_ = share;
                scoreVolume(volumes_[i]);
                probes_ += rest;
            }
        }
        return std::move(out_);
    }

    // The volumes of a table that checks out (see tableVolumes).
    std::vector<int64_t> listVolumes() {
        // Listing mode makes listGpt drop a table whose CRCs fail, and makes listExtended name a
        // boot record that is not at hand.
        listing_ = true;
        const uint8_t* first = view_(0);
        // No list when sector 0 is unreadable, holds a file system itself or carries no boot
        // signature.
        if (first == nullptr || volumeAt(0) || first[510] != 0x55 || first[511] != 0xAA) return {};
        // Plain MBR and extended entries carry no CRC, so they are listed as read; only GPT
        // entries depend on their CRCs here.
        listTable(first);
        return volumes_;
    }

private:
    // A sector of the disk; null when it is not at hand or the probes are spent.
    const uint8_t* at(int64_t sector) {
        // An in-range sector takes a probe whether or not the view has it; negative or
        // out-of-range numbers return null without spending one. Once probes_ reaches 0, every
        // read comes back null, and callers treat that like a sector not at hand.
        if (sector < 0 || !fits(static_cast<uint64_t>(sector)) || probes_ <= 0) return nullptr;
        --probes_;
        return view_(sector);
    }
    // `count` consecutive sectors into `out`; false when one is not at hand.
    bool gather(int64_t sector, int64_t count, uint8_t* out) {
        // Stops at the first missing sector and leaves `out` partly written; probes already spent
        // stay spent.
        for (int64_t i = 0; i < count; ++i) {
            const uint8_t* p = at(sector + i);
            if (p == nullptr) return false;
            std::memcpy(out + i * 512, p, 512);
        }
        return true;
    }
    // The text may be empty: a broken copy costs points but adds no finding.
    void add(int64_t points, std::string text) {
        out_.score += points;
        if (!text.empty()) out_.findings.push_back(std::move(text));
    }
    // A copy or mirror at hand that matches.
    void held(int64_t points, std::string text) {
        ++out_.held;
        add(points, std::move(text));
    }
    // A copy or mirror at hand that does not match.
    void broken() {
        ++out_.broke;
        add(kBrokenCopy, "");
    }
    // `weight` points for each check that held, twice that off for each that broke.
    void add(const Tally& t, int64_t weight, const std::string& what) {
        // E.g. 10 held and 2 broke at weight 3 give 3 * (10 - 4) = 18 points; a tally with nothing
        // told adds neither points nor a finding.
        if (t.good + t.bad == 0) return;
        out_.held += t.good;
        out_.broke += t.bad;
        add(weight * (t.good - 2 * t.bad),
            std::to_string(t.good) + " " + what + (t.bad > 0 ? " (" + std::to_string(t.bad) + " not)" : ""));
    }
    void addVolume(uint64_t start) {
        // Sector 0 (the table itself) and starts already listed are refused, and at most
        // kMaxVolumes are kept.
        if (start == 0 || !fits(start) || volumes_.size() >= kMaxVolumes) return;
        if (std::find(volumes_.begin(), volumes_.end(), static_cast<int64_t>(start)) == volumes_.end())
            volumes_.push_back(static_cast<int64_t>(start));
    }

    bool volumeAt(int64_t start) {
        const uint8_t* p = at(start);
        if (p == nullptr) return false;
        // Signatures only: "NTFS" at byte 3, exFAT, FAT and "XFSB" in the first sector. ext and
        // HFS+ keep their marks in the sector at byte 1024 of the volume, which is read only when
        // these fail.
        if (std::memcmp(p + 3, "NTFS", 4) == 0 || volumes::BootSector::isExfat(p) ||
            isFat(p) || std::memcmp(p, "XFSB", 4) == 0)
            return true;
        const uint8_t* sb = at(start + 2);
        return sb != nullptr && (ByteReader(sb, 512).le16(56) == fs::ExtSuperblock::kMagic ||
                                 volumes::BootSector::hasHfsPlusSignature(sb));
    }

    void listTable(const uint8_t* mbr) {
        ByteReader r(mbr, 512);
        int entries = 0;
        // The four primary entries lie at 446 + 16 * e, with the type byte at +4 and the 32-bit
        // starting sector at +8; an entry whose type or start is 0 is skipped.
        for (size_t e = 0; e < 4; ++e) {
            const size_t o = 446 + 16 * e;
            const uint8_t type = r.u8(o + 4);
            const uint32_t start = r.le32(o + 8);
            if (type == 0 || start == 0) continue;
            ++entries;
            // 0xEE is a GPT's protective entry; 0x05, 0x0F and 0x85 are extended partitions whose
            // boot records form a chain; any other type is taken as a volume at its start.
            if (type == 0xEE)
                listGpt();
            else if (type == 0x05 || type == 0x0F || type == 0x85)
                listExtended(start);
            else
                addVolume(start);
        }
        // The table earns 2 points when at least one entry is used, whatever its volumes show.
        if (entries > 0) add(2, "a partition table at sector 0");
    }

    // The GPT: its header at sector 1 and its entry array, each kept by its CRC; with `far`
    // also the backup header and entry array where the header says they lie (the disk's
    // last sectors). A listing trusts only a table whose CRCs hold.
    void listGpt() {
        const uint8_t* h = at(volumes::GptHeader::kPrimaryLba);
        if (h == nullptr) return;
        const auto header = volumes::GptHeader::parse({h, 512});
        if (!header.signature) return;
        // A header whose CRC holds but that names another current LBA is a copy read in the wrong
        // place, so it counts as broken.
        const bool sound = header.sound() && header.currentLba == volumes::GptHeader::kPrimaryLba;
        if (sound)
            held(kBoot, "a GPT header at sector 1 (its CRC holds)");
        else
            broken();
        // Entry sizes below the standard entry size or above 4096 bytes are not walked; the
        // header's own check has already been counted.
        if (header.entrySize < volumes::GptEntry::kSize || header.entrySize > 4096) return;
        std::vector<uint8_t> array;
        const std::optional<bool> match = gptEntries(header, array);
        if (match.has_value()) {
            if (*match)
                held(kBoot, "the GPT's partition entries at sector " + std::to_string(header.entryArrayLba) +
                                " (their CRC holds)");
            else
                broken();
        }
        // Outside listing mode the entries are used even when their CRC failed or only part of the
        // array was gathered, so a scored geometry still finds its volumes.
        if (listing_ && !(sound && match.value_or(false))) return;
        // Only whole entries within both the gathered bytes and the header's array size are
        // walked.
        const size_t listed = static_cast<size_t>(std::min<uint64_t>(array.size(), header.entryArrayBytes()));
        for (size_t at = 0; at + header.entrySize <= listed; at += header.entrySize) {
            const auto e = volumes::GptEntry::parse({array.data() + at, header.entrySize});
            if (e.used && e.firstSector <= e.lastSector) addVolume(e.firstSector);
        }
        // The backup is looked for only behind a sound primary, and never when the header names
        // sector 1 or below as the backup.
        if (far_ && sound && header.backupLba > volumes::GptHeader::kPrimaryLba) backupGpt(header);
    }

    // The entry array `header` names, gathered into `array` as far as its sectors are at
    // hand (all of them when it is small enough); whether its CRC holds, or nothing when it
    // could not be gathered whole.
    std::optional<bool> gptEntries(const volumes::GptHeader& header, std::vector<uint8_t>& array) {
        const uint64_t bytes = header.entryArrayBytes();
        // Bytes round up to whole sectors: 128 entries of 128 bytes give 16384 bytes, or 32
        // sectors.
        const uint64_t sectors = (bytes + 511) / 512;
        // The array must start at sector 2 or later, past the MBR and the primary header.
        if (!fits(header.entryArrayLba) || header.entryArrayLba < 2) return std::nullopt;
        const int64_t wanted = static_cast<int64_t>(std::min<uint64_t>(sectors, kMaxGptArraySectors));
        array.resize(static_cast<size_t>(wanted) * 512);
        for (int64_t s = 0; s < wanted; ++s) {
            const uint8_t* p = at(static_cast<int64_t>(header.entryArrayLba) + s);
            if (p == nullptr) {
                array.resize(static_cast<size_t>(s) * 512);
                return std::nullopt;
            }
            std::memcpy(array.data() + s * 512, p, 512);
        }
        // An array larger than kMaxGptArraySectors is gathered only in part; that lets its entries
        // be listed but cannot prove its CRC.
        if (static_cast<uint64_t>(wanted) < sectors) return std::nullopt;
        // The CRC covers exactly the header's array bytes, not the padding up to the last sector.
        return header.entriesMatch({array.data(), static_cast<size_t>(bytes)});
    }

    // The backup header names the primary and keeps the same entries' CRC; its own entry
    // array holds them.
    void backupGpt(const volumes::GptHeader& primary) {
        if (!fits(primary.backupLba)) return;
        const uint8_t* p = at(static_cast<int64_t>(primary.backupLba));
        if (p == nullptr) return;
        const auto backup = volumes::GptHeader::parse({p, 512});
        // Five things must agree: the backup's own CRC, its place, its link back to sector 1, and
        // the same entry CRC and array size as the primary. Any mismatch counts as one broken
        // copy, and its entries are then not read.
        if (!backup.sound() || backup.currentLba != primary.backupLba ||
            backup.backupLba != volumes::GptHeader::kPrimaryLba || backup.entryArrayCrc != primary.entryArrayCrc ||
            backup.entryArrayBytes() != primary.entryArrayBytes()) {
            broken();
            return;
        }
        held(kCopy, "the backup GPT header at sector " + std::to_string(primary.backupLba));
        std::vector<uint8_t> array;
        if (const auto match = gptEntries(backup, array); match.has_value()) {
            if (*match)
                held(kCopy, "the backup GPT entries at sector " + std::to_string(backup.entryArrayLba));
            else
                broken();
        }
    }

    void listExtended(uint32_t base) {
        uint64_t ebr = base;
        // At most kMaxBootRecords records are followed, which also ends a chain that links back on
        // itself.
        for (int i = 0; i < kMaxBootRecords && fits(ebr); ++i) {
            const uint8_t* p = at(static_cast<int64_t>(ebr));
            // A listing names a boot record not at hand, so that it can be read next time.
            if (p == nullptr && listing_) addVolume(ebr);
            // A record not at hand, or one without the 0x55AA signature, ends the chain.
            if (p == nullptr || p[510] != 0x55 || p[511] != 0xAA) return;
            // A record's first entry gives a logical volume relative to that record; its second
            // entry gives the next record relative to the extended partition's start `base`.
            ByteReader r(p, 512);
            if (r.u8(446 + 4) != 0 && r.le32(446 + 8) != 0) addVolume(ebr + r.le32(446 + 8));
            const uint32_t next = r.le32(462 + 8);
            // An empty second entry ends the chain.
            if (r.u8(462 + 4) == 0 || next == 0) return;
            // E.g. base 2048 and next 10240 put the next record at 12288; a logical start of 63 in
            // that record then puts its volume at 12351.
            ebr = uint64_t{base} + next;
        }
    }

    void scoreVolume(int64_t start) {
        // The first signature that matches decides the file system. ext is the fallback and checks
        // its own magic, so a volume that matches nothing still spends probes but scores nothing.
        const uint8_t* p = at(start);
        if (p == nullptr) return;
        const std::string where = " at sector " + std::to_string(start);
        // Here the full eight-byte "NTFS    " name and the 0x55AA signature are both required,
        // which is more than volumeAt asks.
        if (std::memcmp(p + 3, "NTFS    ", 8) == 0 && p[510] == 0x55 && p[511] == 0xAA) {
            add(kBoot, "NTFS boot sector" + where);
            ntfs(start, p);
        } else if (volumes::BootSector::isExfat(p)) {
            add(kBoot, "exFAT boot sector" + where);
            exfat(start, p);
        } else if (isFat(p)) {
            add(kBoot, volumes::BootSector::classify(p, volumes::BootSector::Rules::Scan).fileSystem + " boot sector" + where);
            fat(start, p);
        } else if (std::memcmp(p, "XFSB", 4) == 0) {
            // XFS earns its boot points inside xfs(), and only after its superblock parses as
            // sound.
            xfs(start, p);
        } else if (const uint8_t* sb = at(start + 2); sb != nullptr && volumes::BootSector::hasHfsPlusSignature(sb)) {
            add(kBoot, "HFS+ volume header" + where);
            hfsplus(start, sb);
        } else {
            ext(start);
        }
    }

    // Whether the copy at `sector` holds the same bytes as `original`: points when it does,
    // a penalty when it is at hand and differs.
    void copy(int64_t sector, const uint8_t* original, const std::string& what) {
        // Copies lie far from the volume's start (near its end, or in later groups), so they are
        // checked only when far reads were asked for.
        if (!far_) return;
        const uint8_t* p = at(sector);
        if (p == nullptr) return;
        if (std::memcmp(p, original, 512) == 0)
            held(kCopy, what + " at sector " + std::to_string(sector));
        else
            broken();
    }

    void ntfs(int64_t start, const uint8_t* boot) {
        const auto b = volumes::NtfsBootSector::parse({boot, 512});
        // Converts the volume's sector size to 512-byte units: 4096-byte sectors give factor 8, so
        // 1 sector per cluster becomes spc 8; a size that is not a multiple of 512 falls back to
        // 1.
        const uint64_t factor = b.bytesPerSector >= 512 && b.bytesPerSector % 512 == 0 ? b.bytesPerSector / 512 : 1;
        const int64_t spc = static_cast<int64_t>(b.sectorsPerCluster() * factor);
        int64_t record = static_cast<int64_t>(b.recordBytes() / 512);
        // A record size outside 1 to 128 sectors falls back to 2 sectors, a 1024-byte record.
        if (record == 0 || record > 128) record = 2;
        // Cluster sizes past 65536 sectors, or MFT clusters past 2^36, point outside any disk, so
        // the volume gets only its boot points.
        if (spc == 0 || spc > 65536 || b.mftCluster > (uint64_t{1} << 36) || b.mftMirrorCluster > (uint64_t{1} << 36))
            return;
        // Index blocks: clusters per block, or 2^-n bytes when negative.
        const int8_t indexField = static_cast<int8_t>(boot[0x44]);
        // E.g. -12 gives 4096 bytes, which is 8 sectors; 1 with 8-sector clusters also gives 8
        // sectors. Fields below -16 give 0, which turns the VCN check below off.
        const int64_t indexSectors = indexField < 0 ? (indexField >= -16 ? (int64_t{1} << -indexField) / 512 : 0)
                                                    : int64_t{indexField} * spc;
        const int64_t mft = start + static_cast<int64_t>(b.mftCluster) * spc;
        std::vector<uint8_t> bytes(static_cast<size_t>(record) * 512);
        // The $MFT's own runs (record 0), else the records from its first cluster on.
        std::vector<fs::NtfsRun> mftRuns;
        // Record 0 is $MFT itself; its non-resident $DATA attribute (0x80) gives the runs that
        // hold all its records.
        if (gather(mft, record, bytes.data())) {
            const fs::NtfsRecord r(bytes.data(), bytes.size());
            fs::NtfsAttribute data;
            if (r.isFile() && r.recordNumber() == 0 && r.firstNonResident(0x80, data)) mftRuns = r.runsOf(data);
        }
        if (mftRuns.empty())
            mftRuns.push_back({static_cast<int64_t>(b.mftCluster), static_cast<uint64_t>(kMaxMftRecords * record / spc + 1), false});
        // Sparse runs, cluster 0 and numbers past 2^36 are not read. Their records still advance
        // i, so the records after them keep their numbers.
        const auto usable = [&](const fs::NtfsRun& run) {
            return !run.sparse && run.cluster > 0 && static_cast<uint64_t>(run.cluster) < (uint64_t{1} << 36) &&
                   run.length < (uint64_t{1} << 36);
        };
        Tally numbered, indexes, log, upcase;
        std::vector<std::vector<fs::NtfsRun>> folders;
        std::vector<fs::NtfsRun> logRuns, upcaseRuns;
        // i numbers records across all runs in order, as the MFT numbers them; misses counts
        // non-FILE records in a row.
        int64_t i = 0, misses = 0;
        for (const auto& run : mftRuns) {
            // The records in this run: its clusters (capped at 2^20) times spc, divided by the
            // sectors per record.
            const int64_t count = static_cast<int64_t>(std::min<uint64_t>(run.length, 1 << 20)) * spc / record;
            // Reading stops after kMaxMftRecords records in all, or after 64 non-FILE records in a
            // row, which ends the walk once it runs into data that holds no records.
            for (int64_t k = 0; k < count && i < kMaxMftRecords && misses < 64; ++k, ++i) {
                if (!usable(run) || !gather(start + run.cluster * spc + k * record, record, bytes.data())) continue;
                ByteReader r(bytes.data(), bytes.size());
                if (!r.equals(0, "FILE")) {
                    ++misses;
                    // A record that is not FILE counts against the geometry unless it is blank.
                    if (!zeroSector(bytes.data())) numbered.count(false);
                    continue;
                }
                misses = 0;
                // Records of NTFS before 3.1 keep no number (their fixups start at 0x2A);
                // records formatted but never used (the reserved ones after the system
                // files) may carry number 0: neither tells its place.
                const bool numberedFormat = r.le16(4) >= 0x30;
                // Formats that keep a record's own number store it at 0x2C. Since i counts records
                // from the first run, a record whose number differs sits where this geometry puts
                // a different record.
                const bool inPlace = !numberedFormat || r.le32(0x2C) == static_cast<uint32_t>(i);
                if (!inPlace && r.le32(0x2C) == 0 && (r.le16(0x16) & 1) == 0) continue;
                if (numberedFormat) numbered.count(inPlace);
                if (!inPlace) continue;
                const fs::NtfsRecord rec(bytes.data(), bytes.size());
                fs::NtfsAttribute a;
                if (!rec.inUse()) continue;
                // Record 2 is $LogFile and record 10 is $UpCase; their $DATA runs are kept for the
                // checks below.
                if (i == 2 && rec.firstNonResident(0x80, a)) logRuns = rec.runsOf(a);
                if (i == 10 && rec.firstNonResident(0x80, a)) upcaseRuns = rec.runsOf(a);
                // Header flag 2 marks a folder; the runs of its non-resident index allocation
                // (0xA0) are kept so its index blocks can be checked.
                if ((rec.headerFlags() & 2) != 0 && folders.size() < kMaxWalkedFolders && rec.firstNonResident(0xA0, a))
                    folders.push_back(rec.runsOf(a));
            }
        }
        add(numbered, 1, "MFT records in place (their own numbers) from sector " + std::to_string(mft));
        // Each folder's index blocks say "INDX" and their own VCN.
        int64_t blocks = 0;
        // One check per index block. With 4096-byte blocks and 8-sector clusters the step is 1
        // cluster; with 2-sector clusters it is 4.
        const int64_t step = std::max<int64_t>(1, indexSectors / spc);
        for (const auto& runs : folders) {
            int64_t vcn = 0;
            for (const auto& run : runs) {
                for (int64_t c = 0; usable(run) && c < static_cast<int64_t>(run.length) && blocks < kMaxIndexBlocks; c += step) {
                    const uint8_t* p = at(start + (run.cluster + c) * spc);
                    if (p == nullptr || zeroSector(p)) continue;
                    ++blocks;
                    ByteReader r(p, 512);
                    // Only a block's first sector is read. Its VCN at 0x10 is compared, in
                    // clusters, only when a block fills at least one cluster; smaller blocks are
                    // checked by their magic alone.
                    indexes.count(r.equals(0, "INDX") && (indexSectors < spc || r.le64(0x10) == static_cast<uint64_t>(vcn + c)));
                }
                // vcn adds up each run's clusters, so a block in a later run is checked against
                // its place in the whole allocation.
                vcn += static_cast<int64_t>(std::min<uint64_t>(run.length, 1 << 30));
            }
        }
        add(indexes, kFolder, "folder index blocks in place (their own VCNs)");
        // $LogFile: restart and record pages, or the 0xFF of a log never written.
        int64_t pages = 0;
        for (const auto& run : logRuns)
            for (int64_t s = 0; usable(run) && s < static_cast<int64_t>(run.length) * spc && pages < kMaxLogPages; s += 8, ++pages) {
                const uint8_t* p = at(start + run.cluster * spc + s);
                if (p == nullptr) continue;
                ByteReader r(p, 512);
                log.count(r.equals(0, "RSTR") || r.equals(0, "RCRD") || allBytes(p, 512, 0xFF));
            }
        add(log, 1, "$LogFile pages in place");
        // $UpCase: most characters map to themselves, so its sectors tell their own place.
        int64_t sector = 0;
        for (const auto& run : upcaseRuns)
            for (int64_t s = 0; usable(run) && s < static_cast<int64_t>(run.length) * spc && sector < kMaxUpcaseSectors; ++s, ++sector) {
                const uint8_t* p = at(start + run.cluster * spc + s);
                if (p == nullptr) continue;
                ByteReader r(p, 512);
                int same = 0;
                // Sector n holds the mappings for characters n * 256 to n * 256 + 255. A sector
                // with 32 or more identity mappings of its own range counts as in place; a sector
                // from elsewhere would match another range instead.
                for (size_t j = 0; j < 256; ++j) same += r.le16(j * 2) == static_cast<uint16_t>(sector * 256 + static_cast<int64_t>(j)) ? 1 : 0;
                upcase.count(same >= 32);
            }
        add(upcase, 1, "$UpCase sectors in place");
        if (!far_) return;
        // The mirror's first record must be a FILE record numbered 0, the copy of $MFT's own
        // record.
        const int64_t mirror = start + static_cast<int64_t>(b.mftMirrorCluster) * spc;
        if (const uint8_t* p = at(mirror); p != nullptr) {
            ByteReader r(p, 512);
            if (r.equals(0, "FILE") && r.le32(0x2C) == 0)
                held(kCopy, "the MFT mirror at sector " + std::to_string(mirror));
            else
                broken();
        }
        // The backup boot sector lies totalSectors past the volume's start, in the sector just
        // past the count its boot sector gives.
        if (fits(b.totalSectors)) copy(start + static_cast<int64_t>(b.totalSectors), boot, "the NTFS backup boot sector");
    }

    // exFAT: the boot region's checksum, the FAT's media entry, the root's up-case table by
    // its checksum, and the folder tree from the root: every entry set keeps its checksum,
    // and the chains of folders and files hold their sizes.
    void exfat(int64_t start, const uint8_t* boot) {
        ExfatLayout x;
        x.start = start;
        // A geometry that fails to decode, or a FAT that does not lie between the boot region and
        // the data, gets only the boot points.
        if (!x.g.decode({boot, 512}, 0) || x.g.fatStart <= 0 || x.g.dataStart <= x.g.fatStart) return;
        const int64_t sectorSectors = x.g.bytesPerSector / 512;
        // The checksum covers every boot-region sector except the last, which repeats the 32-bit
        // sum across all its bytes. Counts here are in 512-byte sectors, so 4096-byte exFAT
        // sectors multiply them by 8.
        const int64_t region = (fs::ExFatGeometry::kBootRegionSectors - 1) * sectorSectors;
        std::vector<uint8_t> bytes(static_cast<size_t>(region + sectorSectors) * 512);
        if (gather(start, region + sectorSectors, bytes.data())) {
            const uint32_t sum = fs::ExFatGeometry::bootRegionChecksum({bytes.data(), static_cast<size_t>(region) * 512});
            const ByteReader check(bytes.data() + region * 512, static_cast<size_t>(x.g.bytesPerSector));
            bool holds = true;
            // Every 4-byte word of the last sector must equal the sum; a single mismatch breaks
            // the check.
            for (size_t i = 0; i < check.size() && holds; i += 4) holds = check.le32(i) == sum;
            if (holds)
                held(kBoot, "the exFAT boot region's checksum at sector " + std::to_string(start + region));
            else
                broken();
        }
        // fatStart is a byte offset; the first FAT entry holds the media value 0xFFFFFFF8.
        const uint8_t* fat = at(start + x.g.fatStart / 512);
        if (fat != nullptr && ByteReader(fat, 512).le32(0) == 0xFFFFFFF8) add(2, "the exFAT FAT's media entry");
        exfatTree(x);
        // The backup boot region starts right after the main one.
        const int64_t backup = start + fs::ExFatGeometry::kBootRegionSectors * sectorSectors;
        if (const uint8_t* p = far_ ? at(backup) : nullptr; p != nullptr) {
            if (fs::ExFatGeometry::sameBootSector({boot, 512}, {p, 512}))
                held(kCopy, "the exFAT backup boot sector at sector " + std::to_string(backup));
            else
                broken();
        }
    }

    struct ExfatLayout {
        int64_t start = 0;
        fs::ExFatGeometry g;
        // Maps a byte offset within the volume to the 512-byte disk sector that holds it.
        int64_t sector(int64_t byte) const { return start + byte / 512; }
    };

    // The FAT entry of `cluster`, kNotAtHand when its sector is not.
    uint32_t exfatNext(const ExfatLayout& x, uint32_t cluster) {
        // Four bytes per cluster from the FAT's start: e.g. cluster 200 is at byte fatStart + 800,
        // which is offset 288 in its sector when fatStart falls on a 512-byte boundary.
        const int64_t byte = x.g.fatStart + int64_t{cluster} * 4;
        const uint8_t* p = at(x.sector(byte));
        return p == nullptr ? kNotAtHand : ByteReader(p, 512).le32(static_cast<size_t>(byte % 512));
    }

    // The clusters of a folder or file from `first`: one run when `contiguous`, else its FAT
    // chain. Their bytes go into `out` (when given) up to kMaxExfatFolderBytes. 1 when the
    // chain holds `length` bytes (any length when 0) and ends there, -1 when it does not,
    // 0 when it cannot be told.
    int exfatClusters(const ExfatLayout& x, uint32_t first, bool contiguous, uint64_t length, std::vector<uint8_t>* out,
                      int64_t& steps) {
        const uint64_t clusterBytes = static_cast<uint64_t>(x.g.clusterBytes);
        // Whole clusters needed: 10000 bytes in 4096-byte clusters need 3.
        const uint64_t need = length / clusterBytes + (length % clusterBytes != 0 ? 1 : 0);
        const int64_t clusterSectors = x.g.clusterBytes / 512;
        uint32_t cluster = first;
        for (uint64_t k = 1;; ++k) {
            // A cluster out of range breaks the chain; a spent step budget with a valid cluster
            // leaves it untold.
            if (!x.g.validCluster(cluster) || ++steps > kMaxChainSteps) return x.g.validCluster(cluster) ? 0 : -1;
            if (out != nullptr && out->size() < kMaxExfatFolderBytes) {
                // Only whole 512-byte sectors are copied, and nothing more once out holds
                // kMaxExfatFolderBytes; a sector not at hand leaves the verdict untold.
                const int64_t sectors = std::min<int64_t>(clusterSectors, static_cast<int64_t>(kMaxExfatFolderBytes - out->size()) / 512);
                const size_t at = out->size();
                out->resize(at + static_cast<size_t>(sectors) * 512);
                if (!gather(x.sector(x.g.clusterOffset(cluster)), sectors, out->data() + at)) {
                    out->resize(at);
                    return 0;
                }
            }
            // A contiguous run never consults the FAT: it holds once need clusters have been
            // walked, and only an invalid cluster or a failed copy changes that. With length 0 it
            // holds after the first cluster.
            if (contiguous) {
                if (k >= need) return 1;
                ++cluster;
                continue;
            }
            const uint32_t next = exfatNext(x, cluster);
            if (next == kNotAtHand) return 0;
            // A chain that ends early breaks: e.g. with need 3, the end marker at step 2 gives -1.
            // A chain that goes on past need breaks on the next line.
            if (next == fs::kEndOfChain) return length == 0 || k == need ? 1 : -1;
            if (length != 0 && k >= need) return -1;
            cluster = next;
        }
    }

    void exfatTree(const ExfatLayout& x) {
        struct Folder {
            uint32_t cluster;
            bool contiguous;
            uint64_t length;  // 0: the root, as long as its chain
        };
        std::vector<Folder> queue{{x.g.rootCluster, false, 0}};
        std::set<uint32_t> seen{x.g.rootCluster};
        Tally sets, chains;
        int64_t steps = 0;
        for (size_t q = 0; q < queue.size(); ++q) {
            std::vector<uint8_t> bytes;
            const int verdict = exfatClusters(x, queue[q].cluster, queue[q].contiguous, queue[q].length, &bytes, steps);
            // Only FAT-chained folders with a size are real checks: the root has no recorded
            // length, and a contiguous folder never consults the FAT.
            if (queue[q].length != 0 && !queue[q].contiguous) chains.count(verdict);
            // The first folder is the root, whose leading entries name the up-case table.
            if (q == 0) exfatUpcase(x, bytes);
            for (size_t at = 0; at + fs::exfat::kEntryBytes <= bytes.size();) {
                const uint8_t type = bytes[at];
                if (type == 0) break;  // the end of the folder
                if (type != 0x85) {
                    at += fs::exfat::kEntryBytes;
                    continue;
                }
                // A file entry (0x85) heads a set made of itself plus its secondary count of
                // entries; a set that runs past the bytes read ends this folder's walk.
                const size_t count = 1 + size_t{bytes[at + fs::exfat::kSecondaryCount]};
                if (at + count * fs::exfat::kEntryBytes > bytes.size()) break;
                const std::span<const uint8_t> set(bytes.data() + at, count * fs::exfat::kEntryBytes);
                // At least three entries are needed: the file entry, its stream extension and one
                // name entry.
                const bool sound = count >= 3 && fs::exfat::entrySetChecksum(set) == ByteReader(set).le16(fs::exfat::kSetChecksum);
                sets.count(sound);
                at += set.size();
                fs::ExFatDirRecord r;
                // Only sound sets that have a stream entry and data are followed further.
                if (!sound || !fs::exfat::readSet(set, 0, r) || r.streamType == 0 || r.dataLength == 0) continue;
                if (r.isFolder()) {
                    // Each folder is queued once, by its first cluster, so a loop in the tree is
                    // walked only once; the step budget is shared by the whole tree.
                    if (queue.size() < kMaxWalkedFolders && x.g.validCluster(r.firstCluster) && seen.insert(r.firstCluster).second)
                        queue.push_back({r.firstCluster, r.contiguous(), r.dataLength});
                } else if (!r.contiguous() && steps < kMaxChainSteps) {
                    chains.count(exfatClusters(x, r.firstCluster, false, r.dataLength, nullptr, steps));
                }
            }
        }
        add(sets, 2, "exFAT entry sets whose checksums hold");
        add(chains, 1, "exFAT chains that hold their sizes");
    }

    // The up-case table the root's first entries name, by its checksum.
    void exfatUpcase(const ExfatLayout& x, const std::vector<uint8_t>& root) {
        if (root.size() < 512) return;
        const auto anchor = fs::ExFatRootAnchor::decode({root.data(), 512});
        if (!anchor || !x.g.validCluster(anchor->upcaseCluster)) return;
        // The table is read as one run from its first cluster, rounded up to whole sectors; the
        // checksum covers only upcaseBytes.
        std::vector<uint8_t> table(static_cast<size_t>(anchor->upcaseBytes + 511) / 512 * 512);
        const int64_t first = x.sector(x.g.clusterOffset(anchor->upcaseCluster));
        if (!gather(first, static_cast<int64_t>(table.size() / 512), table.data())) return;
        if (fs::exFatTableChecksum({table.data(), static_cast<size_t>(anchor->upcaseBytes)}) == anchor->upcaseChecksum)
            held(kCopy, "the exFAT up-case table at sector " + std::to_string(first) + " (its checksum holds)");
        else
            broken();
    }

    // HFS+: the catalog's and the extents file's B-trees from their header nodes, and the
    // alternate volume header 1024 bytes before the volume's end.
    void hfsplus(int64_t start, const uint8_t* sector) {
        const auto h = fs::HfsVolumeHeader::parse({sector, fs::HfsVolumeHeader::kSize});
        // A block size that is not valid, or a volume of no blocks, ends the checks after the boot
        // points.
        if (!h.blockSizeValid() || h.totalBlocks == 0) return;
        // 512-byte sectors per allocation block, e.g. 8 for 4096-byte blocks.
        const int64_t spb = h.blockSize / 512;
        hfsTree(start, spb, h.catalogFile, "catalog");
        hfsTree(start, spb, h.extentsFile, "extents");
        if (!far_) return;
        const int64_t alternate = start + int64_t{h.totalBlocks} * spb - fs::HfsVolumeHeader::kVolumeOffset / 512;
        if (const uint8_t* p = at(alternate); p != nullptr) {
            const auto a = fs::HfsVolumeHeader::parse({p, fs::HfsVolumeHeader::kSize});
            // The alternate must repeat the signature, block size, block count and catalog
            // extents; otherwise it counts as broken.
            if (a.signature == h.signature && a.blockSize == h.blockSize && a.totalBlocks == h.totalBlocks &&
                a.catalogFile.extents == h.catalogFile.extents)
                held(kCopy, "the HFS+ alternate volume header at sector " + std::to_string(alternate));
            else
                broken();
        }
    }

    // The sector holding byte `byte` of a fork, from its first eight extents; -1 past them.
    static int64_t forkSector(const fs::HfsForkData& fork, int64_t start, int64_t spb, uint64_t byte) {
        // E.g. with spb 8 and extents {100, 2 blocks} then {500, 3 blocks}, byte 10000 is past the
        // first 8192 bytes and 1808 bytes into the second extent, so it lies at start + 4000 + 3.
        const uint64_t blockBytes = static_cast<uint64_t>(spb) * 512;
        for (const auto& e : fork.extents) {
            const uint64_t bytes = uint64_t{e.blockCount} * blockBytes;
            if (byte < bytes) return start + static_cast<int64_t>(uint64_t{e.startBlock} * static_cast<uint64_t>(spb) + byte / 512);
            byte -= bytes;
        }
        return -1;
    }

    // Node `n` of a B-tree file into `node` (its size); false when not all of it is at hand.
    bool hfsNode(const fs::HfsForkData& fork, int64_t start, int64_t spb, uint32_t n, std::vector<uint8_t>& node) {
        for (size_t k = 0; k < node.size(); k += 512) {
            // Node n starts at byte n * nodeSize of the fork, and each of its sectors is mapped
            // separately, so a node split across two extents still reads whole.
            const int64_t s = forkSector(fork, start, spb, uint64_t{n} * node.size() + k);
            const uint8_t* p = s < 0 ? nullptr : at(s);
            if (p == nullptr) return false;
            std::memcpy(node.data() + k, p, 512);
        }
        return true;
    }

    // A B-tree's header node, then its root and the nodes along its leaf chain: each node's
    // descriptor (its first bytes) and its record offsets (its last bytes) in place, the
    // leaves linked both ways.
    void hfsTree(int64_t start, int64_t spb, const fs::HfsForkData& fork, const std::string& name) {
        if (fork.logicalSize == 0 || fork.extents[0].blockCount == 0) return;
        std::vector<uint8_t> node(512);
        // Only the first 512 bytes of node 0 are read at first; they are enough for its descriptor
        // and header record, before the node size is known.
        if (!hfsNode(fork, start, spb, 0, node)) return;
        const auto header = fs::HfsHeaderRecord::parse(node);
        const auto descriptor = fs::HfsNodeDescriptor::parse(node);
        if (descriptor.kind != fs::HfsNodeDescriptor::kHeader || !header.nodeSizeValid() ||
            header.nodeSize / 512 > kMaxHfsNodeSectors || header.totalNodes == 0 ||
            uint64_t{header.totalNodes} * header.nodeSize > fork.logicalSize) {
            broken();
            return;
        }
        held(kBoot, "the HFS+ " + name + " B-tree's header node at sector " + std::to_string(forkSector(fork, start, spb, 0)));
        node.resize(header.nodeSize);
        Tally nodes;
        // 1 when node n is at hand and shows the expected kind, height (any when negative),
        // backward link, a nonzero record count whose offsets parse, and a first record right
        // after the descriptor; -1 when it is at hand and does not; 0 when not all of it is at
        // hand.
        const auto inPlace = [&](uint32_t n, int8_t kind, int height, uint32_t back, fs::HfsNodeDescriptor& d) {
            if (!hfsNode(fork, start, spb, n, node)) return 0;
            d = fs::HfsNodeDescriptor::parse(node);
            const auto offsets = d.recordOffsets(node);
            const bool sound = d.kind == kind && (height < 0 || d.height == height) && d.backwardLink == back &&
                               d.recordCount > 0 && offsets.size() == d.recordCount &&
                               offsets.front() == fs::HfsNodeDescriptor::kSize;
            return sound ? 1 : -1;
        };
        fs::HfsNodeDescriptor d;
        // The header node is read again, now whole, and checked like the others with height 0.
        nodes.count(inPlace(0, fs::HfsNodeDescriptor::kHeader, 0, 0, d));
        if (header.treeDepth > 1 && header.rootNode < header.totalNodes)
            nodes.count(inPlace(header.rootNode, fs::HfsNodeDescriptor::kIndex, header.treeDepth, 0, d));
        std::set<uint32_t> seen;
        uint32_t back = 0;
        // Leaves are followed by forward links from firstLeaf, and each must link back to the one
        // before it (0 for the first). Node 0, a node past totalNodes, or a node already seen ends
        // the walk.
        for (uint32_t n = header.firstLeaf; n != 0 && n < header.totalNodes && static_cast<int64_t>(seen.size()) < kMaxHfsNodes &&
                                            seen.insert(n).second;) {
            const int verdict = inPlace(n, fs::HfsNodeDescriptor::kLeaf, 1, back, d);
            nodes.count(verdict);
            // A leaf that fails or is not at hand stops the chain, since its forward link cannot
            // be relied on.
            if (verdict <= 0) break;
            back = n;
            n = d.forwardLink;
        }
        add(nodes, kFolder, "HFS+ " + name + " nodes in place (their descriptors, record offsets and links)");
    }

    void fat(int64_t start, const uint8_t* boot) {
        const auto b = volumes::FatBootSector::parse({boot, 512});
        // Sector sizes below 512 give factor 0 and end the checks; the boot points have already
        // been given.
        const int64_t factor = b.bytesPerSector / 512;
        if (factor <= 0) return;
        const int64_t fatSectors = static_cast<int64_t>(b.sectorsPerFat()) * factor;
        const int64_t fat1 = start + int64_t{b.reservedSectors} * factor;
        int64_t same = 0, differ = 0;
        if (b.fatCount >= 2) {
            // Sector j of the first copy is compared with sector j of the second, one FAT length
            // further on; sectors that are zero in both are free space and not counted.
            for (int64_t j = 0; j < std::min(fatSectors, kMaxFatSectors); ++j) {
                const uint8_t* a = at(fat1 + j);
                const uint8_t* c = at(fat1 + fatSectors + j);
                if (a == nullptr || c == nullptr) break;
                if (zeroSector(a) && zeroSector(c)) continue;
                (std::memcmp(a, c, 512) == 0 ? same : differ) += 1;
            }
            // Copies may legitimately differ (one damaged, one not yet written back), so a
            // sector that differs costs no more than one that agrees earns: it counts when a
            // geometry puts other data (a parity unit, another member's unit) into a copy.
            out_.held += same;
            out_.broke += differ;
            // E.g. 300 equal sectors and 20 differing ones give 280 points, one per sector, not
            // the double penalty of a tally.
            add(same - differ, std::to_string(same) + " FAT sectors equal in both copies" +
                                   (differ > 0 ? " (" + std::to_string(differ) + " differ)" : ""));
        }
        // Link checks use 4-byte entries on FAT32 (sectorsPerFat16 of 0) and 2-byte entries
        // otherwise.
        chains(fat1, fatSectors, b.sectorsPerFat16 == 0 ? 4 : 2);
        FatLayout f;
        f.fat1 = fat1;
        f.spc = int64_t{b.sectorsPerCluster} * factor;
        f.rootStart = fat1 + int64_t{b.fatCount} * fatSectors;
        // FAT32 keeps its root in a cluster chain and has no fixed root area. FAT12/16 round the
        // root's 32-byte entries up to sectors: e.g. 512 entries take 32 sectors.
        f.rootSectors = b.sectorsPerFat16 == 0 ? 0 : (int64_t{b.rootEntries} * 32 + 511) / 512 * factor;
        f.dataStart = f.rootStart + f.rootSectors;
        const int64_t total = static_cast<int64_t>(b.totalSectors()) * factor;
        if (f.spc > 0 && total > f.dataStart - start) {
            const int64_t clusters = (total - (f.dataStart - start)) / f.spc;
            // Fewer than 4085 clusters means FAT12, whose 12-bit links are not followed (width 0);
            // its folder tree is then walked without chain checks.
            f.width = b.sectorsPerFat16 == 0 ? 4 : (clusters >= 4085 ? 2 : 0);
            // The cap keeps the count below the FAT32 marker values, so inside() never takes a
            // marker for a cluster.
            f.clusters = static_cast<uint32_t>(std::min<int64_t>(clusters, 0x0FFFFFF0));
            f.clusterBytes = f.spc * 512;
            fatTree(f, b.sectorsPerFat16 == 0 ? b.rootCluster : 0);
        }
        // Checked at sector 6 of the volume, the usual place of the FAT32 backup boot sector.
        if (b.sectorsPerFat16 == 0) copy(start + 6, boot, "the FAT32 backup boot sector");
    }

    // Files lie mostly in runs of clusters, so most links of a FAT sector point to the next
    // entry: entry e holds e + 1. A FAT sector from elsewhere in the FAT agrees on a run
    // that starts at another entry.
    void chains(int64_t fat1, int64_t fatSectors, size_t width) {
        // Entries per sector: 128 on FAT32, 256 on FAT16.
        const int64_t perSector = static_cast<int64_t>(512 / width);
        int64_t good = 0, bad = 0;
        for (int64_t j = 0; j < std::min(fatSectors, kMaxFatSectors); ++j) {
            const uint8_t* p = at(fat1 + j);
            if (p == nullptr) break;
            if (zeroSector(p)) continue;  // free clusters: no links
            int64_t here = 0, elsewhere = 0, lastBase = -1;
            for (int64_t k = 0; k < perSector; ++k) {
                const uint8_t* x = p + k * static_cast<int64_t>(width);
                const uint32_t low = uint32_t{x[0]} | uint32_t{x[1]} << 8;
                const uint32_t v = width == 4 ? (low | uint32_t{x[2]} << 16 | uint32_t{x[3]} << 24) & 0x0FFFFFFF : low;
                // Free entries and end, bad or reserved markers carry no link to test.
                if (v == 0 || v >= (width == 4 ? 0x0FFFFFF7u : 0xFFF7u)) continue;
                // E.g. on FAT32, sector j = 3 covers entries 384 to 511. Entry k = 5 (cluster 389)
                // holding 390 gives base 390 - 1 - 5 = 384 = 3 * 128, a link running on from here.
                // A sector that belongs 4 sectors later in the FAT would give base 896 instead.
                const int64_t base = int64_t{v} - 1 - k;  // where this run would start
                if (base == j * perSector) {
                    ++here;
                } else if (base == lastBase) {
                    ++elsewhere;
                }
                lastBase = base;
            }
            // Eight or more links from its own entries make a sector good; eight from elsewhere
            // with none from here make it bad; mixed or sparse sectors count neither way.
            if (here >= 8) ++good;
            else if (elsewhere >= 8 && here == 0) ++bad;
        }
        if (good + bad > 0)
            add(good - 2 * bad, std::to_string(good) + " FAT sectors whose links run on from their own entries");
    }

    struct FatLayout {
        int64_t fat1 = 0, spc = 0, rootStart = 0, rootSectors = 0, dataStart = 0, clusterBytes = 0;
        size_t width = 0;  // bytes per FAT entry; 0: FAT12, whose links are not followed
        uint32_t clusters = 0;
        // End-of-chain markers: 0xFFF8 and above on FAT16, 0x0FFFFFF8 and above on FAT32.
        bool end(uint32_t v) const { return v >= (width == 4 ? 0x0FFFFFF8u : 0xFFF8u); }
        // Clusters run from 2 to clusters + 1; because of the unsigned wrap, 0 and 1 fail too.
        bool inside(uint32_t v) const { return v >= 2 && v - 2 < clusters; }
    };

    // The FAT's entry for `cluster`, kNotAtHand when its sector is not.
    uint32_t fatEntry(const FatLayout& f, uint32_t cluster) {
        const uint64_t byte = uint64_t{cluster} * f.width;
        const uint8_t* p = at(f.fat1 + static_cast<int64_t>(byte / 512));
        if (p == nullptr) return kNotAtHand;
        ByteReader r(p, 512);
        // FAT32 entries keep only their low 28 bits.
        return f.width == 4 ? r.le32(byte % 512) & 0x0FFFFFFF : r.le16(byte % 512);
    }

    // Whether the chain from `cluster` holds `size` bytes and ends there.
    int chainHolds(const FatLayout& f, uint32_t cluster, uint64_t size, int64_t& steps) {
        // need rounds up: 5000 bytes in 4096-byte clusters need 2, so the end marker must be the
        // second entry read.
        const uint64_t need = (size + static_cast<uint64_t>(f.clusterBytes) - 1) / static_cast<uint64_t>(f.clusterBytes);
        for (uint64_t k = 1;; ++k) {
            if (++steps > kMaxChainSteps) return 0;
            const uint32_t v = fatEntry(f, cluster);
            if (v == kNotAtHand) return 0;
            if (f.end(v)) return k == need ? 1 : -1;
            // A link out of range, or one that goes on past need clusters, breaks the chain.
            if (!f.inside(v) || k >= need) return -1;
            cluster = v;
        }
    }

    // The folder tree from the root, in the clusters the FAT chains give: every sector of a
    // folder parses as entries, each sub-folder's "." and ".." name its own and its parent's
    // cluster, each file's chain holds its size.
    void fatTree(const FatLayout& f, uint32_t rootCluster) {
        struct Folder {
            uint32_t cluster, parent;
        };
        // The root is cluster 0 on FAT12/16, standing for the fixed root area, and its own cluster
        // on FAT32.
        std::vector<Folder> queue{{rootCluster, 0}};
        std::set<uint32_t> seen{rootCluster};
        Tally sectors, selves, chains;
        int64_t steps = 0;
        for (size_t q = 0; q < queue.size(); ++q) {
            const Folder folder = queue[q];
            uint32_t cluster = folder.cluster;
            bool ended = false;
            for (int64_t n = 0; n < kMaxFolderClusters && !ended; ++n) {
                // A cluster outside the data area, reached from an entry or a link, counts as a
                // broken chain.
                if (cluster != 0 && !f.inside(cluster)) {
                    chains.count(false);
                    break;
                }
                // Data cluster c starts (c - 2) * spc sectors into the data area.
                const int64_t first = cluster == 0 ? f.rootStart : f.dataStart + (int64_t{cluster} - 2) * f.spc;
                const int64_t count = cluster == 0 ? f.rootSectors : f.spc;
                for (int64_t s = 0; s < count && !ended; ++s) {
                    const uint8_t* p = at(first + s);
                    if (p == nullptr) {
                        ended = true;
                        break;
                    }
                    bool sound = true;
                    int entries = 0;
                    for (size_t e = 0; e < 512; e += 32) {
                        const uint8_t* d = p + e;
                        // A first byte of 0 marks the end of the folder; nothing after it is read.
                        if (d[0] == 0) {
                            ended = true;
                            break;
                        }
                        ++entries;
                        if (!entrySound(d)) {
                            sound = false;
                            continue;
                        }
                        const uint32_t c = fatEntryCluster(d);
                        // The first two entries of a sub-folder's first sector are '.' and '..'.
                        // '.' must name the folder's own cluster and '..' its parent's, and a
                        // parent that is the root may be named as 0.
                        if (q > 0 && n == 0 && s == 0 && e < 64) {
                            const bool parentIsRoot = folder.parent == rootCluster;
                            const uint32_t want = e == 0 ? folder.cluster : folder.parent;
                            selves.count(d[0] == '.' && (d[11] & 0x10) != 0 &&
                                         (c == want || (e > 0 && parentIsRoot && c == 0)));
                            continue;
                        }
                        // Long-name pieces, deleted entries, dot entries, volume labels and
                        // entries without a cluster have nothing further to check.
                        if (d[11] == 0x0F || d[0] == 0xE5 || d[0] == '.' || (d[11] & 0x08) != 0 || c < 2) continue;
                        if ((d[11] & 0x10) != 0) {
                            // Each sub-folder is queued once, by its cluster, with this folder as
                            // its parent.
                            if (queue.size() < kMaxWalkedFolders && seen.insert(c).second) queue.push_back({c, folder.cluster});
                        } else if (const uint32_t size = ByteReader(d, 32).le32(28); size > 0 && f.width != 0) {
                            chains.count(chainHolds(f, c, size, steps));
                        }
                    }
                    if (entries > 0) sectors.count(sound);
                }
                // The fixed root area has no FAT chain and FAT12 links are not read, so in those
                // cases a folder ends after this cluster.
                if (cluster == 0 || f.width == 0) break;
                const uint32_t next = fatEntry(f, cluster);
                if (next == kNotAtHand || f.end(next)) break;
                cluster = next;
            }
        }
        add(sectors, 1, "folder sectors whose entries parse");
        add(selves, kFolder, "'.' and '..' entries that name their folder's and its parent's cluster");
        add(chains, 1, "files whose FAT chains hold their sizes");
    }

    static bool entrySound(const uint8_t* d) {
        // Long-name entries need a sequence number of 1 to 20 in the low five bits and a zero
        // first-cluster field.
        if (d[11] == 0x0F) return ((d[0] & 0x1F) >= 1 && (d[0] & 0x1F) <= 20) && d[26] == 0 && d[27] == 0;
        // Attribute bits 6 and 7 are not used on FAT, so an entry with either set does not parse.
        if ((d[11] & 0xC0) != 0) return false;
        for (size_t i = 0; i < 11; ++i) {
            const uint8_t c = d[i];
            // The first name byte may mark a deleted entry (0xE5), an escaped 0xE5 (0x05) or a dot
            // entry.
            if (i == 0 && (c == 0xE5 || c == 0x05 || c == '.')) continue;
            // Control bytes fail first, which also keeps a 0 byte away from strchr, where it would
            // match the string's terminator.
            if (c < 0x20 || std::strchr("\"*+,/:;<=>?[\\]|", c) != nullptr || (c == '.' && i > 0 && d[0] != '.'))
                return false;
        }
        return true;
    }

    // XFS: group 0's free-space and inode headers in the sectors after its superblock, the
    // inode chunk that holds the root folder (an inode starts every sector of it: it checks
    // each stripe unit it crosses) and, with `far`, the superblock copies that start the
    // next groups, a group's length apart.
    void xfs(int64_t start, const uint8_t* p) {
        const fs::XfsSuperblock sb = fs::XfsSuperblock::parse({p, 512});
        if (!sb.sound()) return;
        add(kBoot, "XFS superblock at sector " + std::to_string(start));
        // 512-byte sectors per filesystem sector.
        const int64_t sps = sb.sectorSize / 512;
        Tally headers;
        for (const auto& [k, magic] : {std::pair<int64_t, const char*>{1, "XAGF"}, {2, "XAGI"}})
            if (const uint8_t* h = at(start + k * sps))
                headers.count(std::memcmp(h, magic, 4) == 0 && ByteReader(h, 512).be32(8) == 0);
        add(headers, kCopy, "XFS group 0 headers after the superblock");
        const unsigned perBlock = sb.inodesPerBlockLog;
        // The bits below agBlockLog + inodesPerBlockLog number the inode within its group; the
        // bits above them name its group.
        const uint64_t groupInode = sb.rootInode & ((uint64_t{1} << (sb.agBlockLog + perBlock)) - 1);
        const uint64_t chunkByte = (sb.rootInode >> (sb.agBlockLog + perBlock)) * sb.agBlocks * sb.blockSize +
                                   (groupInode & ~uint64_t{63}) * sb.inodeSize;
        Tally chunk;
        for (uint64_t byte = 0; byte < 64u * sb.inodeSize; byte += 512) {
            const uint64_t sector = (chunkByte + byte) / 512;
            if (!fits(static_cast<uint64_t>(start) + sector)) break;
            const uint8_t* i = at(start + static_cast<int64_t>(sector));
            if (i == nullptr) break;
            // Each sector checked needs the inode magic "IN" and a version of 1 to 3 at byte 4.
            chunk.count(i[0] == 'I' && i[1] == 'N' && i[4] >= 1 && i[4] <= 3);
        }
        add(chunk, 1, "XFS inode sectors of the root folder's chunk");
        if (!far_) return;
        const uint64_t groupSectors = uint64_t{sb.agBlocks} * sb.blockSize / 512;
        // At most groups 1 to 8, and only groups below agCount; each copy must carry the magic and
        // the same group length at byte 84.
        for (uint64_t g = 1; g < std::min<uint64_t>(sb.agCount, 9); ++g) {
            if (!fits(static_cast<uint64_t>(start) + g * groupSectors)) break;
            const uint8_t* c = at(start + static_cast<int64_t>(g * groupSectors));
            if (c == nullptr) continue;
            if (std::memcmp(c, "XFSB", 4) == 0 && ByteReader(c, 512).be32(84) == sb.agBlocks)
                held(kCopy, "the XFS superblock copy of group " + std::to_string(g));
            else
                broken();
        }
    }

    void ext(int64_t start) {
        const uint8_t* a = at(start + 2);
        const uint8_t* c = at(start + 3);
        if (a == nullptr || c == nullptr) return;
        uint8_t bytes[1024];
        std::memcpy(bytes, a, 512);
        std::memcpy(bytes + 512, c, 512);
        const auto sb = fs::ExtSuperblock::parse({bytes, sizeof bytes});
        // The superblock fills sectors 2 and 3; a wrong magic or implausible fields mean there is
        // no ext volume here, and no points are given.
        if (sb.magic != fs::ExtSuperblock::kMagic || !sb.plausible()) return;
        add(kBoot, "ext superblock at sector " + std::to_string(start + 2));
        const int64_t spb = sb.blockSize() / 512;
        const uint64_t groups = std::min(sb.groupCount(), kMaxGroups);
        // The descriptor table starts in the block after the superblock's: block 2 with 1024-byte
        // blocks (firstDataBlock 1), block 1 otherwise. E.g. 4096-byte blocks put it at start + 8.
        const int64_t gdt = start + (int64_t{sb.firstDataBlock} + 1) * spb;
        const size_t desc = sb.descSize;
        if (desc == 0 || desc > 512) return;
        int64_t good = 0, bad = 0;
        uint64_t previous = 0, firstTable = 0;
        for (uint64_t g = 0; g < groups; ++g) {
            const uint64_t byte = g * desc;
            const uint8_t* p = at(gdt + static_cast<int64_t>(byte / 512));
            if (p == nullptr) break;
            const auto d = fs::ExtGroupDescriptor::parse({p + byte % 512, desc}, sb.wide());
            // Inode tables must lie inside the volume and must not go backwards from one group to
            // the next.
            const bool sound = d.inodeTable > 0 && d.inodeTable < sb.blocksCount && d.inodeTable >= previous;
            (sound ? good : bad) += 1;
            if (g == 0) firstTable = d.inodeTable;
            previous = d.inodeTable;
        }
        add(good - 2 * bad, std::to_string(good) + " group descriptors in order at sector " + std::to_string(gdt));
        // Group 0's inode table gets its own check, provided its sector number fits.
        if (firstTable > 0 && fits(firstTable * static_cast<uint64_t>(spb)))
            inodes(start + static_cast<int64_t>(firstTable) * spb, sb, start);
        ExtLayout x{start, spb, gdt, desc, sb, {}};
        // The tree walk needs a group size to divide by and an inode size of 128 to 512 bytes.
        if (sb.inodesPerGroup > 0 && sb.inodeSize >= 128 && sb.inodeSize <= 512 && fits(sb.blocksCount * static_cast<uint64_t>(spb)))
            extTree(x);
        if (!far_) return;
        // With sparse_super (read-only feature bit 0x1), copies lie in group 1 and in the powers
        // of 3, 5 and 7 listed; without it, groups 1 to 9 are sampled.
        const bool sparse = (sb.featureRoCompat & 0x1) != 0;
        static constexpr uint64_t kSparse[] = {1, 3, 5, 7, 9, 25, 27, 49, 81, 125};
        for (size_t i = 0; i < (sparse ? std::size(kSparse) : 9); ++i) {
            const uint64_t g = sparse ? kSparse[i] : i + 1;
            if (g >= groups) break;
            // Each copy starts its group's first block; it must show the magic and its own group
            // number at 0x5A.
            const uint64_t block = g * sb.blocksPerGroup + sb.firstDataBlock;
            if (!fits(block * static_cast<uint64_t>(spb))) break;
            const uint8_t* p = at(start + static_cast<int64_t>(block) * spb);
            if (p == nullptr) continue;
            ByteReader r(p, 512);
            if (r.le16(56) == fs::ExtSuperblock::kMagic && r.le16(0x5A) == g)
                held(kCopy, "the ext superblock copy of group " + std::to_string(g));
            else
                broken();
        }
    }

    struct ExtLayout {
        int64_t start, spb, gdt;
        size_t desc;
        fs::ExtSuperblock sb;
        std::map<uint64_t, uint64_t> tables;  // group -> first block of its inode table
    };

    // Inode `n` from its group's table into `out` (inodeSize bytes); false when not at hand.
    bool extInode(ExtLayout& x, uint32_t n, uint8_t* out) {
        // Inode numbers start at 1, so group and index come from n - 1: e.g. with 8192 inodes per
        // group, inode 8193 is index 0 of group 1.
        if (n == 0 || n > x.sb.inodesCount) return false;
        const uint64_t group = (n - 1) / x.sb.inodesPerGroup, index = (n - 1) % x.sb.inodesPerGroup;
        // Each group's inode-table block is read from its descriptor once and cached in tables,
        // even when it is 0 or out of range.
        auto it = x.tables.find(group);
        if (it == x.tables.end()) {
            const uint64_t byte = group * x.desc;
            const uint8_t* p = at(x.gdt + static_cast<int64_t>(byte / 512));
            // A descriptor that straddles a sector boundary is not read, and neither is an inode
            // that does.
            if (p == nullptr || byte % 512 + x.desc > 512) return false;
            it = x.tables.emplace(group, fs::ExtGroupDescriptor::parse({p + byte % 512, x.desc}, x.sb.wide()).inodeTable).first;
        }
        if (it->second == 0 || it->second >= x.sb.blocksCount) return false;
        const uint64_t byte = it->second * static_cast<uint64_t>(x.spb) * 512 + index * x.sb.inodeSize;
        const uint8_t* p = at(x.start + static_cast<int64_t>(byte / 512));
        if (p == nullptr || byte % 512 + x.sb.inodeSize > 512) return false;
        std::memcpy(out, p + byte % 512, x.sb.inodeSize);
        return true;
    }

    // The blocks of a folder inode in logical order (holes left out), at most `limit`;
    // logical block 0 first when the folder has it.
    std::vector<std::pair<uint64_t, uint64_t>> extBlocks(const uint8_t* inode, size_t limit) {
        std::vector<std::pair<uint64_t, uint64_t>> out;  // logical, physical
        ByteReader r(inode, 128);
        const uint32_t flags = r.le32(32);
        // Inline-data folders keep their entries inside the inode and have no blocks to list.
        if ((flags & 0x10000000) != 0) return out;  // inline data
        // Without the extents flag (0x80000), the twelve direct pointers at byte 40 are the
        // folder's first blocks; indirect blocks are not followed.
        if ((flags & 0x80000) == 0) {
            for (size_t k = 0; k < 12; ++k)
                if (const uint32_t b = r.le32(40 + 4 * k); b != 0) out.emplace_back(k, b);
            return out;
        }
        const auto leaf = [&](const ByteReader& h, size_t at, size_t room) {
            // The entry count is capped by the room: the 60 bytes at byte 40 hold 4 extents after
            // the 12-byte header, and a 512-byte sector holds 41.
            const size_t count = std::min<size_t>(h.le16(at + 2), (room - 12) / 12);
            for (size_t e = 0; e < count && out.size() < limit; ++e) {
                const size_t o = at + 12 + e * 12;
                const uint64_t logical = h.le32(o);
                uint32_t length = h.le16(o + 4);
                // Lengths above 32768 mark unwritten extents, whose true length is the remainder.
                if (length > 32768) length -= 32768;
                const uint64_t physical = (uint64_t{h.le16(o + 6)} << 32) | h.le32(o + 8);
                for (uint32_t k = 0; k < length && out.size() < limit; ++k) out.emplace_back(logical + k, physical + k);
            }
        };
        if (r.le16(40) != 0xF30A) return out;
        // Depth 0: the extents sit in the inode itself.
        if (r.le16(46) == 0) {
            leaf(r, 40, 60);
            return out;
        }
        // One level of index: the leaves' first sectors.
        const size_t count = std::min<size_t>(r.le16(42), 4);
        for (size_t e = 0; e < count && out.size() < limit; ++e) {
            const size_t o = 52 + e * 12;
            const uint64_t block = (uint64_t{r.le16(o + 8)} << 32) | r.le32(o + 4);
            // start_ and spb_ are set by extTree before it calls here.
            if (!fits(block * static_cast<uint64_t>(spb_))) continue;
            const uint8_t* p = at(start_ + static_cast<int64_t>(block) * spb_);
            if (p == nullptr) continue;
            ByteReader h(p, 512);
            // Only the leaf's first sector is read, and only a depth-0 leaf is used.
            if (h.le16(0) == 0xF30A && h.le16(6) == 0) leaf(h, 0, 512);
        }
        return out;
    }

    // The folder tree from the root inode: every folder block's entries chain to its end,
    // each folder's first block names it in "." and its parent in "..", and the inodes the
    // entries name have the type the entries say.
    void extTree(ExtLayout& x) {
        const int64_t blockSectors = x.spb;
        // Blocks of 1 to 128 sectors only, up to 64 KiB.
        if (blockSectors <= 0 || blockSectors > 128) return;
        start_ = x.start;
        spb_ = blockSectors;
        const size_t bs = static_cast<size_t>(blockSectors) * 512;
        std::vector<uint8_t> block(bs), inode(x.sb.inodeSize);
        // The root folder is inode 2, its own parent.
        std::vector<std::pair<uint32_t, uint32_t>> queue{{2, 2}};  // folder, parent
        std::set<uint32_t> seen{2};
        Tally chained, selves, types;
        int64_t blocks = 0, checks = 0;
        for (size_t q = 0; q < queue.size(); ++q) {
            const auto [self, parent] = queue[q];
            // Folders whose inode is not at hand, or whose mode is not a directory, are skipped
            // unchecked.
            if (!extInode(x, self, inode.data()) || (ByteReader(inode.data(), 2).le16(0) & 0xF000) != 0x4000) continue;
            // The block list is built before the loop starts, so reusing inode for the entries'
            // inodes below does not disturb it; only the first 64 blocks of each folder are read.
            for (const auto& [logical, physical] : extBlocks(inode.data(), 64)) {
                if (blocks >= kMaxFolderBlocks || physical == 0 || physical >= x.sb.blocksCount) break;
                if (!gather(x.start + static_cast<int64_t>(physical) * blockSectors, blockSectors, block.data())) continue;
                ++blocks;
                ByteReader r(block.data(), bs);
                size_t off = 0;
                bool sound = true;
                while (off + 8 <= bs) {
                    const uint32_t number = r.le32(off);
                    const uint16_t len = r.le16(off + 4);
                    const uint8_t nameLength = r.u8(off + 6), type = r.u8(off + 7);
                    // A record shorter than 8, not 4-aligned, running past the block, too short
                    // for its name, or naming an inode past the count breaks the chain and ends
                    // this block's walk.
                    if (len < 8 || len % 4 != 0 || off + len > bs || size_t{nameLength} + 8 > len || number > x.sb.inodesCount) {
                        sound = false;
                        break;
                    }
                    const bool dot = nameLength == 1 && r.u8(off + 8) == '.';
                    const bool dotdot = nameLength == 2 && r.equals(off + 8, "..");
                    // The first entry of logical block 0 is checked as '.' naming the folder; when
                    // it is, the entry right after it must be '..' naming the parent.
                    if (logical == 0 && off == 0) selves.count(dot && number == self);
                    if (logical == 0 && dot && off == 0)
                        selves.count(len + 12u <= bs && r.le32(len) == parent && r.u8(len + 6) == 2 && r.equals(len + 8, ".."));
                    // Types are checked only when the superblock says entries carry them, only for
                    // regular files (1) and folders (2), and only up to kMaxTypeChecks; only typed
                    // folders are queued.
                    if (number != 0 && !dot && !dotdot && x.sb.fileTypes() && (type == 1 || type == 2) && checks < kMaxTypeChecks) {
                        ++checks;
                        if (extInode(x, number, inode.data())) {
                            const uint16_t mode = ByteReader(inode.data(), 2).le16(0) & 0xF000;
                            types.count(mode == (type == 2 ? 0x4000 : 0x8000));
                        }
                        if (type == 2 && queue.size() < kMaxWalkedFolders && seen.insert(number).second)
                            queue.emplace_back(number, self);
                    }
                    off += len;
                }
                // A block holds when its records chain exactly to its end.
                chained.count(sound && off == bs);
            }
        }
        add(chained, 1, "folder blocks whose entries chain to the block's end");
        add(selves, kFolder, "folders whose first block names them in '.' and their parent in '..'");
        add(types, 1, "folder entries whose inodes have the entry's type");
    }

    // Group 0's inode table: inodes in use carry a file type and, on ext4, an extent header;
    // the root folder's first block starts with "." and "..".
    void inodes(int64_t table, const fs::ExtSuperblock& sb, int64_t start) {
        const size_t size = sb.inodeSize;
        if (size < 128 || size > 512) return;
        int64_t good = 0, bad = 0, selfGood = 0, selfBad = 0;
        int folders = 0;
        // At most 1024 inodes of group 0 are read; a mode of 0 marks an unused inode.
        const uint32_t count = std::min<uint32_t>(sb.inodesPerGroup, 1024);
        for (uint32_t i = 0; i < count; ++i) {
            const uint64_t byte = uint64_t{i} * size;
            const uint8_t* p = at(table + static_cast<int64_t>(byte / 512));
            if (p == nullptr) break;
            ByteReader r(p + byte % 512, size);
            const uint16_t mode = r.le16(0);
            if (mode == 0) continue;
            const uint16_t type = mode & 0xF000;
            // Folder, regular file, symbolic link, character and block device, FIFO and socket.
            const bool known = type == 0x4000 || type == 0x8000 || type == 0xA000 || type == 0x2000 ||
                               type == 0x6000 || type == 0x1000 || type == 0xC000;
            const bool extents = (r.le32(32) & 0x80000) != 0;
            (known && (!extents || r.le16(40) == 0xF30A) ? good : bad) += 1;
            if (type == 0x4000 && folders < kMaxFolders) {
                // Slot i holds inode i + 1; only the first kMaxFolders folders whose block can be
                // told are counted.
                const int verdict = folderBlock(r, i + 1, sb, start);
                folders += verdict != 0 ? 1 : 0;
                (verdict > 0 ? selfGood : selfBad) += verdict != 0 ? 1 : 0;
            }
        }
        // E.g. 500 inodes that parse and 3 that do not give 494 points.
        if (good + bad > 0)
            add(good - 2 * bad, std::to_string(good) + " inodes that parse at sector " + std::to_string(table));
        if (selfGood + selfBad > 0)
            add(kFolder * (selfGood - selfBad), std::to_string(selfGood) + " folders whose first block names them in '.'");
    }

    // A folder inode's first block: 1 when it starts with "." naming the inode and "..", -1
    // when it is at hand and does not, 0 when it cannot be told.
    int folderBlock(const ByteReader& inode, uint32_t number, const fs::ExtSuperblock& sb, int64_t start) {
        // Direct map: the first block pointer at byte 40. Extents: a depth-0 header with at least
        // one extent, whose start is at bytes 58 (high 16 bits) and 60 (low 32 bits).
        uint64_t block = inode.le32(40);
        if ((inode.le32(32) & 0x80000) != 0) {
            if (inode.le16(40) != 0xF30A || inode.le16(42) == 0 || inode.le16(46) != 0) return 0;
            block = (uint64_t{inode.le16(58)} << 32) | inode.le32(60);
        }
        const int64_t spb = sb.blockSize() / 512;
        if (block == 0 || block >= sb.blocksCount || !fits(block * static_cast<uint64_t>(spb))) return 0;
        const uint8_t* p = at(start + static_cast<int64_t>(block) * spb);
        if (p == nullptr) return 0;
        ByteReader r(p, 512);
        const uint16_t len = r.le16(4);
        // The '.' record must name this inode, with name length 1 and a record length of 12 to
        // 499, so that the '..' record after it lies in the same sector; the inode that '..' names
        // is not compared.
        return r.le32(0) == number && r.u8(6) == 1 && r.u8(8) == '.' && len >= 12 && len < 500 && r.u8(len + 6) == 2 &&
                       r.equals(len + 8, "..")
                   ? 1
                   : -1;
    }

    // Held by reference, so the view must outlive the Scorer.
    const SectorView& view_;
    bool far_;
    int64_t probes_;
    bool listing_ = false;  // only the volumes of a table that checks out are wanted
    int64_t start_ = 0, spb_ = 0;  // the ext volume being walked: its start, sectors per block
    // run() moves this out, so a Scorer is spent after one run.
    Evidence out_;
    // Volume starts in the order the tables gave them, without duplicates.
    std::vector<int64_t> volumes_;
};

}  // namespace

// A fresh Scorer per call; far adds the checks of copies near a volume's end or in later groups,
// and probes bounds the sectors read.
Evidence scoreDisk(const SectorView& view, bool far, int64_t probes) { return Scorer(view, far, probes).run(); }

// Listing never reads far copies and spends at most kTableProbes probes.
std::vector<int64_t> tableVolumes(const SectorView& view) { return Scorer(view, false, kTableProbes).listVolumes(); }

}  // namespace quenlow::detect
