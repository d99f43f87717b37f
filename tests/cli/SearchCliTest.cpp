// `quenlow search` and the Recycle Bin's restored names on the demo array: its NTFS volume
// keeps recycled files in a user folder, its FAT32 volume directly in the bin.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "support/RunCli.h"
#include "support/Sha256.h"
#include "support/TempFolder.h"

using namespace quenlow::test;
using nlohmann::json;

namespace {

const std::string kDemo = std::string(QUENLOW_FIXTURE_DIR) + "/demo/";
const std::string kUser = "$RECYCLE.BIN/S-1-5-21-1004336348-1177238915-682003330-1001";

std::vector<std::string> demo(std::vector<std::string> more) {
    std::vector<std::string> a = {"-m", kDemo + "member0.img", "-m", "MISSING", "-m", kDemo + "member2.img",
                                  "-l", "5", "--layout", "3", "-s", "128"};
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

std::set<std::string> paths(const std::string& out) {
    std::set<std::string> p;
    for (const auto& e : json::parse(out)) p.insert(e["path"].get<std::string>());
    return p;
}

}  // namespace

TEST(CliSearch, FindsNamesAndTheRecycleBinsFormerNames) {
    const struct {
        std::vector<std::string> args;
        std::set<std::string> found;
    } cases[] = {
        {{"search", "0", "SHOPPING|day1", "--json"}, {kUser + "/shopping list.txt", kUser + "/Old Photos/Trip/day1.txt"}},
        {{"search", "0", "A1B2C3", "--json", "--no-recycle-names"}, {kUser + "/$IA1B2C3.txt", kUser + "/$RA1B2C3.txt"}},
        {{"search", "0", "^hello", "--json"}, {"hello.txt"}},
        // FAT32: pairs directly inside the bin are restored, those of a sub-folder are not.
        {{"search", "3", "csv$|\\.doc$|SUB", "--json"},
         {"$RECYCLE.BIN/$IX7Y8Z9.csv", "$RECYCLE.BIN/budget 2019.csv", "$RECYCLE.BIN/$IQWERTY.doc",
          "$RECYCLE.BIN/invitation.doc", "$RECYCLE.BIN/S-1-5-21-9/$ISUB001.txt",
          "$RECYCLE.BIN/S-1-5-21-9/$RSUB001.txt"}},
        {{"search", "3", "nothing like it", "--json"}, {}},
    };
    for (const auto& c : cases) {
        CliResult r = runCli(demo(c.args));
        ASSERT_EQ(r.status, 0) << c.args[2] << ": " << r.err;
        EXPECT_EQ(paths(r.out), c.found) << c.args[2];
    }
    // Rows carry the keys of ls --json.
    CliResult ls = runCli(demo({"ls", "0", kUser, "--json"}));
    CliResult search = runCli(demo({"search", "0", "shopping", "--json"}));
    ASSERT_EQ(ls.status, 0) << ls.err;
    json row = json::parse(search.out).at(0), listed;
    for (const auto& e : json::parse(ls.out))
        if (e["name"] == "shopping list.txt") listed = e;
    EXPECT_EQ(row, listed);
    // Patterns that cannot be compiled are refused as usage, before the volume is read.
    for (const char* bad : {"*.txt", "(a)\\1"}) {
        CliResult r = runCli(demo({"search", "0", bad}));
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_NE(r.err.find(bad), std::string::npos) << r.err;
    }
}

TEST(CliSearch, RestoredNamesAreSaved) {
    TempFolder out;
    ASSERT_EQ(runCli(demo({"save", "3", "$RECYCLE.BIN", "--out", out.str(), "--yes"})).status, 0);
    std::ifstream in(kDemo + "p7.json");
    const json manifest = json::parse(in);
    int restored = 0;
    for (const auto& e : manifest["entries"]) {
        if (!e.contains("recycled_as")) continue;
        const std::string name = std::filesystem::path(e["path"].get<std::string>()).filename();
        EXPECT_EQ(Sha256::ofFile((out / name).string()), e["sha256"].get<std::string>()) << name;
        ++restored;
    }
    EXPECT_EQ(restored, 2);
    EXPECT_TRUE(std::filesystem::exists(out / "S-1-5-21-9" / "$RSUB001.txt"));
}

// A dated-snapshot backup whose daily.0 holds hard links into daily.1 (ext4 made by the
// kernel, NTFS by ntfs-3g): every name is found, and daily.0 saves every one of its files.
TEST(CliSearch, EveryNameOfAHardLinkedFileIsFoundAndSaved) {
    for (const char* fsName : {"ext4", "ntfs"}) {
        const std::string dir = std::string(QUENLOW_FIXTURE_DIR) + "/hardlinks/" + fsName + "/";
        const std::string image = dir + fsName + ".img";
        auto args = [&](std::vector<std::string> more) {
            std::vector<std::string> a = {"-m", image, "-l", "0"};
            a.insert(a.end(), more.begin(), more.end());
            for (const char* s : {"--at", "0", "--end", "16383", "--fs", std::string(fsName) == "ntfs" ? "NTFS" : "extX"})
                a.push_back(s);
            return a;
        };
        CliResult found = runCli(args({"search", "file1", "--json"}));
        ASSERT_EQ(found.status, 0) << found.err;
        EXPECT_EQ(paths(found.out), (std::set<std::string>{"daily.0/file1.txt", "daily.1/file1.txt",
                                                            "daily.1/file1 again.txt"}));
        TempFolder out;
        ASSERT_EQ(runCli(args({"save", "daily.0", "--out", out.str(), "--yes"})).status, 0) << fsName;
        std::ifstream in(dir + "manifest.json");
        const json manifest = json::parse(in);
        int saved = 0;
        for (const auto& e : manifest["entries"]) {
            const std::string path = e["path"];
            if (path.rfind("daily.0/", 0) != 0 || e["is_folder"].get<bool>()) continue;
            const std::string target = out.str() + "/" + path.substr(8);
            ++saved;
            if (e.contains("symlink")) EXPECT_EQ(readAll(target), e["symlink"].get<std::string>()) << path;
            else EXPECT_EQ(Sha256::ofFile(target), e["sha256"].get<std::string>()) << fsName << ": " << path;
        }
        EXPECT_EQ(saved, 6) << fsName;  // file1-4.txt, docs/notes.txt and a sixth: latest or Long Name Link.txt
    }
}
