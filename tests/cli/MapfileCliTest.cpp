// --mapfile INDEX=FILE: a member imaged by GNU ddrescue from a failing disk (served by the
// FUSE test file system with EIO ranges) reads, with ddrescue's own mapfile, exactly as the
// failing disk itself: the same files damaged at the same bytes, never the zeros ddrescue
// left in the image. Mapfiles that are not the member's, and options that name no member,
// are refused (exit 2) naming the option and the line.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/ArrayBuilder.h"
#include "support/FaultyMount.h"
#include "support/RunCli.h"
#include "support/TempFolder.h"

using namespace quenlow;
using test::runCli;

namespace {

// Every test in this file builds its RAID-0 array from this NTFS image and skips when the image is
// absent.
const std::string kNtfs = std::string(QUENLOW_FIXTURE_DIR) + "/ntfs/ntfs.img";

// Returns the array options followed by the command words; the array is taken by value, so each
// call leaves the caller's vector unchanged.
std::vector<std::string> with(std::vector<std::string> array, const std::vector<std::string>& command) {
    array.insert(array.end(), command.begin(), command.end());
    return array;
}

}  // namespace

TEST(CliMapfile, DdrescueImageWithItsMapfileReadsAsTheFailingDisk) {
    if (!std::filesystem::exists(kNtfs)) GTEST_SKIP() << "fixture missing";
    // `command -v` exits non-zero when no ddrescue is on the PATH, so the test is skipped rather
    // than failed.
    if (std::system("command -v ddrescue >/dev/null 2>&1") != 0) GTEST_SKIP() << "GNU ddrescue missing (gddrescue)";
    test::BuiltArray array = test::ArrayBuilder::raid0(2, 128).buildFromFile(kNtfs);
    // Member 1 is served through FUSE with two EIO byte ranges: 96 sectors from 2 MiB, and from 5
    // MiB plus one sector up to 6 MiB.
    test::FaultyMount mount({{"m1", array.memberPaths[1], {{2 << 20, (2 << 20) + 96 * 512}, {(5 << 20) + 512, 6 << 20}}}});
    if (!mount.skipReason().empty()) GTEST_SKIP() << mount.skipReason();
    test::TempFolder dir;
    const std::string image = (dir / "m1.img").string(), map = (dir / "m1.map").string();
    // With `-b 512`, ddrescue reads sector by sector, so its mapfile marks exactly the unreadable
    // sectors as not copied.
    const std::string ddrescue = "ddrescue -q -b 512 " + test::shellQuote(mount.pathOf("m1")) + " " +
                                 test::shellQuote(image) + " " + test::shellQuote(map) + " >/dev/null 2>&1";
    // `std::system` returns a wait status, so the exit code is taken out of it with `WEXITSTATUS`
    // before it is compared with 0.
    ASSERT_EQ(WEXITSTATUS(std::system(ddrescue.c_str())), 0);

    // The last sector of the NTFS image, so `damaged` covers the whole volume from sector 0.
    const std::string end = std::to_string(std::filesystem::file_size(kNtfs) / 512 - 1);
    const std::vector<std::string> damaged{"damaged", "--at", "0", "--end", end, "--fs", "NTFS", "--json"};
    // The same `damaged` command is run three ways: on the failing disk itself, on the ddrescue
    // image with its mapfile, and on the image alone.
    auto failing = runCli(with({"-m", array.memberPaths[0], "-m", mount.pathOf("m1"), "-l", "0"}, damaged));
    auto mapped = runCli(with({"-m", array.memberPaths[0], "-m", image, "-l", "0", "--mapfile", "1=" + map}, damaged));
    auto trusted = runCli(with({"-m", array.memberPaths[0], "-m", image, "-l", "0"}, damaged));
    // Exit 1 together with a non-empty list shows that the failing ranges hit files, so comparing
    // the two outputs is meaningful.
    EXPECT_EQ(failing.status, 1) << failing.err;
    EXPECT_NE(failing.out, "[]\n");
    EXPECT_EQ(mapped.status, 1) << mapped.err;
    EXPECT_EQ(mapped.out, failing.out);
    // Without it the zeros ddrescue wrote pass for data.
    EXPECT_EQ(trusted.out, "[]\n");
}

TEST(CliMapfile, WhatIsNotTheMembersIsRefusedNamingTheLine) {
    if (!std::filesystem::exists(kNtfs)) GTEST_SKIP() << "fixture missing";
    test::BuiltArray array = test::ArrayBuilder::raid0(2, 128).buildFromFile(kNtfs);
    test::TempFolder dir;
    // The member's byte size sets the lengths of the good and past-the-end mapfiles.
    const uint64_t member = std::filesystem::file_size(array.memberPaths[1]);
    // Writes a ddrescue header comment line followed by the given body, and returns the file's
    // path.
    auto mapfile = [&](const std::string& name, const std::string& body) {
        std::ofstream((dir / name).string()) << "# Mapfile. Created by GNU ddrescue version 1.27\n" << body;
        return (dir / name).string();
    };
    // The line after the header holds the current position, status and pass; the single block then
    // covers the whole member as finished (`+`).
    const std::string good = mapfile("good.map", "0 + 1\n0 " + std::to_string(member) + " +\n");
    const std::string garbled = mapfile("garbled.map", "0 + 1\n0 4096 +\n4096 4096 x\n");
    const std::string past = mapfile("past.map", "0 + 1\n0 " + std::to_string(member + 512) + " +\n");
    const std::vector<std::string> raid0{"-m", array.memberPaths[0], "-m", array.memberPaths[1], "-l", "0"};
    // Member index 1 is the MISSING slot of a RAID-5 array, so a mapfile for it has no member to
    // go with.
    const std::vector<std::string> degraded{"-m", array.memberPaths[0], "-m", "MISSING", "-m", array.memberPaths[1], "-l", "5"};
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const Case cases[] = {
        {with(raid0, {"--mapfile", "2=" + good}), "--mapfile 2=" + good + ": there is no member 2: the members are 0 to 1"},
        {with(raid0, {"--mapfile", "-1=" + good}), "'-1' is not a member index"},
        {with(raid0, {"--mapfile", good}), "give INDEX=FILE"},
        {with(raid0, {"--mapfile", "1=" + good, "--mapfile", "1=" + good}), "member 1 has a mapfile already"},
        {with(degraded, {"--mapfile", "1=" + good}), "member 1 is MISSING: a mapfile goes with a member that is read"},
        {with(raid0, {"--mapfile", "1=" + (dir / "none.map").string()}), (dir / "none.map").string() + ": No such file"},
        {with(raid0, {"--mapfile", "1=" + garbled}), "mapfile " + garbled + ": line 4: not a block of a ddrescue mapfile"},
        {with(raid0, {"--mapfile", "1=" + past}),
         "member 1 (" + array.memberPaths[1] + "): mapfile " + past + ": line 3: the block was copied up to byte"},
    };
    // `info` is appended to every case so that only the option parsing decides the outcome; each
    // case must exit 2 with its text somewhere in stderr.
    for (const Case& c : cases) {
        auto r = runCli(with(c.args, {"info"}));
        EXPECT_EQ(r.status, 2) << c.says << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    // The same good mapfile on a present member is accepted, so the refusals above come from the
    // faults themselves.
    auto r = runCli(with(raid0, {"--mapfile", "1=" + good, "info"}));
    EXPECT_EQ(r.status, 0) << r.err;
}
