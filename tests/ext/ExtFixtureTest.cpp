// ext volumes made by mke2fs (and hard links made by the kernel), read directly and from RAID
// members: every live name of a file saves with its bytes and modification time (symbolic
// links as files holding their target), and the listing agrees with fls on the live names
// and which of them are folders.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sys/stat.h>

#include "filesystems/MemoryTree.h"
#include "filesystems/ext/ext2Class.h"
#include "support/FixtureReader.h"
#include "support/ManifestCheck.h"
#include "support/MemoryDisk.h"
#include "support/ParserHarness.h"
#include "support/Sha256.h"
#include "support/TempFolder.h"

using namespace quenlow;
namespace stdfs = std::filesystem;

namespace {

using Array = test::FixtureArray;
// Opens each ext image, directly or through a RAID array built from it, parses it, and walks every
// name into a path map that both parameterised tests read. SetUp does this work in a fixed order:
// open the reader, fill the volume record, load the manifest, parse, then walk the first level.
// One test checks each manifest entry against that map and saves its data. The other compares the
// map with fls output. A separate test wipes the primary superblock and expects the same names
// from the backup.
struct Case {
    std::string archive, image, manifest, fls;
    // Zero means the image itself is the volume; otherwise it is the partition's first sector
    // inside a whole-disk image.
    int64_t startSector;
    Array array;
    std::string label;
};

class ExtFixture : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        const Case& c = GetParam();
        dir = stdfs::path(QUENLOW_FIXTURE_DIR) / c.archive;
        stdfs::path image = dir / c.image;
        // A missing fixture skips the case rather than failing it.
        if (!stdfs::exists(image)) GTEST_SKIP() << "fixture missing: " << image;
        std::string error;
        reader = test::openFixture(image, c.array, array, error);
        ASSERT_TRUE(reader) << error;
        volume.fileSystem = "extX";
        volume.startSector = c.startSector;
        // For a whole-image volume the size is the file size in MiB (a 12 MiB image gives "12
        // MB"); partitions inside disk images always get 16.
        volume.volumeSizeText = std::to_string(c.startSector == 0 ? stdfs::file_size(image) >> 20 : 16) + "   MB";
        std::ifstream in(dir / c.manifest);
        manifest = nlohmann::json::parse(in);
        parser = std::make_unique<fs::ext2Class>(test::setupOn(*reader, volume, tree));
        // The walk below needs a finished parse; a failed ASSERT in SetUp stops the test before
        // its body runs.
        ASSERT_TRUE(test::parseIn(*parser).status.ok());
        for (fs::EntryRef e : parser->firstLevel()) walk(e, parser->name(e));
    }
    void walk(fs::EntryRef e, const std::string& path) {
        // emplace keeps the first ref met for a path, so a repeated path does not replace it.
        listing.emplace(path, e);
        // Descent stops at non-folders and once the map passes 100000 paths, so a looping folder
        // structure cannot recurse forever.
        if (!parser->isFolder(e) || listing.size() > 100000) return;
        for (fs::EntryRef c = parser->firstChild(e); c != fs::kNoEntry; c = parser->nextSibling(c))
            walk(c, path + "/" + parser->name(c));
    }

    // huge/above4g.bin: 5242882000 bytes with data at 0, at 4.5 GiB and in its last 1000
    // bytes; everything else is holes, known without reading.
    void checkAboveFourGiB(fs::EntryRef ref) {
        fs::Result<fs::EntryData> data = parser->openData(ref, silentFeedback());
        ASSERT_TRUE(data.ok());
        fs::DataStream& s = *data->stream;
        // 4608 << 20 is 4.5 GiB, or 4831838208 bytes, where the fixture's middle data lies.
        const uint64_t mid = uint64_t{4608} << 20;
        EXPECT_EQ(s.size(), 5242882000u);
        EXPECT_FALSE(s.extentAt(0).hole);
        // Only the first 4096-byte block holds data at the start; from there a single hole runs up
        // to the middle data.
        EXPECT_TRUE(s.extentAt(4096).hole);
        EXPECT_EQ(s.extentAt(4096).length, mid - 4096);
        std::ifstream in(dir / "ext4/above4g-at-4.5GiB.bin", std::ios::binary);
        std::string expected((std::istreambuf_iterator<char>(in)), {}), got(4096, '\0');
        // The 4096 bytes at 4.5 GiB must match the separate reference file stored beside the
        // image.
        ASSERT_EQ(s.read(mid, got.data(), got.size()), 4096u);
        EXPECT_EQ(got, expected);
        EXPECT_TRUE(s.damaged().empty());
    }

    stdfs::path dir;
    test::BuiltArray array;
    std::unique_ptr<disk::readWriteInterface> reader;
    volumes::VolumeRecord volume;
    fs::MemoryTree tree;
    std::unique_ptr<fs::ext2Class> parser;
    std::map<std::string, fs::EntryRef> listing;
    nlohmann::json manifest;
    test::TempFolder out;
};

}  // namespace

