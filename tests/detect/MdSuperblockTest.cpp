// md superblocks: our reading of the fixture members against what mdadm --examine said of
// them, untrustworthy superblocks refused, md's RAID-5 algorithms mapped to our layouts, and
// each level md writes proposed with its layout or refused.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "detect/ArrayDetect.h"
#include "disk/FileReadSeek.h"
#include "disk/FileReadSeekRaid.h"
#include "support/TempFolder.h"

using namespace quenlow;
namespace fsys = std::filesystem;

namespace {

// Reads md fixture images through detect::examineMd and disk::MdSuperblock and checks the results
// against saved mdadm --examine text or against hand-built expectations. examine opens one image
// and fills a MemberReport, and field pulls one "Name : value" line out of examine text. The fault
// and level tests start from the v12-raid5-ls members and overwrite little-endian 32-bit words of
// the superblock, which sits 4096 bytes into the member. They then parse once and store
// computedChecksum back at offset 216, so that only the intended check decides the outcome. The
// layout test builds its own RAID-5 members and reads them back through disk::FileReadSeekRaid.
const std::string kMd = std::string(QUENLOW_FIXTURE_DIR) + "/md";

// The report is named by the path itself. A failed open is recorded as a test failure, but
// examineMd still runs on the reader.
detect::MemberReport examine(const std::string& path) {
    detect::MemberReport m;
    m.name = path;
    disk::FileReadSeek reader;
    EXPECT_TRUE(reader.open(path));
    detect::examineMd(reader, m);
    return m;
}

// The pattern needs a newline before the name, so a match on the very first line of text is not
// found. The name is used as a regex fragment. Returns the rest of the first matching line, or ""
// when there is none; e.g. "\n   Raid Level : raid5" gives "raid5".
std::string field(const std::string& text, const std::string& name) {
    std::smatch m;
    const std::regex re("\\n *" + name + " : ([^\\n]*)");
    return std::regex_search(text, m, re) ? m[1].str() : "";
}

TEST(MdSuperblock, ReadsWhatMdadmReads) {
    int compared = 0;
    for (const auto& set : fsys::directory_iterator(kMd)) {
        if (!set.is_directory()) continue;
        for (const auto& file : fsys::directory_iterator(set.path())) {
            if (file.path().extension() != ".txt") continue;
            std::ifstream in(file.path());
            const std::string text((std::istreambuf_iterator<char>(in)), {});
            // The text file carries two extensions, so stem is taken twice: "member0.examine.txt"
            // gives "member0", and the image is "member0.img" in the same set folder.
            const std::string image = (set.path() / file.path().stem().stem()).string() + ".img";
            SCOPED_TRACE(image);
            const auto m = examine(image);
            ASSERT_GE(m.trustedMd, 0);
            const auto& sb = m.md[static_cast<size_t>(m.trustedMd)].superblock;
            // For 0.90 superblocks, mdadm's text is read under "UUID" and checked for a "this" row
            // in place of "Device Role" and "Data Offset", so the comparisons branch on the
            // version.
            const bool old = sb.versionText() == "0.90";
            EXPECT_EQ(field(text, old ? "UUID" : "Array UUID"), sb.uuidText());
            EXPECT_EQ(field(text, "Raid Level"), sb.levelText());
            EXPECT_EQ(field(text, "Raid Devices"), std::to_string(sb.raidDisks));
            // chunkBytes is compared in KiB: 524288 bytes must read "512K".
            EXPECT_EQ(field(text, "Chunk Size"), std::to_string(sb.chunkBytes / 1024) + "K");
            EXPECT_EQ(field(text, "Events"), std::to_string(sb.events));
            if (sb.level == 5) {
                EXPECT_EQ(field(text, "Layout"), sb.layoutText());
            }
            if (old) {
                EXPECT_NE(text.find("this     " + std::to_string(sb.role)), std::string::npos);
            } else {
                EXPECT_EQ(field(text, "Device Role"), "Active device " + std::to_string(sb.role));
                const std::string offset = field(text, "Data Offset");
                // An examine text without a Data Offset line must match a data offset of 0
                // sectors.
                EXPECT_EQ(offset.empty() ? "0 sectors" : offset, std::to_string(sb.dataOffset) + " sectors");
            }
            EXPECT_NE(field(text, "Checksum").find("correct"), std::string::npos);
            ++compared;
        }
    }
    // At least 13 readings must have been compared, so an empty or misplaced fixture folder cannot
    // pass by comparing nothing.
    EXPECT_GE(compared, 13);
    // The big-endian 0.90 set has no mdadm reading on this host; its fields are ours to check.
    const auto be = examine(kMd + "/v090be-raid5-ra/member2.img");
    ASSERT_GE(be.trustedMd, 0);
    EXPECT_TRUE(be.md[0].superblock.bigEndian);
    EXPECT_EQ(be.md[0].superblock.role, 2u);
    EXPECT_EQ(be.md[0].superblock.layoutText(), "right-asymmetric");
}

// Crafted superblocks: each fault makes the superblock untrusted, never a crash.
TEST(MdSuperblock, UntrustworthySuperblocksAreRefused) {
    const std::string good = kMd + "/v12-raid5-ls/member0.img";
    std::ifstream in(good, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    // name labels the trace; at is a byte offset in the image; value is written there
    // little-endian; fixChecksum says whether the checksum is recomputed afterwards.
    struct Case {
        const char* name;
        size_t at;
        uint32_t value;
        bool fixChecksum;
    };
    const Case cases[] = {
        {"checksum", 4096 + 216, 0x12345678, false}, {"role beyond the disks", 4096 + 256, 7, true},
        {"chunk of 0", 4096 + 88, 0, true},          {"data past the member", 4096 + 136, 0x7FFFFFFF, true},
        {"absurd role table", 4096 + 220, 0xFFFFFF, true}, {"no raid disks", 4096 + 92, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto copy = bytes;
        // Writes value as four little-endian bytes starting at c.at.
        for (int b = 0; b < 4; ++b) copy[c.at + b] = static_cast<uint8_t>(c.value >> (8 * b));
        // This first parse only learns the checksum the damaged bytes now need, and that checksum
        // is stored at 4096 + 216. The checksum problem is then gone, and the fault the case names
        // is the one problems must report. The "checksum" case skips this so that its mismatch
        // stands.
        if (c.fixChecksum) {
            const auto sb = disk::MdSuperblock::parse({copy.data() + 4096, 4096}, disk::MdSuperblock::Version::V12);
            ASSERT_TRUE(sb);
            for (int b = 0; b < 4; ++b) copy[4096 + 216 + b] = static_cast<uint8_t>(sb->computedChecksum >> (8 * b));
        }
        const auto sb = disk::MdSuperblock::parse({copy.data() + 4096, 4096}, disk::MdSuperblock::Version::V12);
        ASSERT_TRUE(sb);
        // problems is given the member's size in bytes, which the "data past the member" case
        // needs in order to see the data offset beyond the end.
        EXPECT_FALSE(sb->problems(static_cast<int64_t>(copy.size())).empty());
    }
}

// md's RAID-5 algorithms as md defines them, striped here without our readers' mapping:
// left = parity from the last member backwards, right = from the first forwards; symmetric
// = data continues after the parity, asymmetric = data restarts at member 0.
TEST(MdSuperblock, MdLayoutsMapToOurs) {
    const int n = 4;
    const int64_t unit = 8;
    const int64_t rows = 12;
    // The algorithm number md runs over 0..3. By the flags below, 0 and 2 are left and 2 and 3 are
    // symmetric.
    for (uint32_t md = 0; md < 4; ++md) {
        SCOPED_TRACE(md);
        std::vector<std::vector<uint8_t>> members(n, std::vector<uint8_t>(rows * unit * 512));
        std::vector<uint8_t> expected;
        for (int64_t row = 0; row < rows; ++row) {
            const bool left = md == 0 || md == 2, symmetric = md >= 2;
            // With n = 4, row 1 puts parity on member 2 for left and on member 1 for right.
            const int parity = left ? n - 1 - static_cast<int>(row % n) : static_cast<int>(row % n);
            for (int k = 0; k < n - 1; ++k) {
                // Row 1, left-symmetric (md 2): parity is on member 2 and data goes to 3, 0, 1.
                // Left-asymmetric (md 0): parity is on member 2 and data goes to 0, 1, 3.
                const int data = symmetric ? (parity + 1 + k) % n : (k < parity ? k : k + 1);
                for (int64_t b = 0; b < unit * 512; ++b) {
                    // The byte depends on row, slot and position, so any chunk read from the wrong
                    // place changes the result.
                    const auto v = static_cast<uint8_t>((row * 131 + k * 17 + b * 7) & 0xFF);
                    members[data][row * unit * 512 + b] = v;
                    // Parity is the XOR of the row's data chunks, which lets the reader rebuild
                    // the member marked missing.
                    members[parity][row * unit * 512 + b] ^= v;
                    expected.push_back(v);
                }
            }
        }
        test::TempFolder dir;
        disk::FileReadSeekRaid raid;
        for (int m = 0; m < n; ++m) {
            const std::string path = (dir / ("m" + std::to_string(m))).string();
            std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(members[m].data()),
                                                        static_cast<std::streamsize>(members[m].size()));
            // Member 1 is given as missing. Every row where it held data must therefore be rebuilt
            // from parity placed by layoutFromMd's layout, which tests parity placement as well as
            // data order.
            raid.memberNames.push_back(m == 1 ? disk::kMissingDiskName : path);
        }
        raid.level = 5;
        raid.parityLayout = detect::layoutFromMd(md);
        // The stripe unit is in sectors: 8 sectors is 4096 bytes per chunk.
        raid.stripeSectors = unit;
        ASSERT_TRUE(raid.open());
        std::vector<uint8_t> got(expected.size());
        // One read covers all 12 rows of 3 data chunks, which is 12 × 3 × 4096 bytes.
        ASSERT_TRUE(raid.seek(0) && raid.read(got.data(), static_cast<uint32_t>(got.size())));
        EXPECT_EQ(got, expected);
    }
}

TEST(MdSuperblock, EachLevelIsProposedWithItsLayout) {
    // level and layout are written into every member's superblock at offsets 72 and 76. says is
    // text that must appear in the verdict or in the first candidate's command line.
    struct Case { int32_t level; uint32_t layout; const char* says; };  // three members each
    const Case cases[] = {{1, 0, "-l 1 -s 128"}, {10, 0x103, "-l 10 --layout n3"}, {10, 0x201, "--layout f2"},
                          {6, 2, "cannot be assembled"}, {-1, 0, "-l linear"}, {4, 0, "cannot be assembled"},
                          {10, 0x104, "cannot be assembled"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        test::TempFolder dir;
        std::vector<detect::MemberReport> members;
        for (int m = 0; m < 3; ++m) {
            std::ifstream in(kMd + "/v12-raid5-ls/member" + std::to_string(m) + ".img", std::ios::binary);
            std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
            auto put = [&](size_t at, uint32_t v) { for (int b = 0; b < 4; ++b) bytes[4096 + at + b] = static_cast<uint8_t>(v >> (8 * b)); };
            put(72, static_cast<uint32_t>(c.level));
            put(76, c.layout);
            // The checksum is recomputed after the level and layout are changed, so assembly
            // judges the new level instead of refusing a bad checksum.
            put(216, disk::MdSuperblock::parse({bytes.data() + 4096, 4096}, disk::MdSuperblock::Version::V12)->computedChecksum);
            const std::string path = (dir / ("m" + std::to_string(m))).string();
            std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            members.push_back(examine(path));
        }
        const auto report = detect::assembleFromMd(members);
        ASSERT_TRUE(report);
        // The verdict and the proposed command are joined, so a case can match either refusal text
        // or a command option.
        const std::string said = report->verdict + (report->candidates.empty() ? "" : detect::commandLine(report->candidates[0], report->members, false));
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
    }
}

}  // namespace
