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
    constexpr size_t kSamples = 16;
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
