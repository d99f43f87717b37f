// Members with unreadable sectors: what one member cannot give is rebuilt from the others
// for just the rows it touches and lost only where a second member of the row lacks it too
// (RAID-0: wherever its member fails); a bad run costs a few errors, none of its good
// neighbours is lost, and a member that fails everywhere is given up, once.

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "disk/FileReadSeekRaid.h"
#include "disk/MemberSet.h"
#include "disk/RaidArray.h"
#include "disk/UnreadableRangesReader.h"
#include "support/MemoryDisk.h"

using namespace quenlow;
using disk::ByteRange;

namespace {

constexpr int64_t kStripe = 16;
constexpr size_t kMemberSectors = 4096;

// `failing`: member 1's bad sectors; `missing`: -1 for none.
struct Case { const char* name; int level; size_t members; std::vector<ByteRange> failing; int missing; };

TEST(FailingMember, RebuiltWhereTheRowAllowsLostExactlyWhereNot) {
    const std::vector<ByteRange> run{{37, 100}}, scattered{{37, 100}, {700, 1}, {702, 3}, {2000, 1}};
    const Case cases[] = {
        {"raid5 bad run", 5, 3, run, -1},          {"raid5 scattered", 5, 4, scattered, -1},
        {"raid5 and a missing", 5, 3, scattered, 2}, {"raid0", 0, 2, scattered, -1},
        {"raid5 dead member", 5, 3, {{0, kMemberSectors}}, -1},
    };
    for (const Case& c : cases)
        for (const size_t piece : {size_t{0}, size_t{4096}}) {
            SCOPED_TRACE(std::string(c.name) + (piece ? " in 4 KiB reads" : " in one read"));
            // Random members whose XOR is zero: any one is the XOR of the others.
            std::mt19937 random(7);
            std::vector<std::vector<unsigned char>> bytes(c.members, std::vector<unsigned char>(kMemberSectors * 512));
            for (size_t i = 0; i + (c.level == 5 ? 1 : 0) < bytes.size(); ++i)
                for (size_t b = 0; b < bytes[i].size(); ++b) {
                    bytes[i][b] = static_cast<unsigned char>(random());
                    if (c.level == 5) bytes.back()[b] ^= bytes[i][b];
                }
            std::vector<std::unique_ptr<disk::readWriteInterface>> readers;
            const disk::UnreadableRangesReader* failing = nullptr;
            for (size_t m = 0; m < c.members; ++m) {
                std::vector<ByteRange> bad;
                for (const ByteRange& r : c.failing) bad.push_back({r.offset * 512, r.length * 512});
                auto reader = std::make_unique<disk::UnreadableRangesReader>(std::make_unique<test::MemoryDisk>(bytes[m]),
                                                                             m == 1 ? bad : std::vector<ByteRange>{});
                if (m == 1) failing = reader.get();
                readers.push_back(static_cast<int>(m) == c.missing ? nullptr : std::move(reader));
            }
            disk::FileReadSeekRaid raid;
            raid.level = c.level;
            raid.parityLayout = 1;
            raid.stripeSectors = kStripe;
            int givenUp = 0;
            raid.onMemberGivenUp = [&givenUp](size_t m) { givenUp += m == 1 ? 1 : 100; };
            ASSERT_TRUE(raid.open(std::move(readers)));

            // Lost: a sector whose member lacks it where RAID-0 or another member lacks its row.
            auto lacks = [&](size_t m, uint64_t s) {
                if (static_cast<int>(m) == c.missing) return true;
                for (const ByteRange& r : c.failing)
                    if (m == 1 && s >= r.offset && s < r.end()) return true;
                return false;
            };
            const uint64_t sectors = raid.totalSectors();
            std::vector<unsigned char> expected(sectors * 512), got(sectors * 512, 0xEE);
            std::vector<ByteRange> lost;
            for (uint64_t l = 0; l < sectors; ++l) {
                const auto at = raid.map(static_cast<int64_t>(l));
                const auto s = static_cast<uint64_t>(at.memberSector);
                bool gone = lacks(static_cast<size_t>(at.member), s);
                if (c.level == 5) {
                    bool other = false;
                    for (size_t m = 0; m < c.members; ++m) other = other || (static_cast<int>(m) != at.member && lacks(m, s));
                    gone = gone && other;
                }
                if (gone) disk::addRange(lost, l * 512, 512);
                else std::memcpy(&expected[l * 512], &bytes[static_cast<size_t>(at.member)][s * 512], 512);
            }
            disk::ReadReport report;
            const size_t step = piece ? piece : got.size();
            for (size_t at = 0; at < got.size(); at += step)
                report.merge(raid.readAt(static_cast<int64_t>(at), &got[at], step), at);
            EXPECT_EQ(report.failed, lost);
            EXPECT_TRUE(got == expected);

            // Only bad sectors are marked lacking; a bad run costs far fewer reads than sectors.
            const auto counts = raid.readCounts();
            const bool dead = c.failing.front().length == kMemberSectors;
            EXPECT_EQ(counts[1].givenUp, dead);
            EXPECT_EQ(givenUp, dead ? 1 : 0);
            EXPECT_EQ(counts[0].unreadable + counts[0].skipped, 0u);
            uint64_t bad = 0;
            for (const ByteRange& r : c.failing) bad += r.length;
            EXPECT_TRUE((piece && !dead) || static_cast<uint64_t>(failing->failedReads()) * (dead ? 8 : 1) < bad);
            EXPECT_TRUE(c.level == 0 || c.missing >= 0 || counts[1].rebuilt > 0);
            if (dead) continue;
            uint64_t marked = 0;
            for (const auto& range : raid.array()->members().marked(1))
                for (auto s = static_cast<uint64_t>(range.first) / 512; s < static_cast<uint64_t>(range.second) / 512; ++s, ++marked)
                    EXPECT_TRUE(lacks(1, s)) << "sector " << s;
            EXPECT_EQ(counts[1].unreadable + counts[1].skipped, marked);
        }
}

}  // namespace
