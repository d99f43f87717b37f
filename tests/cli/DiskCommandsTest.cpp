// probe, info and dump on the committed arrays: VHD members, LDM members and the degraded
// demo RAID-5, each compared with the image the members were made from.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "support/RootScratch.h"
#include "support/RunCli.h"
#include "support/Sha256.h"
#include "support/TempFolder.h"

using quenlow::test::runCli;

namespace {

// Root of the committed fixture folders; every member path and recorded hash below is found
// beneath it.
const std::string kFixtures = QUENLOW_FIXTURE_DIR;

// A missing or malformed file leaves an empty or invalid stream, and nlohmann::json::parse then
// throws, which fails the calling test.
nlohmann::json readJson(const std::string& path) {
    std::ifstream in(path);
    return nlohmann::json::parse(in);
}

std::string fileSha256(const std::string& path) { return quenlow::test::Sha256::ofFile(path); }

// The process id in the name keeps test processes running at once from writing the same dump file;
// the tests remove the file after comparing it.
std::string tempPath(const std::string& name) {
    return (std::filesystem::temp_directory_path() /
            ("quenlow-dump-" + std::to_string(::getpid()) + "-" + name))
        .string();
}

}  // namespace

TEST(CliDisk, DumpOfVhdAndRawMembersEqualsTheSourceImage) {
    const std::string d = kFixtures + "/vhd/";
    auto array = readJson(d + "array.json");
    const std::string want = array["source_sha256"];
    // The same two members given three ways (as raw images, as VHDs, and with the second as
    // another VHD file), and each way must dump to the one recorded source hash.
    const std::vector<std::vector<std::string>> variants = {
        {"-m", d + "member0.img", "-m", d + "member1.img"},
        {"--vhd", "-m", d + "member0.vhd", "-m", d + "member1.vhd"},
        {"--vhd", "-m", d + "member0.vhd", "-m", d + "member1-fixed.vhd"},
    };
    for (const auto& members : variants) {
        auto args = members;
        // Every variant gets the same array options and then the dump command; the output path is
        // pushed separately because it changes per run.
        for (std::string a : {"-l", "0", "-s", "128", "dump", "--out"}) args.push_back(a);
        auto out = tempPath("vhd.img");
        args.push_back(out);
        auto r = runCli(args);
        ASSERT_EQ(r.status, 0) << r.err;
        // The second member's path goes into the failure message, so a failing variant can be told
        // apart.
        EXPECT_EQ(fileSha256(out), want) << members[1];
        std::filesystem::remove(out);
    }
}