TEST_P(ExtFixture, EveryLiveFileSavesWithItsBytesAndTimes) {
    size_t files = 0;
    for (const auto& e : manifest["entries"]) {
        std::string path = e["path"];
        auto it = listing.find(path);
        // Every manifest path must appear in the walked listing; ASSERT stops at the first one
        // that is missing.
        ASSERT_NE(it, listing.end()) << path;
        fs::EntryRef ref = it->second;
        ASSERT_EQ(parser->isFolder(ref), e["is_folder"].get<bool>()) << path;
        // Entries marked special, such as devices, must not count as files, and no data is read
        // from them.
        if (e.value("special", false)) {
            EXPECT_FALSE(parser->isFile(ref)) << path;
            continue;
        }
        if (parser->isFolder(ref)) continue;
        ++files;
        // Entries over 1 GiB go to checkAboveFourGiB, which checks holes and one block instead of
        // saving gigabytes.
        if (e["size"].get<int64_t>() > (int64_t{1} << 30)) {
            checkAboveFourGiB(ref);
            continue;
        }
        EXPECT_EQ(parser->dataSize(ref), e["size"].get<int64_t>()) << path;
        // Files are saved under their running count, so two names of one file never overwrite each
        // other.
        stdfs::path target = out.path() / std::to_string(files);
        std::string error;
        fs::Result<fs::EntryData> data = parser->openData(ref, silentFeedback());
        ASSERT_TRUE(data.ok()) << path;
        EXPECT_TRUE(data->stream->damaged().empty()) << path;
        ASSERT_TRUE(test::saveEntryTo(*parser, ref, target, error)) << path << ": " << error;
        test::expectSavedAsManifest(target, e);
    }
    // A parse that found almost no files would otherwise pass this loop trivially.
    EXPECT_GE(files, 8u);
}

// fls lists live names (and deleted ones, which this parser does not look for); the root's
// own "." stays at the first level as an empty folder.
TEST_P(ExtFixture, ListingAgreesWithFlsOnLiveNames) {
    std::ifstream in(dir / GetParam().fls);
    // Groups: 1 is the name's type, 2 is the inode's type, 3 is fls's "* " deleted marker, and 4
    // is the path.
    std::regex line(R"(^(\S)/(\S) (\* )?[^:]+:\t(.*)$)");
    std::set<std::string> fls, ours;
    std::string text;
    while (std::getline(in, text)) {
        std::smatch m;
        // Deleted names and "V" virtual entries are left out, since the parser lists only live
        // names.
        if (!std::regex_match(text, m, line) || m[3].matched || m[1] == "V") continue;
        // Folders get a trailing "/" in both sets, so a type mismatch shows as a set difference.
        fls.insert(m[4].str() + (m[2] == "d" ? "/" : ""));
    }
    for (const auto& [path, ref] : listing)
        if (path != ".") ours.insert(path + (parser->isFolder(ref) ? "/" : ""));
    EXPECT_EQ(ours, fls);
    ASSERT_TRUE(listing.count("."));
    EXPECT_TRUE(parser->isFolder(listing["."]));
    EXPECT_FALSE(parser->hasChildren(listing["."]));
}

