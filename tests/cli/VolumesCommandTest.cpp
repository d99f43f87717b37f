// quenlow volumes on the partitioned fixture disks, and the volume selection every later
// command shares.

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

#include "cli/CliContext.h"
#include "cli/VolumeSelection.h"
#include "support/RunCli.h"
#include "support/TempFolder.h"
#include "support/ArrayBuilder.h"

using namespace quenlow;
using quenlow::test::runCli;

namespace {

// Fixture images are found under the directory given at build time by QUENLOW_FIXTURE_DIR. The
// same MBR and GPT disks serve both the CLI runs and the direct selectVolume calls further down.
const std::string kDisks = std::string(QUENLOW_FIXTURE_DIR) + "/disks";
const std::string kMbr = kDisks + "/mbr/disk.img";
const std::string kGpt = kDisks + "/gpt/disk.img";

// Puts "-m image -l 0" before the command, so every run reads the image as a one-member level-0
// array. For example, withImage(kMbr, {"volumes"}) gives {"-m", kMbr, "-l", "0", "volumes"}.
std::vector<std::string> withImage(const std::string& image, std::vector<std::string> args) {
    std::vector<std::string> all{"-m", image, "-l", "0"};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

}  // namespace

// The partition-table listing of the MBR disk has five rows, numbered in table order. The exact
// text also fixes the column padding: the size column pads "16   MB" differently from "8   MB".
TEST(VolumesCommand, ListsTheMbrDisk) {
    auto r = runCli(withImage(kMbr, {"volumes"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "VOLUME  FILE_SYSTEM  VOLUME_SIZE  START_SECTOR\n"
              "0       NTFS         16   MB      2048\n"
              "1       FAT16        16   MB      34816\n"
              "2       FAT32        34   MB      69632\n"
              "3       FAT64        8   MB       141312\n"
              "4       extX         16   MB      159744\n");
}

TEST(VolumesCommand, GptAsJson) {
    auto r = runCli(withImage(kGpt, {"volumes", "--gpt", "--json"}));
    ASSERT_EQ(r.status, 0) << r.err;
    auto list = nlohmann::json::parse(r.out);
    // 32767 sectors times 512 is 16776704 bytes, one sector short of 16 MiB. The whole-MiB value
    // therefore rounds down to 15.
    ASSERT_EQ(list.size(), 5u);
    // The size in whole MiB as the column shows it, and exactly: NTFS counts 32767 sectors.
    EXPECT_EQ(list[0], (nlohmann::json{{"volume", 0}, {"volume_text", "0"}, {"file_system", "NTFS"},
                                       {"volume_size", "15   MB"}, {"start_sector", 10240}, {"row", 0}, {"size_mib", 15},
                                       {"size_sectors", 32767}, {"size_bytes", 32767 * 512}, {"gpt_name", "Basic data partition"}}));
    // ext4 and HFS+ told by their superblock and volume header; the entry's name kept apart.
    EXPECT_EQ(list[3]["file_system"], "extX");
    // The ext partition is exactly 32768 sectors, 32768 / 2048 = 16 MiB, so no rounding is
    // involved.
    EXPECT_EQ(list[3]["volume_size"], "16   MB");
    EXPECT_EQ(list[3]["size_sectors"], 32768);
    EXPECT_EQ(list[3]["gpt_name"], "Linux filesystem");
    EXPECT_EQ(list[4]["file_system"], "HFS+");
    // The HFS+ size is 4096 sectors, which is 2 MiB.
    EXPECT_EQ(list[4]["size_bytes"], 4096 * 512);
}

// The ext4 partition a user named "myext" opens on GPT, and the HFS+ volume behind MBR type
// 0xAF opens without --fs.
TEST(VolumesCommand, ExtAndHfsPlusPartitionsOpen) {
    const std::string volparts = std::string(QUENLOW_FIXTURE_DIR) + "/volparts";
    auto r = runCli(withImage(volparts + "/gpt/disk.img", {"volumes", "--gpt"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "VOLUME  FILE_SYSTEM  VOLUME_SIZE  START_SECTOR  GPT_NAME\n"
              "0       extX         2   MB       2048          myext\n"
              "1       HFS+         1   MB       6144          Apple HFS+\n"
              "2       extX         2   MB       8192          old backup\n"
              "3       Unknown      1   MB       12288         empty\n");
    // Volume 0 on the GPT image is the extX one. Listing its folder "sub" proves the volume opens;
    // only the presence of b.txt is checked.
    r = runCli(withImage(volparts + "/gpt/disk.img", {"ls", "0", "--gpt", "sub"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("b.txt"), std::string::npos) << r.out;
    // This run has no --gpt, so volume 1 comes from the MBR table. A Cyrillic file name must come
    // back intact in the output.
    r = runCli(withImage(volparts + "/mbr/disk.img", {"ls", "1", "names"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Привет мир.txt"), std::string::npos) << r.out;
}

TEST(VolumesCommand, ScanOfARaid5ArrayNewestOnTopAndFiltered) {
    // Three RAID-5 members, layout 3, stripe unit 128, holding the MBR disk. Member 1 is then
    // given as MISSING, so every read of it must be rebuilt from the other two.
    auto built = test::ArrayBuilder::raid5(3, 3, 128).buildFromFile(kMbr);
    const auto& members = built.memberPaths;
    // The level and layout given here must match what the builder used, or the scan would read the
    // members wrongly.
    std::vector<std::string> array{"-m", members[0], "-m", "MISSING", "-m", members[2], "-l", "5", "--layout", "3"};
    auto args = array;
    args.insert(args.end(), {"volumes", "--scan"});
    auto r = runCli(args);
    ASSERT_EQ(r.status, 0) << r.err;
    // The scan lists the highest start sector first. It shows NTFS as 15 MB where the
    // partition-table listing of the same disk shows 16 MB.
    EXPECT_EQ(r.out,
              "VOLUME  FILE_SYSTEM  VOLUME_SIZE  START_SECTOR\n"
              "4       extX         16  MB       159744\n"
              "3       FAT64        8  MB        141312\n"
              "2       FAT32        34  MB       69632\n"
              "1       FAT16        16  MB       34816\n"
              "0       NTFS         15   MB      2048\n");
    // Without the skip the NTFS backup boot sector at 34815 is found; Filter keeps the
    // FAT16 volume that starts right after it.
    args.insert(args.end(), {"--no-skip", "--filter", "--json"});
    // Without the skip, the backup boot sector at 34815 becomes an extra row, so the FAT16 volume
    // keeps number 2 even though it is the only row left after filtering. This shows that volume
    // numbers come from the unfiltered list.
    r = runCli(args);
    ASSERT_EQ(r.status, 0) << r.err;
    auto list = nlohmann::json::parse(r.out);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["start_sector"], 34816);
    EXPECT_EQ(list[0]["volume"], 2);
}

TEST(VolumesCommand, ScanRangeAndUsageErrors) {
    // The range 30000..70000 leaves out the NTFS volume at 2048, yet still sees its backup boot
    // sector at 34815 and the FAT32 volume at 69632.
    auto r = runCli(withImage(kMbr, {"volumes", "--scan", "--start", "30000", "--end", "70000", "--json"}));
    ASSERT_EQ(r.status, 0) << r.err;
    auto list = nlohmann::json::parse(r.out);
    ASSERT_EQ(list.size(), 2u);
    // Index 1 holds the lower start sector because the newest-on-top order puts 69632 first.
    EXPECT_EQ(list[1]["start_sector"], 34815);  // the first NTFS volume's backup boot sector
    EXPECT_EQ(list[0]["start_sector"], 69632);
    // --no-skip only means something with --scan, so using it alone is a usage error (status 2).
    EXPECT_EQ(runCli(withImage(kMbr, {"volumes", "--no-skip"})).status, 2);
    EXPECT_EQ(runCli(withImage(kMbr, {"volumes", "--scan", "--start", "-5"})).status, 2);
    // A member that cannot be opened is a failure (status 1), not a usage error.
    EXPECT_EQ(runCli({"-m", "/nonexistent/disk.img", "-l", "0", "volumes"}).status, 1);
}

TEST(VolumesCommand, CtrlCStopsTheScanAndPrintsWhatWasFound) {
    // A sparse 64 GiB image with one NTFS boot sector near its start.
    test::TempFolder dir;
    // The image lives in a TempFolder, so it is removed when the test ends.
    std::string image = (dir.path() / "big.img").string();
    {
        std::ofstream out(image, std::ios::binary);
        // The first bytes are the jump and the "NTFS" identifier. The rest of the sector stays
        // zero apart from the two fields set below.
        unsigned char boot[512] = {0xEB, 0x52, 0x90, 'N', 'T', 'F', 'S', ' ', ' ', ' ', ' '};
        boot[12] = 2;      // 512 bytes per sector
        boot[41] = 0x10;   // 4096 sectors
        // The boot sector is written at sector 100, so the scan finds it early and reports it with
        // start sector 100.
        out.seekp(100 * 512);
        out.write(reinterpret_cast<const char*>(boot), sizeof boot);
    }
    // 64ull << 30 is 68719476736 bytes, or 134217728 sectors. The file is extended sparse, so the
    // full scan runs far longer than the wait below.
    std::filesystem::resize_file(image, 64ull << 30);
    std::string outFile = (dir.path() / "out.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Stdout goes to a file so the rows printed before the interrupt can be read back. Stderr is
    // discarded.
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string cli = test::cliPath();
    std::vector<std::string> args{cli, "-m", image, "-l", "0", "volumes", "--scan"};
    std::vector<char*> argv;
    // The argv pointers point into the strings of args, so args must outlive posix_spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, cli.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The pause gives the scan time to pass sector 100 before SIGINT arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ::kill(pid, SIGINT);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A normal exit with status 0, rather than death by the signal, shows that the CLI catches
    // SIGINT, stops, and still prints what it found.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::ifstream in(outFile);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // 4096 sectors times 512 is 2 MiB, which the listing shows as "2   MB".
    EXPECT_EQ(text,
              "VOLUME  FILE_SYSTEM  VOLUME_SIZE  START_SECTOR\n"
              "0       NTFS         2   MB       100\n");
}

namespace {

// Holds the result of one selectVolume call. ok is its return value and status is the exit status
// it left in the context.
struct Selected {
    bool ok = false;
    int status = 0;
    volumes::VolumeRecord record;
};

// Builds the same one-member, level-0 array that withImage gives the CLI, then calls selectVolume
// directly.
Selected select(const std::string& image, const cli::VolumeSelectionOptions& o) {
    cli::CliContext context;
    context.array.members = {image};
    context.array.level = 0;
    Selected s;
    s.ok = cli::selectVolume(context, o, s.record);
    s.status = context.exitStatus;
    return s;
}

// A compact form of a record, "file system|size text|start sector", for comparing whole records in
// one expectation.
std::string text(const volumes::VolumeRecord& r) {
    return r.fileSystem + "|" + r.volumeSizeText + "|" + std::to_string(r.startSector);
}

}  // namespace

TEST(VolumeSelection, RowNumbersOfTheListing) {
    cli::VolumeSelectionOptions o;
    // Without listing.scan, "1" picks row 1 of the partition-table listing.
    o.volume = "1";
    EXPECT_EQ(text(select(kMbr, o).record), "FAT16|16   MB|34816");
    // With scan on, row numbers follow the scan listing. Row 3 carries the scan's size text "8
    // MB".
    o.listing.scan = true;
    o.volume = "3";
    EXPECT_EQ(text(select(kMbr, o).record), "FAT64|8  MB|141312");
    // Row 9 does not exist, so selection fails with a usage status.
    o.volume = "9";
    auto missing = select(kMbr, o);
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.status, cli::kExitUsage);
    // The protective MBR of a GPT disk is an unknown volume.
    cli::VolumeSelectionOptions unknown;
    unknown.volume = "0";
    // Row 0 of the GPT disk is its protective MBR entry. Selecting it is refused as a failure, not
    // as a usage error.
    auto u = select(kGpt, unknown);
    EXPECT_FALSE(u.ok);
    EXPECT_EQ(u.status, cli::kExitFailed);
}

TEST(VolumeSelection, CustomVolumesAndCustomSettings) {
    cli::VolumeSelectionOptions custom;
    // Start 2048 and end 4095 span 2048 sectors, which is 1 MiB. So the record reads
    // "ntfs|1|2048": the file system is in lower case and the size text is the bare number.
    custom.customStart = 2048;
    custom.listing.end = 4095;
    custom.customFs = "NTFS";
    EXPECT_EQ(text(select(kMbr, custom).record), "ntfs|1|2048");
    // A custom volume needs a file system. An empty name and an unknown one ("zfs") are both usage
    // errors.
    custom.customFs = "";
    EXPECT_EQ(select(kMbr, custom).status, cli::kExitUsage);
    custom.customFs = "zfs";
    EXPECT_EQ(select(kMbr, custom).status, cli::kExitUsage);

    // A row with only a new start keeps the end its size gives, and its file system.
    cli::VolumeSelectionOptions row;
    row.volume = "0";
    // Only the start changes, to 4096. The record keeps row 0's NTFS type and its size of 15.
    row.customStart = 4096;
    EXPECT_EQ(text(select(kMbr, row).record), "ntfs|15|4096");
    // An unknown row parsed as FAT32; RAW goes to raw recovery whatever the row.
    cli::VolumeSelectionOptions gpt;
    gpt.volume = "0";
    // With a file system forced, even the unknown protective row opens, as FAT32 from sector 1.
    gpt.customFs = "fat32";
    EXPECT_EQ(text(select(kGpt, gpt).record), "fat32|81|1");
    gpt.customFs = "raw";
    EXPECT_EQ(select(kGpt, gpt).record.fileSystem, "RAW");
}
