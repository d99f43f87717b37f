// --auto over the disks of a NAS box: arrays found in GPT partitions, assembled from their md
// superblocks in any order of the disks, the data array's LVM2 logical volume, with a disk
// gone, a stale member, and a disk whose partition claims the data array's UUID with another
// geometry; and the hybrid set: a RAID-5 and a RAID-1 array joined by one logical volume,
// whole and with its metadata, arrays and extent counts spoilt.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "support/RunCli.h"
#include "support/Sha256.h"
#include "support/TempFolder.h"
#include "volumes/LvmLabel.h"

using namespace quenlow;
using quenlow::test::runCli;

namespace {

const std::string kNas = std::string(QUENLOW_FIXTURE_DIR) + "/nas/";
const std::string kHybrid = std::string(QUENLOW_FIXTURE_DIR) + "/hybrid/";

std::vector<std::string> members(const std::vector<std::string>& disks, std::vector<std::string> args,
                                 const std::string& dir = kNas) {
    std::vector<std::string> all{"--auto"};
    for (const auto& d : disks) all.insert(all.end(), {"-m", dir + d});
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

nlohmann::json arrayNamed(const nlohmann::json& info, const std::string& name) {
    for (const auto& a : info["arrays"])
        if (a["name"] == name) return a;
    return nullptr;
}

}  // namespace

TEST(DiskSetCli, ListsTheArraysOfTheSetInAnyOrder) {
    auto r = runCli(members({"disk2.img", "disk0.img", "disk3.img", "disk1.img"}, {"volumes", "--json"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const auto list = nlohmann::json::parse(r.out);
    ASSERT_EQ(list.size(), 3u) << r.out;
    const std::vector<std::tuple<std::string, std::string, int64_t>> expected{
        {"md0", "extX", 8192 * 512}, {"md1", "swap", 2048 * 512}, {"md2/vg1000/lv", "extX", 11 << 20}};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(list[i]["volume"], i);
        EXPECT_EQ(list[i]["path"], std::get<0>(expected[i]));
        EXPECT_EQ(list[i]["file_system"], std::get<1>(expected[i]));
        EXPECT_EQ(list[i]["size_bytes"], std::get<2>(expected[i]));
        EXPECT_EQ(list[i]["start_sector"], 0);
    }

    r = runCli(members({"disk3.img", "disk1.img", "disk0.img", "disk2.img"}, {"info", "--json"}));
    ASSERT_EQ(r.status, 0) << r.err;
    const auto info = nlohmann::json::parse(r.out);
    const auto data = arrayNamed(info, "md2");
    ASSERT_FALSE(data.is_null()) << r.out;
    EXPECT_EQ(data["metadata"], "md 1.2");
    EXPECT_EQ(data["level"], "RAID-5");
    EXPECT_TRUE(data["assembled"]);
    for (size_t role = 0; role < 4; ++role) {
        EXPECT_EQ(data["roles"][role]["member"], "disk" + std::to_string(role) + ".img p3");
        EXPECT_EQ(data["roles"][role]["offset"], 2048);
    }
    ASSERT_EQ(info["volume_groups"].size(), 1u);
    const auto& group = info["volume_groups"][0];
    EXPECT_EQ(group["name"], "vg1000");
    EXPECT_EQ(group["members"][0]["disk"], "md2");
    EXPECT_EQ(group["logical_volumes"][0]["path"], "md2/vg1000/lv");
    EXPECT_EQ(arrayNamed(info, "md0")["metadata"], "md 0.90");
    EXPECT_EQ(arrayNamed(info, "md1")["level"], "RAID-1");
}

// Every file of the data array's logical volume comes back whole: from the full set, without any one disk,
// and with a stale member among them (left out and rebuilt from the others).
TEST(DiskSetCli, RecoversEveryFileOfTheDataArray) {
    std::ifstream in(kNas + "data.json");
    const auto manifest = nlohmann::json::parse(in);
    const std::vector<std::vector<std::string>> sets{
        {"disk0.img", "disk1.img", "disk2.img", "disk3.img"}, {"disk1.img", "disk2.img", "disk3.img"},
        {"disk3.img", "disk0.img", "disk2.img"},             {"disk0.img", "disk1.img", "disk3.img"},
        {"disk2.img", "disk1.img", "disk0.img"},             {"disk0.img", "stale/disk1.img", "disk2.img", "disk3.img"}};
    for (const auto& set : sets) {
        SCOPED_TRACE(set.size() == 4 ? set[1] : "without one disk, first " + set[0]);
        test::TempFolder out;
        auto r = runCli(members(set, {"save", "2", "/", "--out", out.path().string(), "--yes"}));
        ASSERT_EQ(r.status, 0) << r.err;
        size_t files = 0;
        for (const auto& e : manifest["entries"]) {
            if (e["is_folder"]) continue;
            ++files;
            EXPECT_EQ(test::Sha256::ofFile((out.path() / e["path"].get<std::string>()).string()), e["sha256"]) << e["path"];
        }
        EXPECT_EQ(files, 4u);
    }

    auto r = runCli(members({"disk0.img", "stale/disk1.img", "disk2.img", "disk3.img"}, {"info", "--json"}));
    ASSERT_EQ(r.status, 0) << r.err;
    const auto data = arrayNamed(nlohmann::json::parse(r.out), "md2");
    EXPECT_EQ(data["roles"][1]["state"], "MISSING");
    EXPECT_NE(data["notes"].dump().find("disk1.img p3: stale (events 190 where the others have 200); left out"),
              std::string::npos)
        << data["notes"];
}

// A partition of another box carrying the data array's UUID with another geometry is kept
// apart: the RAID-5 is assembled from its own four members, and both say so.
TEST(DiskSetCli, KeepsApartArraysOfOneUuidAndAnotherGeometry) {
    auto r = runCli(members({"clash.img", "disk0.img", "disk1.img", "disk2.img", "disk3.img"}, {"info", "--json"}));
    ASSERT_EQ(r.status, 0) << r.err;
    const auto info = nlohmann::json::parse(r.out);
    const auto data = arrayNamed(info, "md2");
    ASSERT_EQ(data["roles"].size(), 4u);
    EXPECT_EQ(data["level"], "RAID-5");
    EXPECT_EQ(data["roles"][0]["member"], "disk0.img p3");
    const auto other = arrayNamed(info, "md7");
    ASSERT_FALSE(other.is_null()) << r.out;
    EXPECT_EQ(other["level"], "RAID-1");
    EXPECT_EQ(other["roles"][0]["member"], "clash.img p1");
    for (const auto& a : {data, other})
        EXPECT_NE(a["notes"].dump().find("same UUID with another geometry"), std::string::npos) << a["notes"];
}

TEST(DiskSetCli, RefusesWhatDoesNotGoWithAuto) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {members({"disk0.img"}, {"-l", "5", "volumes"}), "excludes"},
        {members({"disk0.img"}, {"volumes", "--scan"}), "--scan"},
        {members({"disk0.img", "disk1.img"}, {"ls", "9"}), "no volume 9 among the 2 volumes"},
        {members({"disk0.img"}, {"-m", "MISSING", "info"}), "MISSING"},
        {members({"disk0.img"}, {"dump", "--out", "/nonexistent/x"}), "--auto"},
    };
    for (const auto& [args, text] : cases) {
        auto r = runCli(args);
        EXPECT_EQ(r.status, 2) << text << ": " << r.err;
        EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
    }
}

namespace {

// Rewrites the newest metadata text of the physical volume at byte `pv` of each file, its
// location's size and checksum and the header's checksum made to match.
void rewriteText(const std::vector<std::filesystem::path>& files, int64_t pv, const std::string& from, const std::string& to) {
    for (const auto& f : files) {
        std::fstream io(f, std::ios::in | std::ios::out | std::ios::binary);
        std::array<uint8_t, 512> h{};
        uint64_t at = 0, n = 0;
        io.seekg(pv + 4096).read(reinterpret_cast<char*>(h.data()), 512);
        std::memcpy(&at, &h[40], 8), std::memcpy(&n, &h[48], 8);
        std::string text(n, '\0');
        io.seekg(pv + 4096 + static_cast<int64_t>(at)).read(text.data(), static_cast<std::streamsize>(n));
        text.replace(text.find(from), from.size(), to), n = text.size();
        const uint32_t crc = volumes::LvmLabel::crc32({reinterpret_cast<const uint8_t*>(text.data()), n});
        std::memcpy(&h[48], &n, 8), std::memcpy(&h[56], &crc, 4);
        const uint32_t headerCrc = volumes::LvmLabel::crc32(std::span<const uint8_t>(h).subspan(4));
        std::memcpy(&h[0], &headerCrc, 4);
        io.seekp(pv + 4096).write(reinterpret_cast<const char*>(h.data()), 512).seekp(pv + 4096 + static_cast<int64_t>(at));
        io.write(text.data(), static_cast<std::streamsize>(n));
    }
}

}  // namespace

// The hybrid set (one linear logical volume over a RAID-5 and a RAID-1 array), whole, without
// a disk, and spoilt: every file whole where nothing is lost, what is lost never saved as a
// success, what is wrong warned of. md2's first chunk lies on disk 0, md3 is mirrored.
TEST(DiskSetCli, HybridSetSavesWholeOrSaysWhatIsLost) {
    const int64_t md2 = 4096 * 512, md3 = (10240 + 2048) * 512;
    const std::vector<std::string> all{"disk0.img", "disk1.img", "disk2.img"};
    using Spoil = std::function<void(const std::filesystem::path&)>;
    const auto write = [](const std::filesystem::path& f, int64_t at, const char* what) {
        std::fstream(f, std::ios::in | std::ios::out | std::ios::binary).seekp(at).write(what, static_cast<std::streamsize>(std::strlen(what)));
    };
    const auto both = [&](std::string from, std::string to) -> Spoil {
        return [=](const auto& d) { rewriteText({d / all[0]}, md2, from, to), rewriteText({d / all[0], d / all[1], d / all[2]}, md3, from, to); };
    };
    // A text that does not parse anywhere: the group's first text, left in the buffers by its
    // creation and holding no volume yet, speaks for it (and says it is unchecked).
    const std::vector<std::tuple<std::vector<std::string>, Spoil, int, std::string, std::string>> cases{
        {{"disk2.img", "disk0.img", "disk1.img"}, {}, 0, "md2+md3/vg1/lv", ""},
        {{"disk0.img", "disk1.img"}, {}, 0, "md2+md3/vg1/lv", ""},
        {{"disk1.img", "disk2.img"}, {}, 0, "md2+md3/vg1/lv", ""},
        {{"disk2.img", "disk0.img"}, {}, 0, "md2+md3/vg1/lv", ""},
        {all, [&](const auto& d) { write(d / all[0], md2 + 0x1828, "6"); }, 0, "md2+md3/vg1/lv", "fails its checksum; the copy used is md3"},
        {all, [&](const auto& d) { for (const auto& f : all) write(d / f, 10240 * 512 + 4096, "MISS"); }, 1, "md2/vg1/lv", "physical volume pv1"},
        {all, both("extent_count = 2", "extent_count = 999999999999999999"), 1, "md2+md3/vg1/lv", "runs past any possible size"},
        {all, both("start_extent = 5", "start_extent = 9999999999999999"), 1, "md2+md3/vg1/lv", "runs past any possible size"},
        {all, both("pe_count = 2", "pe_count = 99999999999999999"), 1, "md2+md3/vg1/lv", "extent count out of range"},
        {all, both("stripe_count = 1", "stripe_count = 99999999999"), 1, "md2+md3/vg1/lv", "stripe count out of range"},
        {all, both("extent_size = 2048", "extent_size = 99999999999999"), 0, "", "which no checksum vouches for"},
    };
    std::ifstream in(kHybrid + "data.json");
    const auto manifest = nlohmann::json::parse(in);
    for (const auto& [disks, spoil, status, path, warning] : cases) {
        SCOPED_TRACE(disks[0] + " " + disks[1] + " " + warning);
        test::TempFolder dir, out;
        for (const auto& f : disks) std::filesystem::copy_file(kHybrid + f, dir / f);
        if (spoil) spoil(dir.path());
        const auto volumes = runCli(members(disks, {"volumes", "--json"}, dir.str() + "/"));
        const auto list = nlohmann::json::parse(volumes.out);
        EXPECT_NE(volumes.err.find(warning), std::string::npos) << volumes.err;
        EXPECT_EQ(list.empty() ? "" : list.back().value("path", ""), path) << list;
        if (list.empty()) continue;
        const auto r = runCli(members(disks, {"save", std::to_string(list.size() - 1), "/", "--out", out.str(), "--yes"}, dir.str() + "/"));
        EXPECT_EQ(r.status, status) << r.err;
        for (const auto& e : manifest["entries"])
            if (!e["is_folder"] && status == 0) { EXPECT_EQ(test::Sha256::ofFile((out.path() / e["path"].get<std::string>()).string()), e["sha256"]); }
    }
}
