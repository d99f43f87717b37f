// A member that fails with EIO where the MFT lies (served by the FUSE test file system):
// ls -R and save name the MFT records that could not be read, say how many entries may be
// missing, and exit 1; the same array without the failing range lists and saves cleanly.
// Under RAID-5 a member's EIO ranges are rebuilt from the other members: the disk dumps
// byte-exact, nothing is damaged, and the members' counts end the command; with another
// member MISSING exactly what a mapfile of those ranges loses is reported damaged.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <filesystem>
#include <fstream>
#include <regex>

#include "support/ArrayBuilder.h"
#include "support/FaultyMount.h"
#include "support/RunCli.h"
#include "support/TempFolder.h"

using namespace quenlow;

TEST(UnreadableMember, MftRecordsOnAFailingMemberAreNamedAndTheCommandsExit1) {
    const std::filesystem::path image = std::filesystem::path(QUENLOW_FIXTURE_DIR) / "ntfs" / "ntfs.img";
    if (!std::filesystem::exists(image)) GTEST_SKIP() << "fixture missing: " << image;
    test::BuiltArray array = test::ArrayBuilder::raid0(2, 128).buildFromFile(image.string());
    // The MFT of the fixture starts at cluster 4 (4096-byte clusters): records 64 to 127
    // are its second 64 KiB, one stripe unit, which lies on member 0 or 1.
    uint8_t boot[512] = {};
    {
        std::ifstream in(image, std::ios::binary);
        in.read(reinterpret_cast<char*>(boot), sizeof boot);
    }
    const int64_t mft = static_cast<int64_t>(boot[48] | boot[49] << 8 | boot[50] << 16) * 4096;
    const int64_t first = (mft + 64 * 1024) / 512;
    const test::SectorPlace place = test::placeSector(array.geometry, first);
    std::vector<test::FaultyMount::File> files;
    for (size_t m = 0; m < 2; ++m) {
        test::FaultyMount::File f{"m" + std::to_string(m), array.memberPaths[m], {}};
        // Eight records of the unit (16 sectors), wherever its member puts them.
        if (m == place.member) f.eio.emplace_back(place.memberSector * 512, place.memberSector * 512 + 8192);
        files.push_back(f);
    }
    test::FaultyMount mount(files);
    if (!mount.skipReason().empty()) GTEST_SKIP() << mount.skipReason();

    const std::string end = std::to_string(std::filesystem::file_size(image) / 512 - 1);
    const std::vector<std::string> at{"-m", mount.pathOf("m0"), "-m", mount.pathOf("m1"), "-l", "0", "-s", "128"};
    auto with = [&](std::vector<std::string> tail) {
        std::vector<std::string> args = at;
        args.insert(args.end(), tail.begin(), tail.end());
        return args;
    };
    const std::string sectors = std::to_string(mft / 512 + 128) + "-" + std::to_string(mft / 512 + 143);
    const std::string named = "8 MFT records could not be read: sectors " + sectors + " (up to 8 entries may be missing)";

    test::CliResult ls = test::runCli(with({"ls", "--at", "0", "--end", end, "--fs", "NTFS", "-R"}));
    EXPECT_EQ(ls.status, 1) << ls.err;
    EXPECT_NE(ls.err.find(named), std::string::npos) << ls.err;
    // Records 64-71 are hello.txt ... Documents/Long Name Document.txt; the rest is listed.
    EXPECT_EQ(ls.out.find("hello.txt"), std::string::npos);
    EXPECT_NE(ls.out.find("compressed/text.txt"), std::string::npos);

    test::CliResult search = test::runCli(with({"search", "--at", "0", "--end", end, "--fs", "NTFS", "txt"}));
    EXPECT_EQ(search.status, 1) << search.err;

    test::TempFolder out;
    test::CliResult save = test::runCli(with({"save", "--at", "0", "--end", end, "--fs", "NTFS", "/", "--out",
                                              (out / "o").string(), "--yes"}));
    EXPECT_EQ(save.status, 1) << save.err;
    EXPECT_NE(save.err.find(named), std::string::npos) << save.err;
    EXPECT_NE(save.out.find("; up to 8 entries may be missing (metadata that could not be read)"), std::string::npos)
        << save.out;

    // The members served whole: nothing said, exit 0.
    test::CliResult whole = test::runCli({"-m", array.memberPaths[0], "-m", array.memberPaths[1], "-l", "0", "-s", "128",
                                          "ls", "--at", "0", "--end", end, "--fs", "NTFS", "-R"});
    EXPECT_EQ(whole.status, 0) << whole.err;
    EXPECT_EQ(whole.err.find("could not be read"), std::string::npos) << whole.err;
    EXPECT_GT(std::count(whole.out.begin(), whole.out.end(), '\n'), std::count(ls.out.begin(), ls.out.end(), '\n'));
}

