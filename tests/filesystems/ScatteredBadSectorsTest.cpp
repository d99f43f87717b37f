// Every parser's fixture read from a disk with unreadable sectors scattered over it (and
// runs that come back short): the parse ends, every file whose data lies on a bad sector is
// reported damaged there (by the damage check and by reading its data, alike), and every
// byte reported readable is the byte of the sound disk. A file reported damaged although
// its own data is whole is one whose metadata the parse said it could not read.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>

#include "filesystems/MemoryTree.h"
#include "filesystems/ParserRegistry.h"
#include "output/DamageCheck.h"
#include "support/FailingReader.h"
#include "support/FixtureReader.h"

using namespace quenlow;
using disk::ByteRange;
using Pieces = std::vector<fs::DataStream::SourcePiece>;

namespace {

const std::pair<const char*, const char*> kFixtures[] = {
    {"ntfs/ntfs.img", "NTFS"},   {"ntfs512/ntfs512.img", "NTFS"}, {"fat/fat16/fat16.img", "FAT16"},
    {"fat/fat32/fat32.img", "FAT32"}, {"exfat/exfat.img", "FAT64"}, {"ext/ext2/ext2.img", "extX"},
    {"ext/ext3/ext3.img", "extX"}, {"ext/ext4/ext4.img", "extX"},   {"hfsplus/hfsplus.img", "HFS+"}};

struct Parsed {
    fs::MemoryTree tree;
    std::unique_ptr<fs::VolumeParser> parser;
    fs::ParseOutcome outcome;
    std::map<std::string, fs::EntryRef> files;  // paths that name one file only
    std::unique_ptr<fs::DataStream> open(fs::EntryRef e) {
        auto data = parser->openData(e, silentFeedback());
        return data.ok() ? std::move(data->stream) : nullptr;
    }
};

void parseOn(disk::readWriteInterface& reader, const char* fileSystem, Parsed& p) {
    volumes::VolumeRecord volume;
    volume.fileSystem = fileSystem;
    volume.volumeSizeText = std::to_string(reader.sizeBytes() >> 20) + "   MB";
    p.parser = fs::findParser(fileSystem)->create(test::setupOn(reader, volume, p.tree));
    p.outcome = test::parseIn(*p.parser);
    std::map<std::string, int> seen;
    std::vector<std::pair<fs::EntryRef, std::string>> walk;
    for (fs::EntryRef e : p.parser->firstLevel()) walk.emplace_back(e, p.parser->name(e));
    while (!walk.empty()) {
        auto [e, path] = walk.back();
        walk.pop_back();
        if (p.parser->isFolder(e) && p.parser->name(e) != ".")
            for (fs::EntryRef k = p.parser->firstChild(e); k != fs::kNoEntry; k = p.parser->nextSibling(k))
                walk.emplace_back(k, path + "/" + p.parser->name(k));
        else if (p.parser->isFile(e) && !p.parser->skipWhenSaving(e) && ++seen[path] == 1)
            p.files[path] = e;
    }
    for (const auto& [path, n] : seen)
        if (n > 1) p.files.erase(path);
}

bool covers(const std::vector<ByteRange>& ranges, uint64_t at, uint64_t length) {
    for (const ByteRange& c : ranges)
        if (c.offset <= at && at + length <= c.end()) return true;
    return false;
}

// The first byte outside the failing stream's damaged ranges that differs, or -1.
int64_t firstWrongByte(fs::DataStream& sound, fs::DataStream& failing) {
    std::string a(1 << 20, '\0'), b(a);
    for (uint64_t at = 0, n = 0; at < sound.size(); at += n) {
        const fs::DataStream::Extent x = sound.extentAt(at), y = failing.extentAt(at);
        n = std::min<uint64_t>({a.size(), std::max<uint64_t>(x.length, 1), std::max<uint64_t>(y.length, 1), sound.size() - at});
        if (x.hole && y.hole) continue;
        a.assign(a.size(), '\0');
        b.assign(b.size(), '\0');
        sound.read(at, a.data(), n);
        failing.read(at, b.data(), n);
        for (uint64_t i = 0; i < n; ++i)
            if (a[i] != b[i] && !covers(failing.damaged(), at + i, 1)) return static_cast<int64_t>(at + i);
    }
    return -1;
}

class ScatteredBadSectors : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(ScatteredBadSectors, TouchedFilesAreReportedDamagedAndTheRestReadsExactly) {
    const auto [name, fileSystem] = GetParam();
    const std::filesystem::path image = std::filesystem::path(QUENLOW_FIXTURE_DIR) / name;
    if (!std::filesystem::exists(image)) GTEST_SKIP() << "fixture missing: " << image;
    test::BuiltArray unused;
    std::string error;
    auto source = test::openFixture(image, test::FixtureArray::none, unused, error);
    ASSERT_TRUE(source) << error;
    Parsed sound, broken;
    parseOn(*source, fileSystem, sound);
    ASSERT_TRUE(sound.outcome.status.ok());

