// A volume whose boot sector is wiped is read through its file system's own backup copy
// (NTFS: the last sector, FAT32: sector 6, exFAT: sector 12) and saves every live file as
// before; with the backup wiped too it is refused as before.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <nlohmann/json.hpp>

#include "filesystems/MemoryTree.h"
#include "filesystems/ParserRegistry.h"
#include "support/MemoryDisk.h"
#include "support/ParserHarness.h"
#include "support/RecordingFeedback.h"
#include "support/Sha256.h"

using namespace quenlow;

namespace {

// Wipes the boot sector of fixture images and checks that each parser falls back to its backup
// copy and still saves every manifest file with the right hash. Each image is loaded whole into
// memory and its sector 0 zeroed. Each one is parsed twice: once with the backup intact, expecting
// the backup message and a full tree, and once with the backup also zeroed, where FAT32 and exFAT
// must refuse but NTFS still parses. A second test corrupts single NTFS parameter-block fields
// rather than wiping the sector. It expects the same fallback, or a table search when the backup
// is gone.
struct Case {
    const char* folder;
    const char* image;
    const char* fileSystem;
    int64_t backupSector;  // where the copy lies; < 0: counted from the volume's end
    bool refusedWithoutBoth;  // NTFS instead scans for the $MFT's record
};

// Returns the whole file; an unreadable file yields an empty vector, which the callers assert
// against.
std::vector<unsigned char> readImage(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void wipeSector(std::vector<unsigned char>& bytes, int64_t sector) {
    // Negative sectors count back from the end: -1 on a 2048-sector image is sector 2047, bytes
    // 1048064 to 1048575.
    const size_t at = static_cast<size_t>(sector < 0 ? static_cast<int64_t>(bytes.size()) / 512 + sector : sector) * 512;
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + 512), 0);
}

}  // namespace

TEST(BackupBoot, AWipedBootSectorIsReadFromItsBackup) {
    const Case cases[] = {{"ntfs512", "ntfs512.img", "NTFS", -1, false},
                          {"fat/fat32", "fat32.img", "FAT32", 6, true},
                          {"exfat", "exfat.img", "FAT64", 12, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileSystem);
        const std::filesystem::path dir = std::filesystem::path(QUENLOW_FIXTURE_DIR) / c.folder;
        std::vector<unsigned char> bytes = readImage(dir / c.image);
        ASSERT_FALSE(bytes.empty());
        // The same buffer is wiped further in the loop below, so the backup pass sees both sectors
        // zeroed.
        wipeSector(bytes, 0);
        volumes::VolumeRecord volume;
        volume.fileSystem = c.fileSystem;
        volume.volumeSizeText = std::to_string(bytes.size() >> 20) + "   MB";
        const fs::ParserInfo* info = fs::findParser(c.fileSystem);
        ASSERT_NE(info, nullptr);

        for (bool backupToo : {false, true}) {
            if (backupToo) wipeSector(bytes, c.backupSector);
            test::MemoryDisk disk(bytes);
            fs::MemoryTree tree;
            auto parser = info->create(test::setupOn(disk, volume, tree));
            test::RecordingFeedback feedback;
            const bool parsed = test::parseIn(*parser, feedback).status.ok();
            // Parsing fails only when both copies are gone and the file system cannot do without
            // them.
            EXPECT_EQ(parsed, !backupToo || !c.refusedWithoutBoth);
            // The backup message must appear exactly when the backup was read.
            EXPECT_EQ(feedback.sawMessage(fs::kBackupBootText), !backupToo);
            if (backupToo) continue;

            std::map<std::string, fs::EntryRef> live;
            std::vector<std::pair<fs::EntryRef, std::string>> walk;
            for (fs::EntryRef e : parser->firstLevel()) walk.emplace_back(e, parser->name(e));
            // Depth-first over live entries; a deleted folder's children are never pushed. The
            // 10000 cap ends a walk that would loop.
            while (!walk.empty() && live.size() < 10000) {
                auto [e, path] = walk.back();
                walk.pop_back();
                if (parser->isDeleted(e)) continue;
                live.emplace(path, e);
                if (parser->isFolder(e))
                    for (fs::EntryRef k = parser->firstChild(e); k != fs::kNoEntry; k = parser->nextSibling(k))
                        walk.emplace_back(k, path + "/" + parser->name(k));
            }
            std::ifstream in(dir / "manifest.json");
            const nlohmann::json manifest = nlohmann::json::parse(in);
            int files = 0;
            for (const auto& e : manifest["entries"]) {
                if (e["is_folder"].get<bool>()) continue;
                ++files;
                const auto it = live.find(e["path"].get<std::string>());
                ASSERT_NE(it, live.end()) << e["path"];
                EXPECT_EQ(test::Sha256::of(test::readData(*parser, it->second)), e["sha256"]) << e["path"];
            }
            // More than three files must have been checked, so a nearly empty manifest cannot
            // pass.
            EXPECT_GT(files, 3);
        }
    }
}

