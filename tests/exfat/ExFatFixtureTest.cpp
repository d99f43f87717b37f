// exFAT volumes made by mkfs.exfat and filled through exfat-fuse, read directly and from
// RAID members: every live file saves with its bytes and modification time, deleted entries
// show under their old folders, and the listing agrees with fls on names, folders, deleted
// marks and the order of each folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sys/stat.h>

#include "disk/FileReadSeek.h"
#include "disk/FileReadSeekRaid.h"
#include "filesystems/MemoryTree.h"
#include "filesystems/exfat/ExFatEntrySet.h"
#include "filesystems/exfat/ExFatGeometry.h"
#include "filesystems/exfat/Fat64Class.h"
#include "platform/ByteReader.h"
#include "support/ArrayBuilder.h"
#include "support/ParserHarness.h"
#include "support/Sha256.h"
#include "support/TempFolder.h"

using namespace quenlow;
namespace stdfs = std::filesystem;

namespace {

// How the fixture image reaches the parser: opened as a plain file, split into a two-member
// RAID-0, or split into a three-member RAID-5 that is then opened with one member missing.
enum class Array { none, raid0, degradedRaid5 };
// One image to test: the archive folder under the fixture directory, the image, manifest and fls
// listing inside it, the volume's first sector on that image (nonzero for the MBR and GPT
// partitions), the array form, and the label that names the instantiated tests.
struct Case {
    std::string archive, image, manifest, fls;
    int64_t startSector;
    Array array;
    std::string label;
};

// SetUp opens the image and parses it once; each test then looks entries up through listing and
// order, which parse fills and clears.
class ExFatFixture : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        const Case& c = GetParam();
        dir = stdfs::path(QUENLOW_FIXTURE_DIR) / c.archive;
        stdfs::path image = dir / c.image;
        if (!stdfs::exists(image)) GTEST_SKIP() << "fixture missing: " << image;
        if (c.array == Array::none) {
            auto file = std::make_unique<disk::FileReadSeek>();
            ASSERT_TRUE(file->open(image.string()));
            reader = std::move(file);
        } else {  // RAID-0 of two members, or RAID-5 of three (layout 3) with the second missing
            // The builder writes member files from the image; the stripe sizes set on the reader
            // below (64 for RAID-5, 128 for RAID-0) must match the ones given here or the volume
            // reads scrambled.
            bool raid5 = c.array == Array::degradedRaid5;
            array = (raid5 ? test::ArrayBuilder::raid5(3, 3, 64) : test::ArrayBuilder::raid0(2, 128))
                        .buildFromFile(image.string());
            auto raid = std::make_unique<disk::FileReadSeekRaid>();
            raid->memberNames = array.memberPaths;
            // Renaming the second member makes the array open degraded, so every stripe on that
            // member has to be rebuilt from parity.
            if (raid5) raid->memberNames[1] = "MISSING DISK";
            // Each member holds array data from its own first byte.
            raid->partitionOffsets.assign(raid->memberNames.size(), 0);
            raid->level = raid5 ? 5 : 0, raid->parityLayout = 3, raid->stripeSectors = raid5 ? 64 : 128;
            ASSERT_TRUE(raid->open()) << raid->lastError();
            reader = std::move(raid);
        }
        // The volume record tells setupOn which parser to build and where the volume starts, in
        // sectors from the start of the reader.
        volume.fileSystem = "FAT64";
        volume.startSector = c.startSector;
        std::ifstream in(dir / c.manifest);
        manifest = nlohmann::json::parse(in);
        parse(false);
    }
    // Called again with true by the cached-FAT test, so it first empties everything the previous
    // parse left.
    void parse(bool readFatEachSector) {
        listing.clear(), order.clear(), tree.clear();
        parser = std::make_unique<fs::Fat64Class>(test::setupOn(*reader, volume, tree));
        parser->readFatEachSector = readFatEachSector;
        ASSERT_TRUE(test::parseIn(*parser).status.ok());
        for (fs::EntryRef e : parser->firstLevel()) walk(e, parser->name(e));
    }
    void walk(fs::EntryRef e, const std::string& path) {
        // Keyed on path and deleted mark together: a live and a deleted entry with the same path
        // are both kept, and find looks up either one.
        listing.emplace(std::make_pair(path, parser->isDeleted(e)), e);
        order.push_back(path + (parser->isDeleted(e) ? " *" : ""));
        // The cap of 100000 listed entries ends the walk if a looping folder tree would otherwise
        // recurse without end.
        if (!parser->isFolder(e) || listing.size() > 100000) return;
        for (fs::EntryRef c = parser->firstChild(e); c != fs::kNoEntry; c = parser->nextSibling(c))
            walk(c, path + "/" + parser->name(c));
    }
    fs::EntryRef find(const std::string& path, bool deleted) const {
        auto it = listing.find({path, deleted});
        return it == listing.end() ? fs::kNoEntry : it->second;
    }
    // Saves the entry: the saved file's digest, and whether its data was reported damaged.
    std::string save(fs::EntryRef e, bool& damaged, struct stat* st) {
        // Each save goes to a new numbered file in the temporary folder, so saves never overwrite
        // one another.
        stdfs::path target = out.path() / std::to_string(++saved);
        std::string error;
        fs::Result<fs::EntryData> data = parser->openData(e, silentFeedback());
        // Stays false when openData fails; only an opened stream that reports damaged ranges
        // counts as damaged.
        damaged = data.ok() && !data->stream->damaged().empty();
        EXPECT_TRUE(test::saveEntryTo(*parser, e, target, error)) << error;
        // The stat result lets the caller compare the saved file's modification time with the
        // manifest.
        EXPECT_EQ(::stat(target.c_str(), st), 0);
        return test::Sha256::ofFile(target.string());
    }

    stdfs::path dir;
    test::BuiltArray array;
    std::unique_ptr<disk::readWriteInterface> reader;
    volumes::VolumeRecord volume;
    fs::MemoryTree tree;
    std::unique_ptr<fs::Fat64Class> parser;
    std::multimap<std::pair<std::string, bool>, fs::EntryRef> listing;
    std::vector<std::string> order;  // every path, depth first, each folder in its own order
    nlohmann::json manifest;
    test::TempFolder out;
    int saved = 0;
};

}  // namespace

