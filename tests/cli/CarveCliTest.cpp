// carve and signatures on the command line: the carving image (made at test time by
// tests/fixtures/make-carve-image.py), every planted whole file carved with its exact bytes.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/RootScratch.h"
#include "support/RunCli.h"
#include "support/Sha256.h"
#include "support/TempFolder.h"

using namespace quenlow;

namespace {

// The suite shares one image, built once by the Python script. That script also writes a JSON
// manifest beside the image listing each planted file's offset, type, size, hash and whether it is
// whole.
struct CarveImage : ::testing::Test {
    static void SetUpTestSuite() {
        dir = new test::TempFolder();
        image = (*dir / "carve.img").string();
        std::string cmd = "python3 " + test::shellQuote(std::string(QUENLOW_SOURCE_DIR) +
                                                        "/tests/fixtures/make-carve-image.py") +
                          " " + test::shellQuote(image);
        // A failing script aborts the suite setup, so no test runs on a missing image.
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        manifest = nlohmann::json::parse(test::readAll(image + ".json"));
    }
    static void TearDownTestSuite() { delete dir; }
    static std::vector<std::string> carve(std::vector<std::string> more) {
        // The end sector is inclusive. For example, a 1 MiB image has 2048 sectors and gives --end
        // 2047.
        int64_t end = manifest["size"].get<int64_t>() / 512 - 1;
        // The image is passed as the only member at level 0, so carving reads it as it stands.
        std::vector<std::string> args{"-m", image, "-l", "0", "carve", "--at", "0", "--end", std::to_string(end)};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    static test::TempFolder* dir;
    static std::string image;
    static nlohmann::json manifest;
};
test::TempFolder* CarveImage::dir = nullptr;
std::string CarveImage::image;
nlohmann::json CarveImage::manifest;

}  // namespace

TEST_F(CarveImage, EveryWholePlantedFileIsCarvedExactly) {
    std::string out = (*dir / "out").string();
    test::CliResult r = test::runCli(carve({"--out", out, "--json"}));
    ASSERT_EQ(r.status, 0) << r.err;
    nlohmann::json finds = nlohmann::json::parse(r.out);
    for (const auto& p : manifest["files"]) {
        SCOPED_TRACE(p.dump());
        const nlohmann::json* hit = nullptr;
        // If several finds share a start and type, the last one wins. Every planted file, whole or
        // not, must be found at its offset.
        for (const auto& f : finds)
            if (f["start"] == p["offset"] && f["type"] == p["type"]) hit = &f;
        ASSERT_NE(hit, nullptr);
        if (!p["whole"].get<bool>()) continue;
        EXPECT_EQ((*hit)["size"], p["size"]);
        EXPECT_EQ((*hit)["sha256"], p["sha256"]);
        // Hashes the carved file on disk as well as comparing the hash the JSON report gives.
        EXPECT_EQ(test::Sha256::ofFile(out + "/" + (*hit)["path"].get<std::string>()), p["sha256"]);
    }
    // A second carve into the same folder replaces nothing.
    r = test::runCli(carve({"--out", out, "--type", "png", "--json"}));
    ASSERT_EQ(r.status, 0) << r.err;
    finds = nlohmann::json::parse(r.out);
    ASSERT_EQ(finds.size(), 1u);
    EXPECT_EQ(finds[0]["path"], "Pictures/208490 (2).png");
}

TEST_F(CarveImage, ListsByCategoryAndTakesUserSignatures) {
    std::string sigs = (*dir / "mine.sig").string();
    // The user signature's size is read from 4 bytes at offset 2, counting the header.
    test::CliResult add = test::runCli({"signatures", "add", sigs, "--ext", "bmp", "--start", "42,4D",
                                        "--size-offset", "2", "--size-bytes", "4", "--size-includes-header",
                                        "--approx-size", "1000000", "--category", "Bitmaps"});
    ASSERT_EQ(add.status, 0) << add.err;
    test::CliResult list = test::runCli({"signatures", "list", sigs, "--json"});
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(nlohmann::json::parse(list.out)[0]["start"], "42,4D");
    // A start pattern of only a comma is rejected as bad input, with status 2.
    EXPECT_EQ(test::runCli({"signatures", "add", sigs, "--ext", "x", "--start", ","}).status, 2);
    // Never appended to a member given, nor to a disk.
    const auto size = std::filesystem::file_size(image);
    // Naming the source image as the signatures file fails with status 1 and leaves the image's
    // size unchanged.
    add = test::runCli({"-m", image, "-l", "0", "signatures", "add", image, "--ext", "x", "--start", "00"});
    EXPECT_EQ(add.status, 1);
    EXPECT_NE(add.err.find("it is the source " + image), std::string::npos) << add.err;
    EXPECT_EQ(std::filesystem::file_size(image), size);
    EXPECT_EQ(test::runCli({"signatures", "add", "/dev/null", "--ext", "x", "--start", "00"}).status, 1);

    // --no-default leaves only the user signatures, so the list shows the Bitmaps category and its
    // sizes.
    test::CliResult r = test::runCli(carve({"--list", "--no-default", "--signatures", sigs}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Bitmaps (2)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("409600 .bmp"), std::string::npos) << r.out;

    std::string bad = (*dir / "bad.sig").string();
    { std::ofstream(bad) << std::string(170, 'x'); }
    r = test::runCli(carve({"--list", "--signatures", bad}));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("not a valid file.."), std::string::npos) << r.err;
}

TEST_F(CarveImage, AFullOutputDiskEndsTheSaveAtTheFirstFindThatDoesNotFit) {
    test::TempFolder out;
    // An 8 KiB tmpfs fills after the first few finds.
    test::SmallDisk small(out.str(), "8k");  // two pages: the finds are of a few KiB
    if (!small.mounted()) GTEST_SKIP() << "needs root to mount a small tmpfs";
    test::CliResult r = test::runCli(carve({"--out", out.str()}));
    EXPECT_EQ(r.status, 1);
    size_t lines = 0;
    // Counts every "not saved" line in the error output. Exactly one is expected, because the save
    // stops at the first find that does not fit.
    for (size_t at = 0; (at = r.err.find("not saved", at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, 1u) << r.err;
    EXPECT_NE(r.err.find("the output disk is full: "), std::string::npos) << r.err;
    // No .partial file may remain after the save stops.
    for (const auto& e : std::filesystem::recursive_directory_iterator(out.path()))
        EXPECT_NE(e.path().extension(), ".partial") << e.path();
}