    // One sector in 512, at least 24, anywhere past the first 16 (a boot sector that cannot
    // be read is a failed parse, told elsewhere), and one in the data of every 16th file.
    test::FailingReader failing(*source);
    failing.shortRuns = 7;
    const int64_t sectors = source->sizeBytes() / 512;
    std::mt19937_64 random(24);
    std::uniform_int_distribution<int64_t> pick(16, sectors - 1);
    for (int64_t i = 0; i < std::max<int64_t>(24, sectors / 512); ++i) failing.fail(pick(random) * 512, 512);
    size_t nth = 0;
    for (const auto& [path, entry] : sound.files) {
        Pieces pieces;
        disk::VolumeView view;
        auto stream = sound.open(entry);
        if (nth++ % 16 == 0 && stream && stream->sourcePieces(pieces, view) && !pieces.empty())
            failing.fail(pieces[0].volumeOffset + static_cast<int64_t>(pieces[0].length / 2), 1);
    }
    parseOn(failing, fileSystem, broken);
    ASSERT_TRUE(broken.outcome.status.ok()) << broken.outcome.status.reason();
    const bool metadataLost = !broken.outcome.health.unreadable.empty();
    EXPECT_TRUE(broken.files.size() == sound.files.size() || metadataLost);

    // What the damage check (the `damaged` command) reports, by path.
    std::map<std::string, std::vector<ByteRange>> reported;
    WorkControl control;
    output::DamageCheck(*broken.parser, silentFeedback(), control)
        .checkEntries(broken.parser->firstLevel(), "", [&](const output::DamagedFile& d) { reported[d.path] = d.ranges; });

    int touched = 0, whole = 0, throughMetadata = 0;
    for (const auto& [path, entry] : sound.files) {
        SCOPED_TRACE(path);
        if (!broken.files.count(path)) continue;  // lost with its metadata
        auto good = sound.open(entry), bad = broken.open(broken.files[path]);
        ASSERT_TRUE(good);
        if (!bad) {
            EXPECT_TRUE(reported.count(path));
            continue;
        }
        // Its own bad sectors, as data offsets.
        std::vector<ByteRange> expected = good->damaged();
        Pieces pieces;
        disk::VolumeView view;
        const bool plain = good->sourcePieces(pieces, view);
        for (const auto& p : pieces)
            for (const ByteRange& r : failing.failing()) {
                const uint64_t from = std::max<uint64_t>(r.offset, static_cast<uint64_t>(p.volumeOffset));
                const uint64_t to = std::min<uint64_t>(r.end(), static_cast<uint64_t>(p.volumeOffset) + p.length);
                if (from < to) disk::addRange(expected, p.logical + from - static_cast<uint64_t>(p.volumeOffset), to - from);
            }
        EXPECT_EQ(firstWrongByte(*good, *bad), -1);
        EXPECT_EQ(reported[path], bad->damaged()) << "the damage check and the read disagree";
        for (const ByteRange& r : expected) EXPECT_TRUE(covers(bad->damaged(), r.offset, r.length)) << r.offset;
        if (!plain) continue;
        if (bad->damaged() == expected) {
            ++(expected.empty() ? whole : touched);
        } else {
            ++throughMetadata;
            EXPECT_TRUE(metadataLost) << "damaged beyond its bad sectors, nothing told";
        }
    }
    std::printf("%s: %zu files, %zu listed: %d touched, %d whole, %d hit through metadata\n", name, sound.files.size(),
                broken.files.size(), touched, whole, throughMetadata);
    EXPECT_GT(touched, 0);
    EXPECT_GT(whole, 0);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ScatteredBadSectors, ::testing::ValuesIn(kFixtures), [](const auto& info) {
    std::string n = info.param.first;
    n = n.substr(0, n.find('.'));
    for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
});

}  // namespace
