// `quenlow` on the XFS fixture striped into RAID-5 members, one of them missing: the scan
// lists the volume as XFS, and saving everything gives the manifest's files, folders and
// link targets (devices, pipes and sockets are not saved).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "support/ArrayBuilder.h"
#include "support/ManifestCheck.h"
#include "support/RunCli.h"
#include "support/TempFolder.h"

using namespace quenlow::test;
namespace fsys = std::filesystem;

TEST(CliXfs, ScanListsXfsAndSaveEverythingMatchesTheManifest) {
    const fsys::path dir = fsys::path(QUENLOW_FIXTURE_DIR) / "xfs/v5";
    if (!fsys::exists(dir / "xfs5.img")) GTEST_SKIP() << "fixture missing: " << dir;
    BuiltArray array = ArrayBuilder::raid5(3, 3, 128).buildFromFile((dir / "xfs5.img").string());
    std::vector<std::string> args{"-m", array.memberPaths[0], "-m", "MISSING", "-m", array.memberPaths[2],
                                  "-l", "5", "-s", "128", "--layout", "3"};
    auto run = [&](std::vector<std::string> more) {
        more.insert(more.begin(), args.begin(), args.end());
        return runCli(more);
    };
    const CliResult volumes = run({"volumes", "--scan"});
    EXPECT_NE(volumes.out.find("0       XFS          48  MB       0"), std::string::npos) << volumes.out;
    TempFolder out;
    const CliResult save = run({"save", "0", "--scan", "/", "--out", out.str(), "--yes"});
    ASSERT_EQ(save.status, 0) << save.out << save.err;
    std::ifstream in(dir / "manifest.json");
    const nlohmann::json manifest = nlohmann::json::parse(in);
    size_t files = 0;
    for (const auto& e : manifest["entries"]) {
        const fsys::path p = out.path() / e["path"].get<std::string>();
        if (e.value("special", false)) {
            EXPECT_FALSE(fsys::exists(p)) << p;
        } else if (e["is_folder"].get<bool>()) {
            EXPECT_TRUE(fsys::is_directory(p)) << p;
        } else {
            ++files;
            expectSavedAsManifest(p, e);
        }
    }
    EXPECT_GT(files, 2600u);
}
