// A disk image made by real tools, striped into members here and read back through the
// virtual disk: every layout, healthy and with each member missing, drive images and VHDs;
// RAID-6 with every pair of members missing, RAID-10 with one member of each pair missing.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "disk/FileReadSeekRaid.h"
#include "disk/support/ReferenceRaid.h"
#include "disk/support/TempDir.h"
#include "disk/support/VhdBuilder.h"

using namespace quenlow;

namespace {

constexpr size_t kImageBytes = 12 * 1024 * 1024;

// Reads exactly kImageBytes (12 MiB); a missing or shorter file leaves gcount short and the vector
// is cleared, so an empty result means the fixture is absent.
std::vector<unsigned char> fixtureImage() {
    std::ifstream in(std::string(QUENLOW_FIXTURE_DIR) + "/disks/mbr/disk.img", std::ios::binary);
    std::vector<unsigned char> image(kImageBytes);
    in.read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(image.size()));
    if (in.gcount() != static_cast<std::streamsize>(image.size())) image.clear();
    return image;
}

// Members of the array holding `image`, member m with offset + m * skew sectors of zeros in
// front (partitions placed apart).
std::vector<std::vector<unsigned char>> stripe(const std::vector<unsigned char>& image, int n, int level, int layout,
                                               int64_t unit, int64_t offset, int64_t skew) {
    // Data chunks per row: all members at RAID-0, half at RAID-10, n - 2 at RAID-6 and n - 1 at
    // RAID-5; five RAID-6 members give 3.
    const int64_t dataMembers = level == 0 ? n : level == 10 ? n / 2 : level == 6 ? n - 2 : n - 1;
    const int64_t sectors = static_cast<int64_t>(image.size() / 512);
    // Rows needed, rounded up, times the unit: 24576 sectors on three RAID-5 members with unit 64
    // need 24576 / 128 = 192 rows, which is 12288 sectors per member.
    const int64_t memberSectors = (sectors + dataMembers * unit - 1) / (dataMembers * unit) * unit;
    std::vector<std::vector<unsigned char>> members;
    // Members start zero-filled, so the offset, the skew and any padding past the image read as
    // zeros and enter the parity as zeros.
    for (int m = 0; m < n; ++m) members.emplace_back((offset + m * skew + memberSectors) * 512, 0);
    // Byte b of member m's data area.
    auto at = [&](int64_t m, int64_t b) -> unsigned char& { return members[m][(offset + m * skew) * 512 + b]; };
    // Parity is built from the bytes placed here, so it must come after this loop.
    for (int64_t l = 0; l < sectors; ++l) {
        int64_t m = 0;
        int64_t s = 0;
        if (level == 6) {
            int64_t p = 0, q = 0;
            // Only the data member is kept here; P and Q are mapped again, per row, below.
            test::ReferenceRaid::map6(l / unit / dataMembers, l / unit % dataMembers, n, layout, &m, &p, &q);
            s = l / unit / dataMembers * unit + l % unit;
        } else if (level == 10) {  // near 2: chunk c on members 2c and 2c + 1 of the row
            // Chunk c goes on member 2c mod n and its copy on the next member: n = 4, unit 128 and
            // l = 300 give c = 2 on members 0 and 1, at member sector 128 + 44 = 172.
            m = l / unit * 2 % n;
            s = l / unit * 2 / n * unit + l % unit;
            std::copy_n(image.begin() + l * 512, 512, &at(m + 1, s * 512));
        } else {
            test::ReferenceRaid::map(l, n, level, layout, unit, &m, &s);
        }
        std::copy_n(image.begin() + l * 512, 512, &at(m, s * 512));
    }
    // map6 gives each row's P and Q. For each byte, the data bytes come from the n - 2 members
    // after Q, wrapping round; they are XORed into P and fed in that order to the syndrome for Q.
    if (level == 6) {
        for (int64_t row = 0; row < memberSectors / unit; ++row) {
            std::vector<int64_t> data(n - 2);
            int64_t p = 0, q = 0;
            for (int64_t k = 0; k < n - 2; ++k) test::ReferenceRaid::map6(row, k, n, layout, &data[k], &p, &q);
            for (int64_t b = row * unit * 512; b < (row + 1) * unit * 512; ++b) {
                unsigned char d[16] = {};
                unsigned char x = 0;
                for (int64_t i = 0; i < n - 2; ++i) x ^= d[i] = at((q + 1 + i) % n, b);
                at(p, b) = x;
                at(q, b) = test::ReferenceRaid::syndrome(d, n - 2);
            }
        }
    }
    if (level == 5) {
        for (int64_t row = 0; row < memberSectors / unit; ++row) {
            // Parity goes on member row % n for layout 1 and counts down from the last member
            // otherwise; with three members, row 0 puts it on member 0 or on member 2.
            int64_t p = layout == 1 ? row % n : n - 1 - row % n;
            for (int64_t b = row * unit * 512; b < (row + 1) * unit * 512; ++b) {
                unsigned char x = 0;
                for (int m = 0; m < n; ++m)
                    if (m != p) x ^= at(m, b);
                at(p, b) = x;
            }
        }
    }
    return members;
}

}  // namespace

