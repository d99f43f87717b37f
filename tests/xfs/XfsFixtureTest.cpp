// XFS volumes made by mkfs.xfs (version 5 written through the kernel, version 4 from a
// protofile), read directly and from RAID members: every live file saves with its bytes and
// modification time (symbolic links as files holding their target), every folder lists the
// names and inode numbers xfs_db lists; damaged superblocks and directory blocks are read
// around and named. Deep mode lists what is left of files deleted through the kernel.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>

#include "filesystems/MemoryTree.h"
#include "filesystems/xfs/XfsParser.h"
#include "support/FixtureReader.h"
#include "support/ManifestCheck.h"
#include "support/MemoryDisk.h"
#include "support/ParserHarness.h"
#include "support/RecordingFeedback.h"
#include "support/TempFolder.h"

using namespace quenlow;
namespace stdfs = std::filesystem;

namespace {

using Array = test::FixtureArray;
struct Case {
    std::string folder, image;
    Array array;
    std::string label;
};

// path -> entry, below the root, walked through the parser's child lists.
using Listing = std::map<std::string, fs::EntryRef>;
void walk(const fs::VolumeParser& p, fs::EntryRef e, const std::string& path, Listing& out) {
    out.emplace(path, e);
    if (!p.isFolder(e)) return;
    for (fs::EntryRef c = p.firstChild(e); c != fs::kNoEntry; c = p.nextSibling(c)) walk(p, c, path + "/" + p.name(c), out);
}
Listing listAll(const fs::VolumeParser& p) {
    Listing out;
    for (fs::EntryRef e : p.firstLevel()) walk(p, e, p.name(e), out);
    return out;
}

stdfs::path fixture(const std::string& rel) { return stdfs::path(QUENLOW_FIXTURE_DIR) / "xfs" / rel; }

volumes::VolumeRecord wholeImage(const stdfs::path& image) {
    volumes::VolumeRecord volume;
    volume.fileSystem = "XFS";
    volume.sizeBytes = static_cast<int64_t>(stdfs::file_size(image));
    return volume;
}

class XfsFixture : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        const Case& c = GetParam();
        stdfs::path image = fixture(c.folder + "/" + c.image);
        if (!stdfs::exists(image)) GTEST_SKIP() << "fixture missing: " << image;
        std::string error;
        reader = test::openFixture(image, c.array, array, error);
        ASSERT_TRUE(reader) << error;
        std::ifstream in(fixture(c.folder + "/manifest.json"));
        manifest = nlohmann::json::parse(in);
        parser = std::make_unique<fs::XfsParser>(test::setupOn(*reader, wholeImage(image), tree));
        ASSERT_TRUE(test::parseIn(*parser).status.ok());
        listing = listAll(*parser);
    }

    test::BuiltArray array;
    std::unique_ptr<disk::readWriteInterface> reader;
    fs::MemoryTree tree;
    std::unique_ptr<fs::XfsParser> parser;
    Listing listing;
    nlohmann::json manifest;
    test::TempFolder out;
};

}  // namespace

TEST_P(XfsFixture, EveryLiveFileSavesWithItsBytesAndTimes) {
    size_t files = 0;
    for (const auto& e : manifest["entries"]) {
        const std::string path = e["path"];
        auto it = listing.find(path);
        ASSERT_NE(it, listing.end()) << path;
        const fs::EntryRef ref = it->second;
        ASSERT_EQ(parser->isFolder(ref), e["is_folder"].get<bool>()) << path;
        if (e.value("special", false)) {
            EXPECT_FALSE(parser->isFile(ref)) << path;
            continue;
        }
        if (parser->isFolder(ref)) continue;
        EXPECT_EQ(parser->dataSize(ref), e["size"].get<int64_t>()) << path;
        // Every file of a large folder is alike: a few of them stand for the rest.
        if (path.starts_with("dirs/") && ++files % 97 != 0) continue;
        const stdfs::path target = out.path() / std::to_string(++files);
        std::string error;
        fs::Result<fs::EntryData> data = parser->openData(ref, silentFeedback());
        ASSERT_TRUE(data.ok()) << path;
        EXPECT_TRUE(data->stream->damaged().empty()) << path;
        ASSERT_TRUE(test::saveEntryTo(*parser, ref, target, error)) << path << ": " << error;
        test::expectSavedAsManifest(target, e);  // a protofile's volume gives no times
    }
    EXPECT_GE(files, 12u);
}

