#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "support/SparseDisk.h"
#include "volumes/Partition.h"

using namespace quenlow;
using namespace quenlow::test;
using volumes::Partition;
using volumes::VolumeRecord;

namespace {

using Rows = std::vector<std::string>;

struct Scan {
    std::vector<VolumeRecord> volumes;
    std::vector<std::string> rows;  // as shown, newest first
    RecordingFeedback feedback;
    int32_t result = -99;
};

struct Options {
    bool skip = true;
    int64_t start = 0, end = 0;
    uint32_t readAhead = 0;
    WorkControl* control = nullptr;
    Feedback* feedback = nullptr;
    int64_t totalSectors = -1;
};

Scan scan(disk::readWriteInterface& disk, Options o = {}) {
    Scan s;
    Partition finder(disk, s.volumes, o.feedback ? *o.feedback : s.feedback, o.control);
    finder.skipVolumeSize = o.skip ? 1 : 0;
    finder.customStartSector = o.start;
    finder.customEndSector = o.end;
    if (o.readAhead) finder.readAheadSectors = o.readAhead;
    if (o.totalSectors >= 0) finder.totalSectors = static_cast<uint64_t>(o.totalSectors);
    finder.onScanRecord = [&](const VolumeRecord& r) {
        s.rows.insert(s.rows.begin(), r.volumeNumber + "|" + r.fileSystem + "|" + r.volumeSizeText + "|" +
                                          std::to_string(r.startSector));
    };
    s.result = finder.scanVolumes();
    return s;
}

Rows found(const Scan& s) {
    Rows out;
    for (const auto& r : s.volumes)
        out.push_back(r.volumeNumber + "|" + r.fileSystem + "|" + r.volumeSizeText + "|" + std::to_string(r.startSector));
    return out;
}

// A disk with one volume of each kind.
constexpr uint64_t kMixedSectors = 200000;
void fillMixed(SparseDisk& disk) {
    disk.at(2048) = ntfsBoot(20480);
    disk.at(2048 + 20480) = ntfsBoot(20480);  // the backup boot sector
    disk.at(30000) = fatBoot(fat32Geometry(70000));
    disk.at(110000) = exfatBoot(10000);
    disk.at(125010) = hfsHeader(4096, 1024);
    disk.at(150000) = fatBoot(fat16Geometry(20000));
}

}  // namespace

TEST(Scan, FindsEveryKindAndSkipsPastEachVolume) {
    SparseDisk disk(kMixedSectors);
    fillMixed(disk);
    Scan s = scan(disk);
    EXPECT_EQ(s.result, 1);
    EXPECT_EQ(found(s), (Rows{"0|NTFS|10   MB|2048", "1|FAT32|34  MB|30000", "2|FAT64|4  MB|110000",
                              "3|HFS+|4  MB|125008", "4|FAT16|9  MB|150000"}));
    EXPECT_EQ(s.rows.front(), "4|FAT16|9  MB|150000");  // newest on top
    EXPECT_EQ(s.feedback.statuses, (Rows{"Scanning partition.....", "found NTFS 1...", "found FAT 32...",
                                         "found FAT 64...", "found HFS+...", "found FAT 16..."}));
    EXPECT_EQ(s.feedback.range, (std::pair<int64_t, int64_t>{0, 1000}));
    EXPECT_EQ(s.feedback.positions.back(), 1000);
    EXPECT_TRUE(std::is_sorted(s.feedback.positions.begin(), s.feedback.positions.end()));
    EXPECT_EQ(disk.outsideReads, 0);
}

TEST(Scan, AVolumeRightBehindAnotherIsFound) {
    SparseDisk disk(120000);
    disk.at(2048) = fatBoot(fat32Geometry(70000));
    disk.at(72048) = exfatBoot(4096);
    disk.at(76146) = hfsHeader(4096, 512);  // the volume starts at 76144, 4096 sectors
    disk.at(80240) = ntfsBoot(4095);          // its backup boot sector at 84335
    disk.at(84336) = fatBoot(fat16Geometry(20000));
    EXPECT_EQ(found(scan(disk)), (Rows{"0|FAT32|34  MB|2048", "1|FAT64|2  MB|72048", "2|HFS+|2  MB|76144",
                                       "3|NTFS|1   MB|80240", "4|FAT16|9  MB|84336"}));
}

