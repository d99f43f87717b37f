// A Btrfs volume written by the kernel (zlib, LZO and zstd extents, a subvolume and its
// snapshot, reflinks, sparse and preallocated files), read directly and from RAID members:
// every live file saves with the bytes and times of the manifest and of what `btrfs restore`
// read back, and the volume survives the loss of its first superblock and of one copy of
// its DUP metadata.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "filesystems/MemoryTree.h"
#include "filesystems/btrfs/BtrfsParser.h"
#include "recovery/DiskSet.h"
#include "support/FixtureReader.h"
#include "support/MemoryDisk.h"
#include "support/RecordingFeedback.h"
#include "support/TempFolder.h"
#include "volumes/BootSector.h"

using namespace quenlow;
namespace stdfs = std::filesystem;

namespace {

using Array = test::FixtureArray;

stdfs::path fixtureDir() { return stdfs::path(QUENLOW_FIXTURE_DIR) / "btrfs"; }

nlohmann::json load(const stdfs::path& p) {
    std::ifstream in(p);
    return nlohmann::json::parse(in);
}

// Every path below the first level, '/'-separated, with its entry.
std::map<std::string, fs::EntryRef> listingOf(const fs::VolumeParser& parser) {
    std::map<std::string, fs::EntryRef> out;
    std::vector<std::pair<fs::EntryRef, std::string>> stack;
    for (fs::EntryRef e : parser.firstLevel()) stack.emplace_back(e, parser.name(e));
    while (!stack.empty() && out.size() < 100000) {
        auto [e, path] = stack.back();
        stack.pop_back();
        out.emplace(path, e);
        if (parser.isFolder(e))
            for (fs::EntryRef c = parser.firstChild(e); c != fs::kNoEntry; c = parser.nextSibling(c))
                stack.emplace_back(c, path + "/" + parser.name(c));
    }
    return out;
}

// Where the root blocks lie (both DUP copies of each): of the root trees the superblock's
// backup roots name, or else of the first file tree.
std::vector<uint64_t> rootCopies(const std::vector<unsigned char>& bytes, bool backups) {
    test::MemoryDisk disk(bytes);
    fs::BtrfsVolume v(disk::VolumeView(disk, 0));
    std::string error;
    std::vector<uint64_t> out;
    if (!v.open(static_cast<int64_t>(bytes.size()), error)) return out;
    std::vector<uint64_t> roots;
    for (const fs::BtrfsBackupRoot& b : v.superblock().backups) roots.push_back(b.treeRoot);
    if (!backups) {
        roots.clear();
        const fs::BtrfsKey item{fs::btrfs::kFsTree, fs::btrfs::kRootItem, 0};
        v.walk(v.superblock().root, v.superblock().rootLevel, item, {item.objectid, item.type, UINT64_MAX},
               [&](const fs::BtrfsKey&, std::span<const uint8_t> data) {
                   fs::BtrfsRootItem r;
                   if (fs::BtrfsRootItem::parse(data, r)) roots.push_back(r.bytenr);
                   return true;
               });
    }
    for (uint64_t logical : roots) {
        uint64_t run = 0;
        for (uint64_t at : v.chunks().locate(logical, v.superblock().devid, run)) out.push_back(at);
    }
    return out;
}

std::vector<unsigned char> imageBytes() {
    std::ifstream in(fixtureDir() / "btrfs.img", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class BtrfsFixture : public ::testing::TestWithParam<Array> {
protected:
    void SetUp() override {
        const stdfs::path image = fixtureDir() / "btrfs.img";
        if (!stdfs::exists(image)) GTEST_SKIP() << "fixture missing: " << image;
        std::string error;
        reader = test::openFixture(image, GetParam(), array, error);
        ASSERT_TRUE(reader) << error;
        volume.fileSystem = "Btrfs";
        volume.sizeBytes = static_cast<int64_t>(stdfs::file_size(image));
        parser = std::make_unique<fs::BtrfsParser>(test::setupOn(*reader, volume, tree));
        ASSERT_TRUE(test::parseIn(*parser).status.ok());
        listing = listingOf(*parser);
    }
    // Saves the file at `path`: its digest (a link's target as text), its modification time.
    std::string save(const std::string& path, struct stat& st) {
        bool damaged = false;
        const std::string digest =
            test::saveAndHash(*parser, listing.at(path), out.path() / std::to_string(++saved), damaged, &st);
        EXPECT_FALSE(damaged) << path;
        return digest;
    }

    test::BuiltArray array;
    std::unique_ptr<disk::readWriteInterface> reader;
    volumes::VolumeRecord volume;
    fs::MemoryTree tree;
    std::unique_ptr<fs::BtrfsParser> parser;
    std::map<std::string, fs::EntryRef> listing;
    test::TempFolder out;
    int saved = 0;
};

}  // namespace

TEST_P(BtrfsFixture, EveryLiveFileSavesAsTheManifestAndTheRestoreToolSay) {
    const nlohmann::json manifest = load(fixtureDir() / "manifest.json");
    size_t files = 0;
    for (const auto& e : manifest["entries"]) {
        const std::string path = e["path"];
        ASSERT_TRUE(listing.count(path)) << path;
        const fs::EntryRef ref = listing[path];
        ASSERT_EQ(parser->isFolder(ref), e["is_folder"].get<bool>()) << path;
        EXPECT_EQ(parser->isFile(ref), !e.value("special", false) && !e["is_folder"].get<bool>()) << path;
        if (!parser->isFile(ref)) continue;
        ++files;
        struct stat st {};
        const std::string digest = save(path, st);
        const std::string expected =
            e.contains("symlink") ? test::Sha256::of(e["symlink"].get<std::string>()) : e["sha256"].get<std::string>();
        EXPECT_EQ(digest, expected) << path;
        EXPECT_EQ(parser->dataSize(ref), e["size"].get<int64_t>()) << path;
        EXPECT_EQ(st.st_mtim.tv_sec, e["mtime_sec"].get<int64_t>()) << path;
        EXPECT_EQ(st.st_mtim.tv_nsec, e["mtime_nsec"].get<int64_t>()) << path;
    }
    EXPECT_GE(files, 30u);
    EXPECT_EQ(listing.size(), manifest["entries"].size());
    // The restore tool's files (it leaves out devices and pipes) save with the same bytes.
    for (const auto& e : load(fixtureDir() / "restore.json")) {
        if (e["is_folder"].get<bool>() || e.contains("symlink")) continue;
        struct stat st {};
        EXPECT_EQ(save(e["path"], st), e["sha256"].get<std::string>()) << e["path"];
    }
}

INSTANTIATE_TEST_SUITE_P(Arrays, BtrfsFixture, ::testing::Values(Array::none, Array::raid0, Array::degradedRaid5),
                         [](const ::testing::TestParamInfo<Array>& info) {
                             return std::string("image") + test::suffixOf(info.param);
                         });

// The volume is found by its superblock 64 KiB in; with the first superblock gone it is read
// through the copy at 64 MiB, and with one copy of a DUP tree block gone through the other;
// with both copies gone through the backup roots (saying so), and with those gone too the
// parse fails with a message instead of listing nothing.
TEST(BtrfsDamage, SuperblockCopiesAndDupMetadataStandIn) {
    if (!stdfs::exists(fixtureDir() / "btrfs.img")) GTEST_SKIP() << "fixture missing";
    std::vector<unsigned char> bytes = imageBytes();
    const volumes::BootSector::Verdict v = volumes::BootSector::btrfsSuperblock(bytes.data() + 65536);
    EXPECT_EQ(v.fileSystem, "Btrfs");
    EXPECT_EQ(v.sizeSectors * 512, bytes.size());
    EXPECT_EQ(recovery::wholeVolume(test::MemoryDisk(bytes)).fileSystem, "Btrfs");

    struct Run {
        bool ok;
        size_t entries;
        std::vector<std::string> messages;
        std::vector<uint64_t> rootCopies;
    };
    auto run = [](std::vector<unsigned char> b) {
        test::MemoryDisk disk(std::move(b));
        volumes::VolumeRecord volume;
        volume.sizeBytes = static_cast<int64_t>(disk.data.size());
        fs::MemoryTree tree;
        fs::BtrfsParser parser(test::setupOn(disk, volume, tree));
        test::RecordingFeedback feedback;
        Run r{test::parseIn(parser, feedback).status.ok(), 0, feedback.messages, {}};
        r.entries = listingOf(parser).size();
        uint64_t length = 0;
        if (r.ok)
            r.rootCopies = parser.volume().chunks().locate(parser.volume().superblock().root,
                                                           parser.volume().superblock().devid, length);
        return r;
    };
    const Run whole = run(bytes);
    ASSERT_TRUE(whole.ok);
    ASSERT_EQ(whole.rootCopies.size(), 2u);  // metadata DUP
    std::fill_n(bytes.begin() + 65536, 4096, 0);
    const Run copy = run(bytes);
    EXPECT_EQ(copy.entries, whole.entries);
    ASSERT_EQ(copy.messages.size(), 1u);
    EXPECT_NE(copy.messages[0].find("64 MiB"), std::string::npos);
    // The first file tree's root block gone in both copies: read through a backup root's.
    std::vector<unsigned char> fsGone = bytes;
    const std::vector<uint64_t> fsRoot = rootCopies(bytes, false);
    ASSERT_EQ(fsRoot.size(), 2u);
    for (uint64_t at : fsRoot) std::fill_n(fsGone.begin() + static_cast<std::ptrdiff_t>(at), 4096, 0xEE);
    const Run fsBackup = run(fsGone);
    EXPECT_EQ(fsBackup.entries, whole.entries);
    ASSERT_FALSE(fsBackup.messages.empty());
    EXPECT_NE(fsBackup.messages.back().find("file tree of generation"), std::string::npos) << fsBackup.messages.back();
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(whole.rootCopies[0]), 4096, 0xEE);
    EXPECT_EQ(run(bytes).entries, whole.entries);
    // Both copies gone: the root tree of an earlier commit (its blocks were copied, not
    // written over) gives the volume, and the message says which.
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(whole.rootCopies[1]), 4096, 0xEE);
    const Run backup = run(bytes);
    ASSERT_TRUE(backup.ok);
    EXPECT_EQ(backup.entries, whole.entries);
    ASSERT_FALSE(backup.messages.empty());
    EXPECT_NE(backup.messages.back().find("through the backup roots of generation"), std::string::npos)
        << backup.messages.back();
    // Every backup root's tree block gone too: nothing names a file tree, and the parse says so.
    for (uint64_t at : rootCopies(bytes, true)) std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), 4096, 0xEE);
    EXPECT_FALSE(run(bytes).ok);
}