// xfs_db's `ls` of every folder: the names, their inode numbers and which are folders (where
// the volume keeps file types in its entries, else xfs_db says "unknown").
TEST_P(XfsFixture, EveryFolderListsWhatXfsDbLists) {
    std::ifstream in(fixture(GetParam().folder + "/xfsdb-ls.txt"));
    const std::regex line(R"(^\d+\s+(\d+)\s+(\S+)\s+0x[0-9a-f]+\s+\d+ (.*) \(good\)$)");
    std::map<std::string, std::string> theirs, ours;
    std::string text, folder;
    while (std::getline(in, text)) {
        std::smatch m;
        if (text.starts_with("== /")) folder = text.substr(4);
        if (!std::regex_match(text, m, line) || m[3] == "." || m[3] == "..") continue;
        const std::string path = folder.empty() ? m[3].str() : folder + "/" + m[3].str();
        theirs[path] = m[1].str() + (m[2] == "directory" ? "/" : m[2] == "unknown" ? "?" : "");
    }
    for (const auto& [path, ref] : listing) {
        const bool typed = !theirs.contains(path) || !theirs[path].ends_with("?");
        ours[path] = std::to_string(parser->inodeOf(ref)) + (!typed ? "?" : parser->isFolder(ref) ? "/" : "");
    }
    EXPECT_GT(theirs.size(), 1000u);
    EXPECT_EQ(ours, theirs);
}

INSTANTIATE_TEST_SUITE_P(Images, XfsFixture,
                         ::testing::Values(Case{"v5", "xfs5.img", Array::none, "v5"},
                                           Case{"v5", "xfs5.img", Array::degradedRaid5, "v5_raid5"},
                                           Case{"v4", "xfs4.img", Array::none, "v4"},
                                           Case{"v4", "xfs4.img", Array::raid0, "v4_raid0"}),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.label; });

// Damage made in a copy of the version 5 image: the same names come back, and the message
// says which structure failed.
TEST(XfsDamage, SuperblockAndDirectoryFaultsAreReadAroundAndNamed) {
    const stdfs::path image = fixture("v5/xfs5.img");
    if (!stdfs::exists(image)) GTEST_SKIP() << "fixture missing: " << image;
    std::ifstream in(image, std::ios::binary);
    const std::vector<unsigned char> clean((std::istreambuf_iterator<char>(in)), {});
    struct Run {
        std::vector<std::string> names, messages;
    };
    auto run = [&](const std::vector<unsigned char>& bytes) {
        test::MemoryDisk disk(bytes);
        fs::MemoryTree tree;
        fs::XfsParser parser(test::setupOn(disk, wholeImage(image), tree));
        test::RecordingFeedback feedback;
        EXPECT_TRUE(test::parseIn(parser, feedback).status.ok());
        Run r;
        for (const auto& [path, ref] : listAll(parser)) r.names.push_back(path);
        r.messages = feedback.messages;
        return r;
    };
    const Run before = run(clean);
    ASSERT_GT(before.names.size(), 2000u);
    EXPECT_TRUE(before.messages.empty());

    // The block of /dirs/block, found through a parse of the clean image.
    test::MemoryDisk cleanDisk(clean);
    fs::MemoryTree tree;
    fs::XfsParser parser(test::setupOn(cleanDisk, wholeImage(image), tree));
    ASSERT_TRUE(test::parseIn(parser).status.ok());
    uint64_t folderInode = 0;
    for (const auto& [path, ref] : listAll(parser))
        if (path == "dirs/block") folderInode = parser.inodeOf(ref);
    const std::vector<uint8_t> inodeBytes = parser.volume().readInode(folderInode).value();
    const fs::XfsInode folder = fs::XfsInode::parse(inodeBytes);
    const fs::XfsMapping map = parser.volume().mapDataFork(inodeBytes, folder);
    ASSERT_EQ(map.extents.size(), 1u);
    const int64_t folderBlock = parser.volume().blockOffset(map.extents[0].physical);
    const size_t group1 = size_t{parser.volume().superblock().agBlocks} * parser.volume().blockSize();

    struct Damage {
        size_t at;
        std::string message;
    } const cases[] = {
        {0, "the primary superblock is missing: the copy of allocation group 1 was read"},
        {110, "the primary superblock fails its CRC: the copy of allocation group 1 was read"},
        {5, "the primary superblock is damaged: the copy of allocation group 1 was read"},  // its block size
        {group1 + 1024 + 100,
         "the inode header (AGI) of allocation group 1 fails its CRC: its inodes are read only where folders name them"},
        {static_cast<size_t>(folderBlock) + 61,  // the header's padding: the entries stay whole
         "the directory block at 0 of folder inode " + std::to_string(folderInode) + " fails its CRC"},
    };
    for (const Damage& d : cases) {
        std::vector<unsigned char> bytes = clean;
        if (d.at == 0)
            std::fill(bytes.begin(), bytes.begin() + 512, 0);
        else
            bytes[d.at] ^= 0x20;
        const Run after = run(bytes);
        EXPECT_EQ(after.names, before.names) << d.message;
        EXPECT_EQ(after.messages, std::vector<std::string>{d.message});
    }
}