INSTANTIATE_TEST_SUITE_P(
    Images, ExtFixture,
    ::testing::Values(Case{"disks", "mbr/disk.img", "mbr/p7.json", "mbr/p7.fls.txt", 159744, Array::none, "mbr_p7"},
                      Case{"disks", "gpt/disk.img", "gpt/p5.json", "gpt/p5.fls.txt", 129024, Array::none, "gpt_p5"},
                      Case{"disks", "gpt/disk.img", "gpt/p5.json", "gpt/p5.fls.txt", 129024, Array::raid0,
                           "gpt_p5_raid0"},
                      Case{"disks", "gpt/disk.img", "gpt/p5.json", "gpt/p5.fls.txt", 129024, Array::degradedRaid5,
                           "gpt_p5_raid5"},
                      Case{"ext", "ext2/ext2.img", "ext2/manifest.json", "ext2/fls.txt", 0, Array::none, "ext2"},
                      Case{"ext", "ext2/ext2.img", "ext2/manifest.json", "ext2/fls.txt", 0, Array::degradedRaid5,
                           "ext2_raid5"},
                      Case{"ext", "ext3/ext3.img", "ext3/manifest.json", "ext3/fls.txt", 0, Array::none, "ext3"},
                      Case{"ext", "ext4/ext4.img", "ext4/manifest.json", "ext4/fls.txt", 0, Array::none, "ext4"},
                      Case{"ext", "ext4/ext4.img", "ext4/manifest.json", "ext4/fls.txt", 0, Array::raid0, "ext4_raid0"},
                      Case{"ext", "ext4/ext4.img", "ext4/manifest.json", "ext4/fls.txt", 0, Array::degradedRaid5,
                           "ext4_raid5"},
                      Case{"hardlinks", "ext4/ext4.img", "ext4/manifest.json", "ext4/fls.txt", 0, Array::none,
                           "hardlinks_ext4"},
                      Case{"hardlinks", "ext2/ext2.img", "ext2/manifest.json", "ext2/fls.txt", 0, Array::degradedRaid5,
                           "hardlinks_ext2_raid5"}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.label; });

// The primary superblock destroyed: the search goes on to the backup in group 1 (block
// 8193 of 1 KiB blocks) and the volume lists as before.
TEST(ExtBackupSuperblock, FoundWhenThePrimaryIsGone) {
    stdfs::path image = stdfs::path(QUENLOW_FIXTURE_DIR) / "ext/ext2/ext2.img";
    if (!stdfs::exists(image)) GTEST_SKIP() << "fixture missing: " << image;
    std::ifstream in(image, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
    // The bytes are taken by value, so each call parses its own copy. The lambda returns
    // "name|parent" for every entry and writes the superblock offset it used into *at.
    auto names = [](std::vector<unsigned char> b, int64_t* at) {
        test::MemoryDisk disk(std::move(b));
        volumes::VolumeRecord volume;
        volume.volumeSizeText = "12   MB";
        fs::MemoryTree tree;
        fs::ext2Class parser(test::setupOn(disk, volume, tree));
        EXPECT_TRUE(test::parseIn(parser).status.ok());
        *at = parser.volume().superblockOffset();
        std::vector<std::string> out;
        for (size_t i = 0; i < parser.entries().size(); ++i)
            out.push_back(parser.name(i + 1) + "|" + std::to_string(parser.entries()[i].parentRef));
        return out;
    };
    int64_t primary = 0, backup = 0;
    std::vector<std::string> before = names(bytes, &primary);
    // Zeroes bytes 1024 to 2047, the primary superblock of this 1 KiB-block image.
    std::fill(bytes.begin() + 1024, bytes.begin() + 2048, 0);
    EXPECT_EQ(names(bytes, &backup), before);
    EXPECT_EQ(primary, 1024);
    // 8193 × 1024 = 8389632, the byte offset of the backup in group 1.
    EXPECT_EQ(backup, 8193 * 1024);
}