// An NTFS boot sector that still says NTFS but whose parameter block cannot be right is not
// believed: the backup in the volume's last sector is read; without the backup the table is
// searched for; never is the volume given as empty.
TEST(BackupBoot, AnUnsoundNtfsParameterBlockIsNotBelieved) {
    const std::filesystem::path dir = std::filesystem::path(QUENLOW_FIXTURE_DIR) / "ntfs512";
    const std::vector<unsigned char> image = readImage(dir / "ntfs512.img");
    ASSERT_FALSE(image.empty());
    const struct {
        const char* what;
        size_t offset;
        std::vector<unsigned char> bytes;
        // Structure fields are in NTFS boot-sector order: 11 bytes per sector, 13 sectors per
        // cluster, 40 total sectors, 48 the MFT cluster. Values are little-endian, so {0, 0x10} is
        // 4096 and a 1 in the seventh byte at 48 gives cluster 2^48.
        bool legal = false;  // passes every check, yet leads to no table: the backup alone can help
    } damages[] = {{"bytes per sector 0", 11, {0, 0}},
                   {"sectors per cluster 3", 13, {3}},
                   {"no volume size", 40, {0, 0, 0, 0, 0, 0, 0, 0}},
                   {"the MFT beyond the volume", 48, {0, 0, 0, 0, 0, 0, 1, 0}},
                   {"bytes per sector 4096", 11, {0, 0x10}, true},
                   {"sectors per cluster 64", 13, {64}, true}};
    const fs::ParserInfo* info = fs::findParser("NTFS");
    ASSERT_NE(info, nullptr);
    volumes::VolumeRecord volume;
    volume.fileSystem = "NTFS";
    volume.volumeSizeText = std::to_string(image.size() >> 20) + "   MB";
    for (const auto& d : damages) {
        for (bool backupToo : {false, true}) {
            SCOPED_TRACE(std::string(d.what) + (backupToo ? ", backup wiped" : ""));
            std::vector<unsigned char> bytes = image;
            // Only the primary sector is damaged; the backup in the last sector stays sound unless
            // wiped below.
            std::copy(d.bytes.begin(), d.bytes.end(), bytes.begin() + static_cast<std::ptrdiff_t>(d.offset));
            if (backupToo) wipeSector(bytes, -1);
            test::MemoryDisk disk(bytes);
            fs::MemoryTree tree;
            auto parser = info->create(test::setupOn(disk, volume, tree));
            test::RecordingFeedback feedback;
            const fs::ParseOutcome outcome = test::parseIn(*parser, feedback);
            // A legal but wrong block with no backup has nothing sound to read; the only demand is
            // that it is not reported as an empty success.
            if (d.legal && backupToo) {
                EXPECT_FALSE(outcome.status.ok() && parser->firstLevel().empty()) << "an empty volume taken for a success";
                continue;
            }
            ASSERT_TRUE(outcome.status.ok()) << outcome.status.reason();
            EXPECT_EQ(feedback.sawMessage(fs::kBackupBootText), !backupToo);
            std::set<std::string> first;
            for (fs::EntryRef e : parser->firstLevel()) first.insert(parser->name(e));
            // The fixture's top level must still show hello.txt and folder, whichever sector or
            // search produced it.
            EXPECT_TRUE(first.count("hello.txt") == 1 && first.count("folder") == 1);
        }
    }
}