// Files and a folder tree deleted after a commit: deep mode finds them in the tree blocks of
// older commits under their former paths, marked deleted, with the bytes the manifest and
// `btrfs restore -t` of the older root give; the standard listing has only the live ones.
TEST(BtrfsDeep, DeletedFilesComeBackFromOlderTreeBlocks) {
    const stdfs::path dir = stdfs::path(QUENLOW_FIXTURE_DIR) / "btrfsdel";
    if (!stdfs::exists(dir / "btrfsdel.img")) GTEST_SKIP() << "fixture missing";
    std::ifstream in(dir / "btrfsdel.img", std::ios::binary);
    test::MemoryDisk disk(std::vector<unsigned char>{std::istreambuf_iterator<char>(in), {}});
    const nlohmann::json manifest = load(dir / "manifest.json");
    std::map<std::string, std::string> older;  // what the restore tool read from the older root
    for (const auto& e : load(dir / "restore-old.json"))
        if (e.contains("sha256")) older[e["path"]] = e["sha256"];
    test::TempFolder out;
    for (fs::Mode mode : {fs::Mode::Standard, fs::Mode::Deep}) {
        volumes::VolumeRecord volume;
        volume.sizeBytes = static_cast<int64_t>(disk.data.size());
        fs::MemoryTree tree;
        fs::BtrfsParser parser(test::setupOn(disk, volume, tree));
        ASSERT_TRUE(test::parseIn(parser, silentFeedback(), mode).status.ok());
        const std::map<std::string, fs::EntryRef> listing = listingOf(parser);
        for (const auto& e : manifest["entries"]) EXPECT_FALSE(parser.isDeleted(listing.at(e["path"])));
        for (const auto& e : manifest["deleted"]) {
            const std::string path = e["path"];
            ASSERT_EQ(listing.count(path), mode == fs::Mode::Deep ? 1u : 0u) << path;
            if (mode != fs::Mode::Deep) continue;
            const fs::EntryRef ref = listing.at(path);
            EXPECT_TRUE(parser.isDeleted(ref)) << path;
            ASSERT_EQ(parser.isFolder(ref), e["is_folder"].get<bool>()) << path;
            if (parser.isFolder(ref)) continue;
            bool damaged = false;
            struct stat st {};
            const std::string digest = test::saveAndHash(parser, ref, out.path() / path.substr(path.rfind('/') + 1),
                                                         damaged, &st);
            EXPECT_EQ(digest, e["sha256"].get<std::string>()) << path;
            EXPECT_EQ(digest, older[path]) << path;
        }
        EXPECT_EQ(listing.size(), manifest["entries"].size() + (mode == fs::Mode::Deep ? manifest["deleted"].size() : 0));
    }
}