TEST(Scan, WithoutSkipTheBackupBootSectorIsFoundAgain) {
    SparseDisk disk(kMixedSectors);
    fillMixed(disk);
    Scan s = scan(disk, {.skip = false});
    ASSERT_GE(s.volumes.size(), 2u);
    EXPECT_EQ(found(s)[1], "1|NTFS|10   MB|22528");
    EXPECT_EQ(s.feedback.statuses[2], "found NTFS 2...");
}

TEST(Scan, ReadSizeDoesNotChangeTheResult) {
    for (bool skip : {true, false}) {
        SparseDisk a(kMixedSectors), b(kMixedSectors);
        fillMixed(a);
        fillMixed(b);
        EXPECT_EQ(found(scan(a, {.skip = skip, .readAhead = Partition::kChunkSectors})),
                  found(scan(b, {.skip = skip, .readAhead = 64 * Partition::kChunkSectors})));
    }
}

TEST(Scan, CustomStartAndEnd) {
    SparseDisk disk(100000);
    disk.at(100) = ntfsBoot(4096);
    disk.at(2053) = ntfsBoot(4096);
    disk.at(20000) = ntfsBoot(4096);
    disk.at(40000) = ntfsBoot(4096);
    Scan s = scan(disk, {.start = 2048, .end = 19000});
    ASSERT_FALSE(disk.reads.empty());
    EXPECT_EQ(disk.reads.front().offset, 1048576);
    // Chunks start at 2048, 6150 (after the skip), ... 18438: the last one starting before
    // the end is examined whole, and 20000 lies in it.
    EXPECT_EQ(found(s), (Rows{"0|NTFS|2   MB|2053", "1|NTFS|2   MB|20000"}));
    uint64_t lastByte = 0;
    for (auto r : disk.reads) lastByte = std::max<uint64_t>(lastByte, r.offset + r.count);
    EXPECT_LT(lastByte, 40000u * 512);  // nothing read far beyond the end
}

TEST(Scan, HfsPlusHeaderAtSectorTenStartsAtEight) {
    SparseDisk disk(10000);
    disk.at(10) = hfsHeader(512, 4096);
    disk.at(1) = hfsHeader(512, 4096);  // would start before the disk: neither listed nor skipped
    EXPECT_EQ(found(scan(disk)), (Rows{"0|HFS+|2  MB|8"}));
}

// ext: the primary superblock (1024 bytes in) places the volume and the skip jumps past it,
// so its backups are not met; without the skip they are met and name the volume already
// listed; a volume whose primary is lost is placed by its first backup. HFS+ volumes under
// 1 MiB are listed when their header holds up.
TEST(Scan, ExtVolumesAndSmallHfsPlusVolumes) {
    SparseDisk disk(100000);
    // ext4, 4 KiB blocks, 4000 blocks in groups of 1024 (32000 sectors) from sector 1000;
    // its backups in groups 1 and 3.
    disk.at(1002) = extSuper(4000, 2, 1024);
    disk.at(1000 + 1 * 1024 * 8) = extSuper(4000, 2, 1024, 1);
    disk.at(1000 + 3 * 1024 * 8) = extSuper(4000, 2, 1024, 3);
    // ext2, 1 KiB blocks, from sector 40000, its primary wiped: the backup of group 1 lies
    // at block 8193.
    disk.at(40000 + 8193 * 2) = extSuper(20000, 0, 8192, 1);
    disk.at(85002) = hfsHeader(2048, 24);  // a 48 KiB HFS+ volume from sector 85000
    disk.at(90002) = hfsHeader(3000, 24);  // a block size no HFS+ volume has
    Sector unsound = hfsHeader(2048, 24);
    unsound[3] = 9;  // version 9
    disk.at(90102) = unsound;
    const Rows expected{"0|extX|15  MB|1000", "1|extX|19  MB|40000", "2|HFS+|0  MB|85000"};
    Scan s = scan(disk);
    EXPECT_EQ(found(s), expected);
    EXPECT_EQ(s.volumes[0].sizeBytes, 4000 * 4096);
    EXPECT_EQ(s.volumes[2].sizeBytes, 24 * 2048);
    EXPECT_EQ(s.feedback.statuses, (Rows{"Scanning partition.....", "found ext2...", "found ext2...", "found HFS+..."}));
    EXPECT_EQ(found(scan(disk, {.skip = false})), expected);
    disk.at(1002) = extSuper(4000, 2, 1024, 5000);  // a group number past the volume's groups
    EXPECT_EQ(found(scan(disk, {.skip = false}))[0], "0|extX|15  MB|1000");  // from the backup of group 1
}

