// Members of different image formats on the command line: probe names each one's format and
// size, and the array of an EWF, a VMDK and a MISSING member dumps the source's bytes.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "support/RunCli.h"
#include "support/Sha256.h"
#include "support/TempFolder.h"

using quenlow::test::runCli;

TEST(CliImages, ProbeNamesEachFormatAndAMixedArrayDumpsTheSource) {
    const std::string d = std::string(QUENLOW_FIXTURE_DIR) + "/images/";
    std::ifstream in(d + "array.json");
    const auto array = nlohmann::json::parse(in);
    const std::vector<std::string> members = {"-m", d + "member0.E01", "-m", d + "member1-streamOptimized.vmdk",
                                              "-m", "MISSING", "-m", d + "member1-fixed.vhdx", "-m", d + "member2.001"};
    auto args = members;
    args.insert(args.end(), {"probe", "--json"});
    auto r = runCli(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto probe = nlohmann::json::parse(r.out);
    const char* formats[] = {"EWF", "VMDK", nullptr, "VHDX", "split raw"};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(probe[i]["format"], formats[i] ? nlohmann::json(formats[i]) : nlohmann::json(nullptr)) << i;
        if (formats[i] != nullptr) {
            EXPECT_EQ(probe[i]["size_sectors"], array["member_sectors"]) << i;
        }
    }

    quenlow::test::TempFolder dir;
    const std::string out = (dir / "array.img").string();
    r = runCli({"-m", d + "member0.E01", "-m", d + "member1-2gb.vmdk", "-m", "MISSING", "-l", "5", "-s", "128",
                "dump", "--out", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(quenlow::test::Sha256::ofFile(out), array["source_sha256"]);
}