// Every manifest entry must be listed live with the same folder flag; each file must also match in
// size, digest and modification time to the nanosecond, with no damaged range.
TEST_P(ExFatFixture, EveryLiveFileSavesWithItsBytesAndTimes) {
    size_t files = 0;
    for (const auto& e : manifest["entries"]) {
        std::string path = e["path"];
        fs::EntryRef ref = find(path, false);
        ASSERT_NE(ref, fs::kNoEntry) << path;
        ASSERT_EQ(parser->isFolder(ref), e["is_folder"].get<bool>()) << path;
        if (parser->isFolder(ref)) continue;
        ++files;
        EXPECT_EQ(parser->dataSize(ref), e["size"].get<int64_t>()) << path;
        bool damaged = false;
        struct stat st {};
        EXPECT_EQ(save(ref, damaged, &st), e["sha256"].get<std::string>()) << path;
        EXPECT_FALSE(damaged) << path;
        EXPECT_EQ(st.st_mtim.tv_sec, e["mtime_sec"].get<int64_t>()) << path;
        EXPECT_EQ(st.st_mtim.tv_nsec, e["mtime_nsec"].get<int64_t>()) << path;
    }
    // Guards against a manifest that is empty or much shorter than the fixture's.
    EXPECT_GE(files, 8u);
}

// A deleted file whose clusters were contiguous saves whole; one whose FAT chain was freed
// keeps its first cluster and says the rest is missing.
TEST_P(ExFatFixture, DeletedEntriesShowUnderTheirOldFolders) {
    for (const auto& e : manifest["deleted"]) {
        std::string path = e["path"];
        fs::EntryRef ref = find(path, true);
        ASSERT_NE(ref, fs::kNoEntry) << path;
        if (parser->isFolder(ref)) continue;
        bool damaged = false;
        struct stat st {};
        std::string digest = save(ref, damaged, &st);
        // A deleted file counts as damaged exactly when its saved bytes differ from the manifest
        // digest, and only the paths containing "frag" may be damaged.
        EXPECT_EQ(damaged, digest != e["sha256"].get<std::string>()) << path;
        EXPECT_EQ(damaged, path.find("frag") != std::string::npos) << path;
    }
}

TEST_P(ExFatFixture, ListingAgreesWithFlsInItsOrder) {
    std::ifstream in(dir / GetParam().fls);
    // Groups: 1 and 2 are the type letters (for example "r/r" or "d/d"), 3 is the "* " deleted
    // mark, 4 is the path after the address and tab; "d/d * 7:\told" gives folder "old", deleted.
    std::regex line(R"(^(\S)/(\S) (\* )?[^:]+:\t(.*)$)");
    std::vector<std::string> fls;
    std::string text;
    while (std::getline(in, text)) {
        std::smatch m;
        // Lines that do not match, and fls's virtual entries with v or V as the first letter, have
        // no counterpart in the parser's listing.
        if (!std::regex_match(text, m, line) || m[1] == "v" || m[1] == "V") continue;
        std::string path = m[4];
        // fls's own "$" metadata entries and the volume label line are dropped for the same
        // reason.
        if (path.rfind('$', 0) == 0 || path.find("(Volume Label Entry)") != std::string::npos) continue;
        fls.push_back(path + (m[3].matched ? " *" : ""));
        fs::EntryRef ref = find(path, m[3].matched);
        ASSERT_NE(ref, fs::kNoEntry) << path;
        EXPECT_EQ(parser->isFolder(ref), m[2] == "d") << path;
    }
    // order holds every entry the walk visited, so any extra or misordered entry in the parser's
    // listing fails here.
    EXPECT_EQ(order, fls);
}