TEST(Scan, StopKeepsWhatWasFound) {
    SparseDisk disk(100000);
    disk.at(100) = ntfsBoot(4096);
    disk.at(50000) = ntfsBoot(4096);
    WorkControl control;
    struct StopOnFind : RecordingFeedback {
        WorkControl* control;
        void status(const std::string& t) override {
            RecordingFeedback::status(t);
            if (t == "found NTFS 1...") control->requestStop();
        }
    } feedback;
    feedback.control = &control;
    Scan s = scan(disk, {.control = &control, .feedback = &feedback});
    EXPECT_EQ(s.result, 1);
    EXPECT_EQ(found(s), (Rows{"0|NTFS|2   MB|100"}));
    EXPECT_EQ(feedback.statuses.back(), "Scanned Partitions");
    EXPECT_EQ(feedback.positions.size(), 1u);
}

TEST(Scan, EmptyAreaReadsNothing) {
    SparseDisk disk(10000);
    disk.at(100) = ntfsBoot(4096);
    Scan s = scan(disk, {.totalSectors = 0});
    EXPECT_TRUE(s.volumes.empty());
    EXPECT_TRUE(disk.reads.empty());
    SparseDisk past(10000);
    EXPECT_TRUE(scan(past, {.start = 20000}).volumes.empty());
    EXPECT_TRUE(past.reads.empty());
}

TEST(Scan, TheLastPartialChunkIsScanned) {
    SparseDisk disk(5000);  // not a whole number of MiB
    disk.at(4999) = ntfsBoot(4096);  // a backup boot sector in the last sector
    Scan s = scan(disk);
    EXPECT_EQ(found(s), (Rows{"0|NTFS|2   MB|4999"}));
    EXPECT_EQ(disk.outsideReads, 0);
    EXPECT_EQ(s.feedback.positions.back(), 1000);
}

TEST(Scan, AbsurdSizesEndTheScanInsteadOfWrapping) {
    SparseDisk disk(10000);
    disk.at(100) = ntfsBoot(~0ull);
    disk.at(200) = ntfsBoot(4096);
    Scan s = scan(disk);
    EXPECT_EQ(s.volumes.size(), 1u);
    EXPECT_EQ(s.feedback.positions.back(), 1000);
    EXPECT_EQ(s.volumes.size(), 1u);
    // Without the skip the scan goes on past it.
    SparseDisk again(10000);
    again.at(100) = ntfsBoot(~0ull);
    again.at(200) = ntfsBoot(4096);
    EXPECT_EQ(scan(again, {.skip = false}).volumes.size(), 2u);
}

TEST(Scan, UnreadableSectorsArePassedOverAndNamed) {
    // A bad sector in the read-ahead, one in the chunk of a boot sector, one on a boot sector.
    SparseDisk disk(40000);
    disk.at(3000) = ntfsBoot(2048);
    disk.at(9000) = ntfsBoot(2048);
    disk.at(30000) = ntfsBoot(2048);
    disk.at(36000) = ntfsBoot(2048);
    disk.badSectors = {3001, 20000, 36000};
    std::vector<VolumeRecord> volumes;
    Partition finder(disk, volumes);
    finder.skipVolumeSize = 0;
    finder.totalSectors = 40000;
    EXPECT_EQ(finder.scanVolumes(), 1);
    std::vector<uint64_t> starts;
    for (const auto& v : volumes) starts.push_back(static_cast<uint64_t>(v.startSector));
    EXPECT_EQ(starts, (std::vector<uint64_t>{3000, 9000, 30000}));
    ASSERT_EQ(finder.unscanned().size(), 3u);
    EXPECT_EQ(finder.unscanned()[1], (disk::ByteRange{20000 * 512, 512}));
    ASSERT_FALSE(finder.warnings().empty());
    EXPECT_EQ(finder.warnings().back(),
              "3 sectors could not be read and were scanned as zeros (a volume starting there is not listed): "
              "sectors 3001, 20000, 36000");
}