TEST(CliDisk, LdmMembersGiveTheProposedOffsetAndTheArraySize) {
    // The two LDM fixtures differ in where their data starts, yet both must yield a proposed
    // offset of 2048 and the same dumped image.
    for (std::string variant : {"start1985", "start2048"}) {
        const std::string d = kFixtures + "/ldm/" + variant + "/";
        std::vector<std::string> array = {"-m", d + "member0.img", "-m", d + "member1.img", "-l", "0", "-s", "128"};
        auto args = array;
        args.insert(args.end(), {"probe", "--json"});
        auto r = runCli(args);
        ASSERT_EQ(r.status, 0) << r.err;
        auto probe = nlohmann::json::parse(r.out);
        // Two -m options must give a probe array of two entries.
        ASSERT_EQ(probe.size(), 2u);
        EXPECT_EQ(probe[0]["proposed_offset"], 2048) << variant;
        EXPECT_EQ(probe[0]["ldm_header"], true);
        EXPECT_EQ(probe[0]["ldm_data_sectors"], 4096);

        args = array;
        args.insert(args.end(), {"info", "--json"});
        r = runCli(args);
        ASSERT_EQ(r.status, 0) << r.err;
        auto info = nlohmann::json::parse(r.out);
        EXPECT_EQ(info["total_sectors"], 8192);  // two members of 4096 data sectors
        // The second member is read from the same offset that probe proposed for the first.
        EXPECT_EQ(info["members"][1]["offset"], 2048);

        auto out = tempPath(variant + ".img");
        args = array;
        args.insert(args.end(), {"dump", "--out", out});
        r = runCli(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(fileSha256(out), fileSha256(kFixtures + "/ldm/source.img"));
        std::filesystem::remove(out);
    }
}

TEST(CliDisk, ProbeNamesTheLvm2PhysicalVolumeOfAMember) {
    const std::string d = kFixtures + "/lvm2/";
    auto r = runCli({"-m", d + "pv0.img", "-m", d + "pv1.img", "-l", "0", "probe", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto probe = nlohmann::json::parse(r.out);
    // The UUID comes from the label that probe finds on the first physical volume; the second
    // one's label is expected in sector 1.
    EXPECT_EQ(probe[0]["lvm2_pv"]["uuid"], "0000p0-0000-0000-0000-0000-0000-0000p0");
    EXPECT_EQ(probe[1]["lvm2_pv"]["label_sector"], 1);
    // Without --json the same probe must still print the second volume's UUID in its text output.
    r = runCli({"-m", d + "pv0.img", "-m", d + "pv1.img", "-l", "0", "probe"});
    EXPECT_NE(r.out.find("LVM2 PV 0000p1-1111-1111-1111-1111-1111-1111p1"), std::string::npos) << r.out;
}

TEST(CliDisk, DegradedDemoArrayDumpsTheOriginalAndDumpsAPartOnRequest) {
    const std::string d = kFixtures + "/demo/";
    auto array = readJson(d + "array.json");
    // The second member is given as missing, so level 5 with layout 3 must rebuild that member's
    // share from the other two.
    std::vector<std::string> opts = {"-m", d + "member0.img", "-m", "missing", "-m", d + "member2.img",
                                     "-l", "5", "--layout", "3", "-s", "128"};
    auto args = opts;
    args.insert(args.end(), {"info", "--json"});
    auto r = runCli(args);
    ASSERT_EQ(r.status, 0) << r.err;
    auto info = nlohmann::json::parse(r.out);
    // The reported size must equal virtual_sectors in the fixture's array.json.
    EXPECT_EQ(info["total_sectors"], array["virtual_sectors"]);
    EXPECT_EQ(info["members"][1]["missing"], true);

    auto out = tempPath("demo.img");
    args = opts;
    args.insert(args.end(), {"dump", "--out", out});
    r = runCli(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fileSha256(out), array["virtual_sha256"].get<std::string>());

    // Sectors 100..109 alone: the same bytes as that part of the whole dump.
    std::ifstream whole(out, std::ios::binary);
    // The whole dump is read into memory so that the expected slice can be cut from it.
    std::string all((std::istreambuf_iterator<char>(whole)), std::istreambuf_iterator<char>());
    auto part = tempPath("part.img");
    args = opts;
    args.insert(args.end(), {"dump", "--start", "100", "--count", "10", "--out", part});
    r = runCli(args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::ifstream pin(part, std::ios::binary);
    std::string got((std::istreambuf_iterator<char>(pin)), std::istreambuf_iterator<char>());
    // This assumes 512-byte sectors: start 100 is byte 51200, and count 10 is 5120 bytes.
    EXPECT_EQ(got, all.substr(100 * 512, 10 * 512));

    // A start beyond the end is a usage error; the output may not be a member.
    args = opts;
    args.insert(args.end(), {"dump", "--start", "99999999", "--out", part});
    // Status 2 marks a usage error; no part file is expected to be written for this start.
    EXPECT_EQ(runCli(args).status, 2);
    args = opts;
    // Naming a member as the output must be refused with status 2, and the message must mention
    // the member.
    args.insert(args.end(), {"dump", "--count", "1", "--out", d + "member0.img"});
    r = runCli(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("member"), std::string::npos);
    std::filesystem::remove(out);
    std::filesystem::remove(part);
}

TEST(CliDisk, DumpNeverWritesOverAMemberItsLoopFileOrAnExistingFile) {
    quenlow::test::TempFolder dir;
    quenlow::test::LoopDevices loops;
    const std::string la0 = (dir / "la0.img").string(), la1 = (dir / "la1.img").string();
    // Each image is 4 << 20 = 4194304 bytes of 'm', so any write into it would change its hash and
    // could change its size.
    for (const std::string& image : {la0, la1}) std::ofstream(image, std::ios::binary) << std::string(4 << 20, 'm');
    // The members as read-only loop devices over the image files.
    const std::string d0 = loops.attach(la0, "-r"), d1 = loops.attach(la1, "-r");
    // An empty device path means no loop device was attached, and the test is skipped.
    if (d0.empty() || d1.empty()) GTEST_SKIP() << "needs root and loop devices";
    // The hard link shares la0's file under another name, so refusing it needs more than comparing
    // paths.
    std::filesystem::create_hard_link(la0, dir / "hard.img");
    const std::string old = (dir / "old.img").string(), made = (dir / "new.img").string();
    // old.img already exists, so both the refusal without --force and the replacement with it can
    // be checked.
    std::ofstream(old) << "keep";
    const std::string before = fileSha256(la0);
    // Each case gives the output path, whether --force is added, the expected exit status, and
    // text that stderr must contain.
    struct Case {
        std::string out;
        bool force;
        int status;
        std::string said;
    };
    // --force never lifts the source checks: la0, its hard link and the block device d1 all fail
    // with status 2, while a new file, an existing file under --force and /dev/null succeed.
    for (const Case& c : {Case{la0, false, 2, "it is the file behind the source " + d0},
                          Case{la0, true, 2, "it is the file behind the source " + d0},
                          Case{(dir / "hard.img").string(), true, 2, "behind the source"},
                          Case{d1, true, 2, "is a block device"}, Case{old, false, 2, "exists; a dump never replaces"},
                          Case{made, false, 0, ""}, Case{old, true, 0, ""}, Case{"/dev/null", false, 0, ""}}) {
        // --count 8 dumps 8 sectors, 8 * 512 = 4096 bytes, which is the size checked for new.img
        // and old.img at the end.
        std::vector<std::string> args = {"-m", d0, "-m", d1, "-l", "0", "dump", "--count", "8", "--out", c.out};
        if (c.force) args.push_back("--force");
        auto r = runCli(args);
        EXPECT_EQ(r.status, c.status) << c.out << "\n" << r.err;
        // For the succeeding cases said is empty, and find of an empty string returns 0, so this
        // check always passes for them.
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        // The size is checked after every case, so a write through any output shows up at the case
        // that caused it.
        EXPECT_EQ(std::filesystem::file_size(la0), 4u << 20);
    }
    EXPECT_EQ(fileSha256(la0), before);
    EXPECT_EQ(std::filesystem::file_size(made), 4096u);
    EXPECT_EQ(std::filesystem::file_size(old), 4096u);  // replaced with --force
}