// Lookups served from the cached FAT give what a read of each entry's own sector gives.
TEST_P(ExFatFixture, CachedFatReadsLikeOneSectorPerLookup) {
    // Collects the walk order followed by the data of every listed entry in listing key order, so
    // both parses are compared on the same sequence.
    auto digests = [&] {
        std::vector<std::string> d = order;
        for (const auto& [key, ref] : listing) d.push_back(test::readData(*parser, ref));
        return d;
    };
    std::vector<std::string> cached = digests();
    parse(true);
    EXPECT_EQ(digests(), cached);
}

INSTANTIATE_TEST_SUITE_P(
    Images, ExFatFixture,
    ::testing::Values(Case{"exfat", "exfat.img", "manifest.json", "fls.txt", 0, Array::none, "exfat"},
                      Case{"exfat", "exfat.img", "manifest.json", "fls.txt", 0, Array::raid0, "exfat_raid0"},
                      Case{"exfat", "exfat.img", "manifest.json", "fls.txt", 0, Array::degradedRaid5, "exfat_raid5"},
                      Case{"disks", "mbr/disk.img", "mbr/p6.json", "mbr/p6.fls.txt", 141312, Array::none, "mbr_p6"},
                      Case{"disks", "gpt/disk.img", "gpt/p4.json", "gpt/p4.fls.txt", 112640, Array::none,
                           "gpt_p4"},
                      // names of 140 to 255 characters whose sets cross cluster edges
                      Case{"fatnames", "exfat/exfat.img", "exfat/manifest.json", "exfat/fls.txt", 0, Array::none,
                           "long_names"}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.label; });

// mkfs.exfat's boot regions keep their checksums (exfat-fuse changed the percent in use of
// the main boot sector only: the backup still agrees), and so do the entry sets of the root.
TEST(ExFatChecksums, BootRegionsAndRootEntrySetsOfMkfsExfat) {
    // Only the first 4 MiB are read; the read assertion fails on a shorter image.
    std::ifstream in(std::string(QUENLOW_FIXTURE_DIR) + "/exfat/exfat.img", std::ios::binary);
    std::vector<uint8_t> bytes(4 << 20);
    ASSERT_TRUE(in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())));
    // Each boot region is 12 sectors: the main one at sector 0, the backup right after it at
    // sector 12.
    const std::span<const uint8_t> main(bytes.data(), 12 * 512), backup(bytes.data() + 12 * 512, 12 * 512);
    for (const auto& region : {main, backup})
        EXPECT_EQ(platform::ByteReader(region).le32(11 * 512 + 508), fs::ExFatGeometry::bootRegionChecksum(region.first(11 * 512)));
    // The two boot sectors differ byte for byte, yet sameBootSector must still accept them as the
    // same.
    EXPECT_FALSE(std::equal(main.begin(), main.begin() + 512, backup.begin()));
    EXPECT_TRUE(fs::ExFatGeometry::sameBootSector(main.first(512), backup.first(512)));
    fs::ExFatGeometry g;
    ASSERT_TRUE(g.decode(main.first(512), 0));
    // The root's first cluster must lie inside the 4 MiB read, or the span below would run past
    // the buffer.
    ASSERT_LT(g.clusterOffset(g.rootCluster) + g.clusterBytes, static_cast<int64_t>(bytes.size()));
    std::span<uint8_t> root(bytes.data() + g.clusterOffset(g.rootCluster), static_cast<size_t>(g.clusterBytes));
    int sets = 0;
    for (size_t at = 0; at + 32 <= root.size(); at += 32) {
        // 0x85 opens a file entry set and byte 1 counts its further entries, so a count of 2 spans
        // 96 bytes; sets running past the cluster's end are skipped.
        if (root[at] != 0x85 || at + 32 * (1 + size_t{root[at + 1]}) > root.size()) continue;
        const auto set = root.subspan(at, 32 * (1 + size_t{root[at + 1]}));
        EXPECT_EQ(fs::exfat::entrySetChecksum(set), platform::ByteReader(set).le16(fs::exfat::kSetChecksum)) << at;
        set[set.size() - 1] ^= 1;  // a changed name byte
        EXPECT_NE(fs::exfat::entrySetChecksum(set), platform::ByteReader(set).le16(fs::exfat::kSetChecksum)) << at;
        ++sets;
    }
    // Requires at least three checked sets, so a root with few or no sets cannot pass unnoticed.
    EXPECT_GE(sets, 3);
}