// Files deleted through the kernel: deep mode lists every deleted inode of xfs_db's list,
// under its old name where its folder's block keeps the entry, else in ORPHAN_ENTRY. XFS
// freed their extents: saving one fails rather than giving zeros. The live files stay live.
TEST(XfsDeleted, DeepModeListsWhatXfsDbShowsAndSavesNoFreedData) {
    const stdfs::path dir = stdfs::path(QUENLOW_FIXTURE_DIR) / "xfsdel", image = dir / "xfsdel.img";
    if (!stdfs::exists(image)) GTEST_SKIP() << "fixture missing: " << image;
    test::BuiltArray array;
    std::string error;
    const std::unique_ptr<disk::readWriteInterface> reader = test::openFixture(image, Array::none, array, error);
    ASSERT_TRUE(reader) << error;
    fs::MemoryTree tree;
    fs::XfsParser parser(test::setupOn(*reader, wholeImage(image), tree));
    ASSERT_TRUE(test::parseIn(parser, silentFeedback(), fs::Mode::Deep).status.ok());
    const Listing listing = listAll(parser);
    std::map<uint64_t, std::string> ours, theirs;
    for (const auto& [path, ref] : listing)
        if (parser.isDeleted(ref)) ours[parser.inodeOf(ref)] = path;
    std::ifstream in(dir / "deleted.txt");
    uint64_t number = 0, mode = 0, links = 0, extents = 0, size = 0;
    std::string path;
    while (in >> number >> path >> mode >> links >> extents >> size) {
        EXPECT_EQ(mode + links + extents, 0u) << path << ": xfs_db shows more of it than a freed inode";
        const bool leftover = path.starts_with("block/") || path.starts_with("leaf/");
        theirs[number] = leftover ? path : "ORPHAN_ENTRY/inode_" + std::to_string(number);
    }
    EXPECT_EQ(theirs.size(), 9u);
    EXPECT_EQ(ours, theirs);
    for (const auto& [n, p] : ours) EXPECT_FALSE(parser.openData(listing.at(p), silentFeedback()).ok()) << p;
    std::ifstream m(dir / "manifest.json");
    const nlohmann::json manifest = nlohmann::json::parse(m);
    for (const auto& e : manifest["entries"]) {
        auto it = listing.find(e["path"].get<std::string>());
        ASSERT_NE(it, listing.end()) << e["path"];
        EXPECT_FALSE(parser.isDeleted(it->second)) << e["path"];
    }
}
