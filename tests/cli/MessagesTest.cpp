// What the command line says about members and words it cannot use: each fault once, in
// words naming it; VHD members recognised by their footer whatever their names.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "support/RunCli.h"
#include "support/TempFolder.h"

using quenlow::test::runCli;

// Both `x0` and `x1` are VHD files behind names ending in `.img`; `raw` is a plain image.
TEST(CliMessages, EachFaultOnceAndVhdMembersByContent) {
    const std::string d = std::string(QUENLOW_FIXTURE_DIR) + "/vhd/";
    quenlow::test::TempFolder dir;
    const std::string x0 = (dir / "x0.img").string(), x1 = (dir / "x1.img").string(), gone = (dir / "gone").string();
    // Symlinks give the VHD fixtures neutral names, so any VHD handling that follows can only come
    // from the file contents.
    std::filesystem::create_symlink(d + "member0.vhd", x0);
    std::filesystem::create_symlink(d + "member1-fixed.vhd", x1);
    const std::string raw = d + "member1.img";

    // An empty `once` skips the exactly-once check.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string once;    // said exactly once
        std::string absent;  // never said
    };
    const Case cases[] = {
        {{"--vhd", "-m", x0, "-m", x1, "-l", "0", "volumes"}, 0, "", "not a vhd"},
        {{"-m", x0, "-m", raw, "-l", "0", "volumes"}, 0, "", "give --vhd"},
        {{"-m", gone, "-m", raw, "-l", "0", "info"}, 1, gone + ": No such file", "invalid handle"},
        {{"--vhd", "-m", gone, "-m", x1, "-l", "0", "info"}, 1, gone + ": No such file", "invalid handle"},
        {{"--vhd", "-m", raw, "-m", x1, "-l", "0", "info"}, 1, "not a VHD file", "not a vhd file\n"},
        {{"--vhd", "-m", gone, "probe"}, 1, gone + ": No such file", "invalid handle"},
        {{"-m", x0, "-l", "0", "frob"}, 2, "unknown command 'frob'; the commands are: drives, probe, info", "required"},
        {{"-m", x0, "-l", "0", "volumes", "--scan", "--start", "-1"}, 2, "--start: must be 0 or more", "1797"},
        {{"-m", x0, "-l", "0", "ls", "--at", "-5"}, 2, "--at: must be 0 or more", "1797"},
    };
    for (const Case& c : cases) {
        auto r = runCli(c.args);
        // Labels each failure with the last and second arguments, followed by stderr.
        const std::string what = c.args.back() + " " + c.args[1] + "\n" + r.err;
        EXPECT_EQ(r.status, c.status) << what;
        // Exactly once means a first match exists and a second search, starting one byte after it,
        // finds nothing.
        const size_t first = r.err.find(c.once);
        EXPECT_TRUE(c.once.empty() || (first != std::string::npos && r.err.find(c.once, first + 1) == std::string::npos))
            << what;
        EXPECT_EQ(r.err.find(c.absent), std::string::npos) << what;
        // FAT16 may appear in the output only when `volumes` succeeded; every other case must list
        // no volume.
        EXPECT_EQ(r.out.find("FAT16") != std::string::npos, c.args.back() == "volumes" && c.status == 0) << r.out;
    }
}

TEST(CliMessages, ArrayOptionsBeforeAndAfterTheCommandAndNoWizardWordsOrInternals) {
    const std::string d = std::string(QUENLOW_FIXTURE_DIR) + "/demo/";
    // The demo array has a MISSING middle member; the extra words go after the three members.
    auto demo = [&](std::vector<std::string> more) {
        std::vector<std::string> args = {"-m", d + "member0.img", "-m", "MISSING", "-m", d + "member2.img"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string said;    // on either stream
        std::string absent;  // on neither
    };
    // A repeated option passes when both values agree, so `05` equals `5`, and is refused with
    // exit 2 when they differ.
    const Case cases[] = {
        {demo({"-l", "5", "info", "-l", "5"}), 0, "", "At Most"},
        {demo({"-l", "5", "-s", "128", "info", "-l", "05", "--stripe", "128"}), 0, "", "given twice"},
        {demo({"-l", "5", "info", "-l", "0"}), 2, "--level: given twice with different values (5 and 0)", "At Most"},
        {demo({"-s", "64", "info", "-l", "5", "-s", "128"}), 2, "--stripe: given twice", ""},
        {{"--version"}, 0, "quenlow ", "required"},
        {{"ls", "--help"}, 0, "--mode MODE", "ENUM"},
        {demo({"-l", "5", "candidates", "0"}), 0, "$MFT candidates: 1", "combo box"},
        {demo({"-l", "5", "candidates", "2"}), 0, "cluster heap candidates: 2", "Combobox"},
        {demo({"-l", "5", "ls", "2"}), 0, "docs/", "done..."},
    };
    for (const Case& c : cases) {
        auto r = runCli(c.args);
        // Output and errors are searched together, since a text may land on either stream.
        const std::string both = r.out + r.err;
        EXPECT_EQ(r.status, c.status) << c.args.back() << "\n" << both;
        // An empty `said` is found at position 0, so it always passes.
        EXPECT_NE(both.find(c.said), std::string::npos) << both;
        EXPECT_TRUE(c.absent.empty() || both.find(c.absent) == std::string::npos) << both;
    }
}

TEST(CliMessages, FileSystemNamesOfTheToolsAndNoRootSelfOnExt) {
    const std::string d = std::string(QUENLOW_FIXTURE_DIR) + "/demo/";
    // Lists the root of the volume found between the sectors `at` and `end` of the RAID-5 demo,
    // read as file system `fs`.
    auto ls = [&](const std::string& at, const std::string& end, const std::string& fs) {
        return runCli({"-m", d + "member0.img", "-m", "MISSING", "-m", d + "member2.img", "-l", "5", "ls", "--at", at,
                       "--end", end, "--fs", fs, "--json"});
    };
    // The demo's ext, exFAT and HFS+ volumes under the names the tools give them.
    struct Case { std::string at, end, listed; std::vector<std::string> names; };
    // For each volume, the listing under the name in `listed` is the reference, and each name in
    // `names` must give identical output.
    for (const Case& c : {Case{"145408", "161791", "extX", {"ext2", "ext3", "ext4", "EXT4"}},
                          Case{"55296", "71679", "FAT64", {"exfat"}}, Case{"163840", "167935", "HFS+", {"hfsplus"}}}) {
        const auto want = ls(c.at, c.end, c.listed);
        ASSERT_EQ(want.status, 0) << want.err;
        for (const std::string& fs : c.names) EXPECT_EQ(ls(c.at, c.end, fs).out, want.out) << fs;
    }
    // An unknown file system name is refused with the accepted names listed.
    EXPECT_NE(ls("145408", "161791", "ext5").err.find("is not one of BTRFS, EXTX"), std::string::npos);
    // The ext root's record for itself is no entry of the root.
    for (const auto& e : nlohmann::json::parse(ls("145408", "161791", "ext4").out)) EXPECT_NE(e["name"], ".");
}
