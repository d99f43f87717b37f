// Metadata that cannot be read never makes entries vanish silently: on every parser's
// fixture, each sampled sector the parse reads is made to fail (directly, and under the
// array kinds the fixture tests use); the parse then lists what it listed before, or it
// names the unreadable structures with that sector among them, or it fails. Sound
// fixtures report nothing and are not called inconsistent.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>

#include "filesystems/MemoryTree.h"
#include "filesystems/ParserRegistry.h"
#include "disk/FileReadSeekRaid.h"
#include "support/ArrayBuilder.h"
#include "support/FailingReader.h"
#include "support/FixtureReader.h"
#include "support/ParserHarness.h"

using namespace quenlow;

namespace {

struct Fixture {
    const char* folder;
    const char* image;
    const char* fileSystem;
};

const Fixture kFixtures[] = {
    {"ntfs", "ntfs.img", "NTFS"},
    {"ntfs512", "ntfs512.img", "NTFS"},
    {"fat/fat16", "fat16.img", "FAT16"},
    {"fat/fat32", "fat32.img", "FAT32"},
    {"exfat", "exfat.img", "FAT64"},
    {"ext/ext2", "ext2.img", "extX"},
    {"ext/ext3", "ext3.img", "extX"},
    {"ext/ext4", "ext4.img", "extX"},
    {"hfsplus", "hfsplus.img", "HFS+"},
};

std::string nameOf(const Fixture& f, test::FixtureArray a) { return std::string(f.folder) + test::suffixOf(a); }

// Every path the parse shows, deleted ones marked, each with how often it shows.
using Listing = std::map<std::string, int>;

struct Parsed {
    fs::ParseOutcome outcome;
    Listing listing;
};

Parsed parseOn(disk::readWriteInterface& reader, const Fixture& f) {
    volumes::VolumeRecord volume;
    volume.fileSystem = f.fileSystem;
    volume.volumeSizeText = std::to_string(std::max<int64_t>(reader.sizeBytes(), 0) >> 20) + "   MB";
    const fs::ParserInfo* info = fs::findParser(f.fileSystem);
    EXPECT_NE(info, nullptr);
    fs::MemoryTree tree;
    auto parser = info->create(test::setupOn(reader, volume, tree));
    Parsed p;
    p.outcome = test::parseIn(*parser);
    std::vector<std::pair<fs::EntryRef, std::string>> walk;
    for (fs::EntryRef e : parser->firstLevel()) walk.emplace_back(e, parser->name(e));
    for (size_t steps = 0; !walk.empty() && steps < 200000; ++steps) {
        auto [e, path] = walk.back();
        walk.pop_back();
        ++p.listing[path + (parser->isDeleted(e) ? " (deleted)" : "")];
        if (parser->isFolder(e) && path.size() < 4000)
            for (fs::EntryRef k = parser->firstChild(e); k != fs::kNoEntry; k = parser->nextSibling(k))
                walk.emplace_back(k, path + "/" + parser->name(k));
    }
    return p;
}

bool names(const fs::UnreadableMetadata& account, int64_t byte) {
    for (const fs::UnreadableStructures& k : account.kinds())
        for (const disk::ByteRange& r : k.ranges)
            if (static_cast<uint64_t>(byte) >= r.offset && static_cast<uint64_t>(byte) < r.end()) return true;
    return false;
}

class UnreadableMetadata : public ::testing::TestWithParam<std::tuple<Fixture, test::FixtureArray>> {
protected:
    void SetUp() override {
        const auto& [f, kind] = GetParam();
        const std::filesystem::path image = std::filesystem::path(QUENLOW_FIXTURE_DIR) / f.folder / f.image;
        if (!std::filesystem::exists(image)) GTEST_SKIP() << "fixture missing: " << image;
        std::string error;
        source = test::openFixture(image, kind, array, error);
        ASSERT_TRUE(source) << error;
    }
    test::BuiltArray array;
    std::unique_ptr<disk::readWriteInterface> source;
};

TEST_P(UnreadableMetadata, NoSectorTheParseReadsIsLostSilently) {
    const Fixture& f = std::get<0>(GetParam());
    test::FailingReader recording(*source);
    recording.record = true;
    const Parsed whole = parseOn(recording, f);
    ASSERT_TRUE(whole.outcome.status.ok()) << whole.outcome.status.reason();
    EXPECT_TRUE(whole.outcome.health.unreadable.empty());
    EXPECT_FALSE(whole.outcome.health.consistency.inconsistent()) << fs::describeSigns(whole.outcome.health.consistency);
    ASSERT_GT(whole.listing.size(), 5u);

    // Sectors the parse read, sampled evenly (the boot sector's failure is a failed parse
    // or its backup, told elsewhere).
    std::vector<int64_t> read(recording.sectorsRead.begin(), recording.sectorsRead.end());
    read.erase(std::remove(read.begin(), read.end(), 0), read.end());
    ASSERT_FALSE(read.empty());
    constexpr size_t kSamples = 48;
    int reported = 0;
    for (size_t i = 0; i < std::min(kSamples, read.size()); ++i) {
        const int64_t sector = read[i * read.size() / std::min(kSamples, read.size())];
        SCOPED_TRACE("sector " + std::to_string(sector));
        test::FailingReader failing(*source);
        failing.fail(sector * 512, 512);
        const Parsed broken = parseOn(failing, f);
        if (!broken.outcome.status.ok()) continue;
        const fs::UnreadableMetadata& account = broken.outcome.health.unreadable;
        if (account.empty()) {
            EXPECT_EQ(broken.listing, whole.listing) << "entries changed and nothing was said";
            continue;
        }
        ++reported;
        EXPECT_TRUE(names(account, sector * 512));
        // Metadata that cannot be read is not a sign of wrong array options.
        EXPECT_FALSE(broken.outcome.health.consistency.inconsistent()) << fs::describeSigns(broken.outcome.health.consistency);
        for (const fs::UnreadableStructures& k : account.kinds()) EXPECT_FALSE(fs::describeUnreadable(k).empty());
    }
    EXPECT_GT(reported, 0) << "no sampled failure was reported";
}

INSTANTIATE_TEST_SUITE_P(Fixtures, UnreadableMetadata,
                         ::testing::Combine(::testing::ValuesIn(kFixtures),
                                            ::testing::Values(test::FixtureArray::none, test::FixtureArray::raid0,
                                                              test::FixtureArray::degradedRaid5)),
                         [](const auto& info) {
                             std::string n = nameOf(std::get<0>(info.param), std::get<1>(info.param));
                             std::replace_if(n.begin(), n.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
                             return n;
                         });

// A range inside the MFT that cannot be read: its records are counted and named, and the
// entries still listed plus those said to be missing are at least the entries of the
// whole volume.
TEST(UnreadableMetadataNtfs, ARangeOfTheMftIsCountedAndNamed) {
    const std::filesystem::path image = std::filesystem::path(QUENLOW_FIXTURE_DIR) / "ntfs" / "ntfs.img";
    if (!std::filesystem::exists(image)) GTEST_SKIP() << "fixture missing: " << image;
    test::BuiltArray array;
    std::string error;
    auto source = test::openFixture(image, test::FixtureArray::degradedRaid5, array, error);
    ASSERT_TRUE(source) << error;
    const Fixture f = kFixtures[0];
    const Parsed whole = parseOn(*source, f);
    uint8_t boot[512];
    ASSERT_TRUE(source->seek(0) && source->read(boot, 512));
    const int64_t mft = static_cast<int64_t>(boot[48] | boot[49] << 8 | boot[50] << 16) * 4096;
    test::FailingReader failing(*source);
    failing.fail(mft + 40 * 1024, 30 * 1024);  // records 40 to 69: files of the fixture
    const Parsed broken = parseOn(failing, f);
    ASSERT_TRUE(broken.outcome.status.ok());
    const auto& kinds = broken.outcome.health.unreadable.kinds();
    ASSERT_EQ(kinds.size(), 1u);
    EXPECT_EQ(kinds[0].kind, fs::MetadataKind::MftRecords);
    EXPECT_EQ(kinds[0].count, 30u);
    ASSERT_EQ(kinds[0].ranges.size(), 1u);
    EXPECT_EQ(kinds[0].ranges[0], (disk::ByteRange{static_cast<uint64_t>(mft + 40 * 1024), 30 * 1024}));
    EXPECT_EQ(fs::describeUnreadable(kinds[0]), "30 MFT records could not be read: sectors " +
                                                    std::to_string(mft / 512 + 80) + "-" + std::to_string(mft / 512 + 139) +
                                                    " (up to 30 entries may be missing)");
    size_t listed = 0, before = 0;
    for (const auto& [path, n] : broken.listing) listed += static_cast<size_t>(n);
    for (const auto& [path, n] : whole.listing) before += static_cast<size_t>(n);
    EXPECT_LT(listed, before);
    EXPECT_GE(listed + broken.outcome.health.unreadable.entriesMayBeMissing(), before);
}

}  // namespace

namespace {

// The fixture striped as a three-member RAID-5 (layout 3, stripe 64), read back with
// `layout`, `stripe` and the members in `order`.
std::unique_ptr<disk::FileReadSeekRaid> readBack(const test::BuiltArray& array, int layout, int64_t stripe,
                                                 const std::vector<size_t>& order) {
    auto raid = std::make_unique<disk::FileReadSeekRaid>();
    for (size_t m : order) raid->memberNames.push_back(array.memberPaths[m]);
    raid->partitionOffsets.assign(order.size(), 0);
    raid->level = 5;
    raid->parityLayout = layout;
    raid->stripeSectors = stripe;
    if (!raid->open()) return nullptr;
    return raid;
}

}  // namespace

// Wrong array options give a volume that does not read as one file system: the parse says
// so (or fails) for most wrong geometries, and never for the right one.
TEST(InconsistentVolume, WrongGeometriesAreToldAndTheRightOneNever) {
    struct Geometry {
        int layout;
        int64_t stripe;
        std::vector<size_t> order;
    };
    const Geometry right{3, 64, {0, 1, 2}};
    const Geometry wrong[] = {{1, 64, {0, 1, 2}}, {2, 64, {0, 1, 2}}, {3, 16, {0, 1, 2}},
                              {3, 128, {0, 1, 2}}, {3, 64, {1, 0, 2}}, {3, 64, {2, 1, 0}}};
    int toldAll = 0, wrongAll = 0;
    for (const Fixture& f : kFixtures) {
        SCOPED_TRACE(f.folder);
        const std::filesystem::path image = std::filesystem::path(QUENLOW_FIXTURE_DIR) / f.folder / f.image;
        if (!std::filesystem::exists(image)) continue;
        const test::BuiltArray array = test::ArrayBuilder::raid5(3, 3, 64).buildFromFile(image.string());
        auto raid = readBack(array, right.layout, right.stripe, right.order);
        ASSERT_TRUE(raid);
        const Parsed truth = parseOn(*raid, f);
        ASSERT_TRUE(truth.outcome.status.ok());
        EXPECT_FALSE(truth.outcome.health.consistency.inconsistent()) << fs::describeSigns(truth.outcome.health.consistency);
        int told = 0, plausible = 0;
        for (const Geometry& g : wrong) {
            auto other = readBack(array, g.layout, g.stripe, g.order);
            ASSERT_TRUE(other);
            const Parsed p = parseOn(*other, f);
            const bool inconsistent = p.outcome.health.consistency.inconsistent();
            if (!p.outcome.status.ok() || inconsistent) ++told;
            else if (p.listing != truth.listing) ++plausible;
            // An empty volume where there are files is never a success.
            if (p.listing.empty()) {
                EXPECT_TRUE(!p.outcome.status.ok() || inconsistent) << g.layout << " " << g.stripe;
            }
            std::printf("%-10s layout %d stripe %3lld order %zu%zu%zu: %s%s %s\n", f.folder, g.layout,
                        static_cast<long long>(g.stripe), g.order[0], g.order[1], g.order[2],
                        p.outcome.status.ok() ? "parsed" : "failed", inconsistent ? ", inconsistent" : "",
                        fs::describeSigns(p.outcome.health.consistency).c_str());
        }
        std::printf("%-10s told %d, plausible garbage %d\n", f.folder, told, plausible);
        toldAll += told;
        wrongAll += static_cast<int>(std::size(wrong));
    }
    // Measured: all but exFAT's (no entry-set checksums are weighed) are told.
    EXPECT_GE(toldAll * 10, wrongAll * 6) << toldAll << " of " << wrongAll;
}