TEST(Scan, RandomBytesAndOrdinaryFilesHoldNoVolumes) {
    // 24 MiB of random bytes.
    std::vector<unsigned char> bytes(24u << 20);
    std::mt19937_64 random(12345);
    for (size_t i = 0; i < bytes.size(); i += 8) {
        uint64_t v = random();
        std::memcpy(&bytes[i], &v, 8);
    }
    struct Bytes : SparseDisk {
        explicit Bytes(std::vector<unsigned char> b) : SparseDisk(b.size() / 512), content(std::move(b)) {}
        bool seek(int64_t offset, int32_t) override { pos = offset; return offset >= 0; }
        bool read(void* buffer, uint32_t count) override {
            if (pos + count > content.size()) return false;
            std::memcpy(buffer, content.data() + pos, count);
            pos += count;
            return true;
        }
        std::vector<unsigned char> content;
        uint64_t pos = 0;
    };
    Bytes noise(bytes);
    Scan s = scan(noise, {.skip = false});
    EXPECT_TRUE(s.volumes.empty());
    EXPECT_EQ(s.feedback.positions.back(), 1000);

    // Program files and libraries, one after another, sector aligned as a file system keeps them.
    std::vector<unsigned char> files;
    for (const char* path : {"/proc/self/exe", "/usr/lib/x86_64-linux-gnu/libc.so.6",
                             "/usr/lib/x86_64-linux-gnu/libstdc++.so.6", "/usr/bin/cmake", "/bin/bash"}) {
        std::ifstream in(path, std::ios::binary);
        std::vector<unsigned char> content((std::istreambuf_iterator<char>(in)), {});
        content.resize((content.size() + 511) / 512 * 512);
        files.insert(files.end(), content.begin(), content.end());
    }
    ASSERT_GT(files.size(), 1u << 20);
    Bytes ordinary(files);
    EXPECT_EQ(found(scan(ordinary, {.skip = false})), Rows{});
}

// XFS keeps its superblock in the volume's first sector and a copy at the start of every
// allocation group: the volume is listed once, from its first sector, in the scan and
// behind MBR type 0x83 (which is ext otherwise) or a type naming no file system.
TEST(Scan, XfsVolumesAndTheirGroupCopies) {
    auto xfsSuper = [](uint64_t blocks, uint32_t groupBlocks, uint32_t groups) {
        Sector s{};
        const unsigned char head[] = {'X', 'F', 'S', 'B', 0, 0, 0x10, 0};  // 4 KiB blocks
        std::copy(std::begin(head), std::end(head), s.begin());
        for (int i = 0; i < 8; ++i) s[8 + i] = static_cast<unsigned char>(blocks >> (56 - 8 * i));
        for (int i = 0; i < 4; ++i) s[84 + i] = static_cast<unsigned char>(groupBlocks >> (24 - 8 * i));
        for (int i = 0; i < 4; ++i) s[88 + i] = static_cast<unsigned char>(groups >> (24 - 8 * i));
        s[101] = 5, s[120] = 12;
        return s;
    };
    SparseDisk disk(100000);
    disk.at(1000) = xfsSuper(4000, 1000, 4);  // 31,250 sectors, groups of 8000 sectors
    for (uint64_t g = 1; g < 4; ++g) disk.at(1000 + g * 8000) = xfsSuper(4000, 1000, 4);
    disk.at(50000) = xfsSuper(4000, 1000, 3);  // more blocks than its groups hold
    const Rows expected{"0|XFS|15  MB|1000"};
    EXPECT_EQ(found(scan(disk)), expected);
    EXPECT_EQ(found(scan(disk, {.skip = false})), expected);

    mbrEntry(disk.at(0), 0, 0x83, 1000, 32000);
    mbrEntry(disk.at(0), 1, 0x83, 40000, 8192);
    mbrEntry(disk.at(0), 2, 0xAF, 1000, 32000);
    disk.at(40002) = extSuper(2048, 1, 8192);
    Scan listed;
    Partition finder(disk, listed.volumes, listed.feedback);
    finder.listPartitions();
    EXPECT_EQ(found(listed), (Rows{"0|XFS|15   MB|1000", "1|extX|4   MB|40000", "2|XFS|15   MB|1000"}));
}