TEST(UnreadableMember, Raid5RebuildsWhatAFailingMemberCannotGive) {
    const std::filesystem::path image = std::filesystem::path(QUENLOW_FIXTURE_DIR) / "ntfs" / "ntfs.img";
    if (!std::filesystem::exists(image)) GTEST_SKIP() << "fixture missing: " << image;
    test::BuiltArray array = test::ArrayBuilder::raid5(3, 3, 128).buildFromFile(image.string());
    const std::vector<std::pair<int64_t, int64_t>> eio{{1 << 20, 3 << 20}, {(4 << 20) + 512, 6 << 20}};
    test::FaultyMount mount({{"m1", array.memberPaths[1], eio}});
    if (!mount.skipReason().empty()) GTEST_SKIP() << mount.skipReason();
    test::TempFolder dir;
    const std::string end = std::to_string(std::filesystem::file_size(image) / 512 - 1);
    const std::vector<std::string> damaged{"damaged", "--at", "0", "--end", end, "--fs", "NTFS", "--json"};
    auto run = [&](std::string m0, std::string m1, std::vector<std::string> tail) {
        std::vector<std::string> args{"-m", m0, "-m", m1, "-m", array.memberPaths[2], "-l", "5", "--layout", "3"};
        args.insert(args.end(), tail.begin(), tail.end());
        return test::runCli(args);
    };
    const test::CliResult dump = run(array.memberPaths[0], mount.pathOf("m1"), {"dump", "--out", (dir / "d").string()});
    EXPECT_EQ(dump.status, 0) << dump.err;
    EXPECT_TRUE(std::regex_search(dump.err, std::regex("member 1 \\(.*m1\\): [0-9]+ sectors? unreadable, .* rebuilt from the other"))) << dump.err;
    std::ifstream d((dir / "d").string(), std::ios::binary);
    const std::vector<unsigned char> dumped{std::istreambuf_iterator<char>(d), {}};
    ASSERT_GE(dumped.size(), array.expected.size());
    EXPECT_TRUE(std::equal(array.expected.begin(), array.expected.end(), dumped.begin()));
    const test::CliResult whole = run(array.memberPaths[0], mount.pathOf("m1"), damaged);
    EXPECT_EQ(whole.status, 0) << whole.err;
    EXPECT_EQ(whole.out, "[]\n");

    std::ofstream((dir / "m1.map").string())
        << "# Mapfile. Created by GNU ddrescue version 1.27\n0 + 1\n0 " << eio[0].first << " +\n"
        << eio[0].first << " " << eio[0].second - eio[0].first << " -\n" << eio[0].second << " "
        << eio[1].first - eio[0].second << " +\n" << eio[1].first << " " << eio[1].second - eio[1].first << " -\n"
        << eio[1].second << " " << std::filesystem::file_size(array.memberPaths[1]) - eio[1].second << " +\n";
    const test::CliResult failing = run("MISSING", mount.pathOf("m1"), damaged);
    EXPECT_EQ(failing.status, 1) << failing.err;
    EXPECT_NE(failing.out, "[]\n");
    std::vector<std::string> mapped{"--mapfile", "1=" + (dir / "m1.map").string()};
    mapped.insert(mapped.end(), damaged.begin(), damaged.end());
    EXPECT_EQ(failing.out, run("MISSING", array.memberPaths[1], mapped).out);
}

// A member whose disk stops answering (its reads in a range never end): after the read
// timeout the member is read as MISSING, and a RAID-5 dump ends byte-exact; Ctrl-C ends the
// program within seconds even while the read still hangs, with nothing written as whole.
TEST(UnreadableMember, AMemberThatStopsAnsweringIsLeftAndCtrlCStillEnds) {
    std::vector<unsigned char> bytes(6 << 20);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>((i * 2654435761u) >> 13);
    test::BuiltArray array = test::ArrayBuilder::raid5(3, 3, 128).build(bytes);
    test::FaultyMount::File hanging{"m1", array.memberPaths[1], {}};
    hanging.hang.emplace_back(1 << 20, 2 << 20);
    test::FaultyMount mount({hanging});
    if (!mount.skipReason().empty()) GTEST_SKIP() << mount.skipReason();
    test::TempFolder dir;
    auto args = [&](const std::string& timeout, const std::string& out) {
        return std::vector<std::string>{"-m", array.memberPaths[0], "-m", mount.pathOf("m1"), "-m", array.memberPaths[2],
                                        "-l", "5", "--read-timeout", timeout, "dump", "--out", out};
    };

    const test::CliResult dump = test::runCli(args("1", (dir / "d").string()));
    EXPECT_EQ(dump.status, 0) << dump.err;
    EXPECT_NE(dump.err.find("m1) stopped answering"), std::string::npos) << dump.err;
    std::ifstream d((dir / "d").string(), std::ios::binary);
    const std::vector<unsigned char> dumped{std::istreambuf_iterator<char>(d), {}};
    ASSERT_GE(dumped.size(), array.expected.size());
    EXPECT_TRUE(std::equal(array.expected.begin(), array.expected.end(), dumped.begin()));

    // Waiting for ever, then Ctrl-C while the read hangs.
    std::vector<std::string> forever = args("0", (dir / "e").string());
    std::string cli = test::cliPath();
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> argv{cli.data()};
        for (std::string& a : forever) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int err = ::open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(err, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ::kill(pid, SIGINT);
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 150 && !ended; ++i) {
        ended = ::waitpid(pid, &status, WNOHANG) == pid;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(ended) << "still running 15 s after Ctrl-C";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    std::ifstream err((dir / "err").string());
    const std::string said{std::istreambuf_iterator<char>(err), {}};
    EXPECT_NE(said.find("dump: stopped after"), std::string::npos) << said;
}