TEST(RaidFixture, StripedDiskReadsBackByteForByte) {
    auto image = fixtureImage();
    // Skipped, not failed, when the fixture is not unpacked at full size.
    if (image.empty()) GTEST_SKIP() << "fixture disks/mbr/disk.img not unpacked";
    test::TempDir dir;
    // skew: each member's data begins that many sectors after the one before's.
    struct Case { int n; int level; int layout; int64_t unit; bool vhd; int64_t skew = 0; };
    const Case cases[] = {{2, 0, 1, 128, false}, {3, 5, 1, 64, false}, {3, 5, 2, 128, true},
                          {4, 5, 3, 16, false}, {3, 5, 3, 128, true}, {5, 6, 1, 64, false},
                          {4, 6, 2, 128, false}, {6, 6, 3, 32, false}, {4, 6, 4, 16, true},
                          {4, 10, 0x102, 128, false}, {6, 10, 0x102, 64, true},
                          {3, 5, 1, 64, false, 63}, {5, 6, 2, 32, false, 40}};
    // Twelve reads of 1 MiB cover the 12 MiB image exactly.
    std::vector<unsigned char> buf(1024 * 1024);
    for (const auto& c : cases) {
        const int64_t offset = 2048;
        auto members = stripe(image, c.n, c.level, c.layout, c.unit, offset, c.skew);
        std::vector<std::string> paths;
        for (int m = 0; m < c.n; ++m) {
            std::string name = "m" + std::to_string(m) + (c.vhd ? ".vhd" : ".img");
            paths.push_back(dir.write(name, c.vhd ? test::buildDynamicVhd(members[m]) : members[m]));
        }
        // Healthy, then (RAID-5) each member missing in turn, (RAID-6) each pair, (RAID-10)
        // the first or the second of every pair.
        std::vector<std::vector<int>> gone{{}};
        // Level 0 gets only the healthy run. RAID-10 lists members 0 and 1, which are widened
        // below. Four RAID-6 members give six pairs.
        for (int a = 0; a < c.n && c.level != 0; ++a) {
            if (c.level == 5 || (c.level == 10 && a < 2)) gone.push_back({a});
            for (int b = a + 1; b < c.n && c.level == 6; ++b) gone.push_back({a, b});
        }
        for (const auto& missing : gone) {
            std::string names;
            for (int m : missing) names += " " + std::to_string(m);
            SCOPED_TRACE("members " + std::to_string(c.n) + " level " + std::to_string(c.level) + " layout " +
                         std::to_string(c.layout) + " missing" + names);
            disk::FileReadSeekRaid raid;
            raid.memberNames = paths;
            for (int m : missing)
                for (int i = m; i < c.n; i += c.level == 10 ? 2 : c.n) raid.memberNames[i] = "MISSING DISK";
            for (int m = 0; m < c.n; ++m) raid.partitionOffsets.push_back(offset + m * c.skew);
            raid.level = c.level;
            raid.parityLayout = c.layout;
            if (c.level == 10) raid.raid10Layout = c.layout;
            raid.stripeSectors = c.unit;
            raid.vhdMembers = c.vhd ? 1 : 0;
            ASSERT_TRUE(raid.open()) << raid.lastError();
            // At least, not equal: the members are rounded up to whole rows.
            ASSERT_GE(raid.totalSectors() * 512, image.size());
            ASSERT_TRUE(raid.seek(0, 0));
            for (size_t at = 0; at < image.size(); at += buf.size()) {
                ASSERT_TRUE(raid.read(buf.data(), static_cast<uint32_t>(buf.size())));
                ASSERT_TRUE(std::equal(buf.begin(), buf.end(), image.begin() + static_cast<std::ptrdiff_t>(at)))
                    << "MiB " << at / buf.size();
            }
        }
        // Removed before the next case writes its members under the same names.
        for (const auto& p : paths) std::filesystem::remove(p);
    }
}
