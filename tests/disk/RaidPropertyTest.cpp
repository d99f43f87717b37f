// The virtual disk's run-at-once reads and its core read (bytes and the failed ranges it
// reports) against the sector-by-sector definition, on random
// arrays: every level (0, 1, 5, 6, md's RAID-10 near, far and offset, linear), every
// layout, 2 to 8 members, one or two missing members, partition
// offsets, short and empty members, VHD members cut short, drive images and VHD members,
// reads past the disk's end.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "disk/FileReadSeekRaid.h"
#include "disk/support/ReferenceRaid.h"
#include "disk/support/TempDir.h"
#include "disk/support/VhdBuilder.h"

using namespace quenlow;

namespace {

// Parameters of one random array, copied into both the virtual disk and test::ReferenceRaid so the
// two can be compared; names and offsets run in parallel, one entry per member.
struct Array {
    std::vector<std::string> names;
    std::vector<int64_t> offsets;
    int level = 0;
    int layout = 1;
    int raid10 = 0x102;
    int64_t stripe = 8;
    bool vhd = false;
    // Trace text for failures. Each member shows its file name after the last '/', or the whole
    // name when it has none, as a missing-member name has, since npos + 1 wraps to 0.
    std::string describe() const {
        std::string s = "level " + std::to_string(level) + " layout " + std::to_string(level == 10 ? raid10 : layout) + " stripe " +
                        std::to_string(stripe) + (vhd ? " vhd" : "") + " members";
        for (size_t i = 0; i < names.size(); ++i)
            s += " [" + names[i].substr(names[i].find_last_of('/') + 1) + " @" + std::to_string(offsets[i]) + "]";
        return s;
    }
};

Array randomArray(std::mt19937& rng, const test::TempDir& dir, int index) {
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    Array a;
    // Ten equally likely slots: levels 0, 5 and 6 and RAID-10 come up 20% of the time each, level
    // 1 and -1 10% each.
    const int levels[] = {0, 5, 0, 5, 1, 6, 6, 10, 10, -1};
    a.level = levels[pick(0, 9)];
    a.layout = pick(1, 4);
    const int raid10[] = {0x102, 0x103, 0x201, 0x301, 0x10201, 0x10301};
    a.raid10 = raid10[pick(0, 5)];
    // Product of the two low bytes: 0x102, 0x201 and 0x10201 give 2, while 0x103 and 0x301 give 3;
    // at RAID-10 this is the fewest members drawn.
    const int copies = (a.raid10 & 0xff) * ((a.raid10 >> 8) & 0xff);
    // Fewest members: 3 at RAID-5, 4 at RAID-6, the copy count at RAID-10 and 2 otherwise; at most
    // 8.
    int n = pick(a.level == 5 ? 3 : a.level == 6 ? 4 : a.level == 10 ? copies : 2, 8);
    const int64_t stripes[] = {1, 2, 3, 8, 16, 32};
    a.stripe = stripes[pick(0, 5)];
    a.vhd = pick(0, 3) == 0;
    // A third of arrays lose one member. A second member is lost in half the RAID-6 arrays and a
    // sixth of the rest; it may be the same member, which leaves just one missing.
    int missing = pick(0, 2) == 0 ? pick(0, n - 1) : -1;
    int missingToo = pick(0, a.level == 6 ? 1 : 5) == 0 ? pick(0, n - 1) : -1;
    for (int m = 0; m < n; ++m) {
        int64_t offset = pick(0, 3) == 0 ? pick(0, 40) : 0;
        // Empty members occur only among drive images, about 1 in 15, and get no offset.
        const bool empty = !a.vhd && pick(0, 14) == 0;
        if (empty) offset = 0;
        a.offsets.push_back(offset);
        if (m == missing || m == missingToo) {
            a.names.push_back(m % 2 == 0 ? "MISSING DISK" : "missing disk");
            continue;
        }
        // Mostly about the same size; now and then a short one, one that ends mid-sector, or
        // an empty one.
        size_t sectors = static_cast<size_t>(offset + pick(60, 90) + (pick(0, 4) == 0 ? -pick(10, 50) : 0));
        if (empty) sectors = 0;
        size_t bytes = sectors * 512 + (pick(0, 4) == 0 ? static_cast<size_t>(pick(1, 511)) : 0);
        std::vector<unsigned char> data(bytes);
        for (auto& b : data) b = static_cast<unsigned char>(rng());
        // Appended, not "a" + std::to_string(...): GCC 12 at -O3 sees a false overlap in
        // the inlined insert of a literal before a temporary string (-Wrestrict).
        std::string name = "a";
        name.append(std::to_string(index)).append("m").append(std::to_string(m));
        if (a.vhd) {
            test::VhdLayout layout;
            layout.blockBytes = pick(0, 1) == 0 ? 4096 : 8192;
            layout.shuffle = true;
            layout.seed = static_cast<uint32_t>(rng());
            size_t blocks = (data.size() + layout.blockBytes - 1) / layout.blockBytes;
            for (size_t b = 0; b < blocks; ++b) layout.unallocated.push_back(pick(0, 5) == 0);
            auto file = test::buildDynamicVhd(data, layout);
            if (pick(0, 3) == 0) {
                // Truncated: some allocated blocks lie partly or wholly past the end.
                size_t tableEnd = 1536 + (blocks * 4 + 511) / 512 * 512;
                file.resize(tableEnd + static_cast<size_t>(pick(0, static_cast<int>(file.size() - tableEnd))));
            }
            a.names.push_back(dir.write(name + ".vhd", file));
        } else {
            a.names.push_back(dir.write(name + ".img", data));
        }
    }
    return a;
}

// Fewer arrays under the sanitizers, where every sector costs far more.
#ifdef __SANITIZE_ADDRESS__
constexpr int kArrays = 100;
#else
constexpr int kArrays = 400;
#endif

// Index of the member whose object raid.current() points to, or -1 when it points to none; it is
// checked against the reference's current member.
int currentIndex(const disk::FileReadSeekRaid& raid) {
    for (int32_t i = 0; i < raid.memberCount(); ++i)
        if (&raid.member(static_cast<size_t>(i)) == raid.current()) return i;
    return -1;
}

// The leading sectors of a run that seek() and read() of each one at a time deliver.
uint32_t sectorBySector(disk::FileReadSeekRaid& raid, int64_t offset, unsigned char* out, uint32_t sectors) {
    for (uint32_t i = 0; i < sectors; ++i)
        if (!raid.seek(offset + int64_t{i} * 512, 0) || !raid.read(out + size_t{i} * 512, 512)) return i;
    return sectors;
}

}  // namespace

TEST(RaidProperty, RunReadsMatchTheSectorBySectorDefinition) {
    test::TempDir dir;
    // Fixed seed, so every failure reproduces.
    std::mt19937 rng(20261209);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int round = 0; round < kArrays; ++round) {
        Array a = randomArray(rng, dir, round);
        SCOPED_TRACE(a.describe());
        disk::FileReadSeekRaid raid;
        raid.memberNames = a.names;
        raid.partitionOffsets = a.offsets;
        raid.level = a.level;
        raid.parityLayout = a.layout;
        raid.raid10Layout = a.raid10;
        raid.stripeSectors = a.stripe;
        raid.vhdMembers = a.vhd ? 1 : 0;
        test::ReferenceRaid ref;
        const bool opened = ref.open(a.names, a.offsets, a.level, a.layout, a.stripe, a.vhd, a.raid10);
        ASSERT_EQ(raid.open(), opened) << raid.lastError();
        if (!opened) continue;  // no sectors at all: refused
        ASSERT_EQ(static_cast<int64_t>(raid.totalSectors()), ref.totalSectors);

        // 100 sectors per member, more than any member's data area here, so offsets past the
        // disk's end are drawn too.
        const int64_t span = static_cast<int64_t>(a.names.size()) * 100 * 512;
        for (int op = 0; op < 60; ++op) {
            // 40% seeks, 10% base-offset changes and 50% reads.
            int kind = pick(0, 9);
            if (kind < 4) {
                int64_t offset = std::uniform_int_distribution<int64_t>(0, span)(rng);
                // Two thirds of seeks are sector-aligned; a tenth of them become negative.
                if (pick(0, 2) != 0) offset -= offset % 512;
                if (pick(0, 9) == 0) offset = -pick(1, 2000);
                bool got = raid.seek(offset, 0);
                bool want = ref.seek(offset);
                ASSERT_EQ(got, want) << "seek " << offset;
            } else if (kind == 4) {
                int64_t base = pick(0, 3) == 0 ? 0 : pick(0, 50) * 512;
                raid.setBaseOffset(base);
                ref.baseOffset = base;
                // A base change is not followed by the position checks.
                continue;
            } else {
                // Up to three stripes per member, so reads cross units and rows.
                uint32_t sectors = static_cast<uint32_t>(pick(0, static_cast<int>(a.stripe) * 3 * static_cast<int>(a.names.size())));
                uint32_t count = sectors * 512 + (pick(0, 4) == 0 ? static_cast<uint32_t>(pick(0, 511)) : 0);
                // Both buffers get the same pattern plus 16 spare bytes, so bytes left unwritten,
                // whether on failure or past count, must agree too.
                std::vector<unsigned char> got(count + 16), want(count + 16);
                for (size_t i = 0; i < got.size(); ++i) got[i] = want[i] = static_cast<unsigned char>(i * 7 + op);
                bool gotOk = raid.read(got.data(), count);
                bool wantOk = ref.read(want.data(), count);
                ASSERT_EQ(gotOk, wantOk) << "read " << count << " at " << ref.position;
                auto diff = std::mismatch(got.begin(), got.end(), want.begin());
                ASSERT_TRUE(diff.first == got.end())
                    << "read " << count << " differs at byte " << (diff.first - got.begin());
            }
            // Position and current member must match after every seek and read, failed ones
            // included.
            ASSERT_EQ(raid.position(), ref.position) << "op " << op << " kind " << kind;
            ASSERT_EQ(currentIndex(raid), ref.current) << "op " << op << " kind " << kind << " pos " << ref.position;
        }
    }
}

TEST(RaidProperty, RunOfSectorsMatchesSeekAndReadOfEach) {
    test::TempDir dir;
    std::mt19937 rng(20261210);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int round = 0; round < kArrays / 2; ++round) {
        Array a = randomArray(rng, dir, round);
        SCOPED_TRACE(a.describe());
        // fast serves readRun and the core read; slow is only ever moved and read one sector at a
        // time.
        disk::FileReadSeekRaid fast, slow;
        for (auto* raid : {&fast, &slow}) {
            raid->memberNames = a.names;
            raid->partitionOffsets = a.offsets;
            raid->level = a.level;
            raid->parityLayout = a.layout;
            raid->raid10Layout = a.raid10;
            raid->stripeSectors = a.stripe;
            raid->vhdMembers = a.vhd ? 1 : 0;
        }
        if (!fast.open() || !slow.open()) continue;
        test::ReferenceRaid ref;
        ASSERT_TRUE(ref.open(a.names, a.offsets, a.level, a.layout, a.stripe, a.vhd, a.raid10));
        const int64_t span = static_cast<int64_t>(a.names.size()) * 100 * 512;
        for (int op = 0; op < 30; ++op) {
            int64_t base = pick(0, 3) == 0 ? pick(0, 50) * 512 : 0;
            fast.setBaseOffset(base);
            slow.setBaseOffset(base);
            int64_t offset = std::uniform_int_distribution<int64_t>(0, span)(rng);
            offset -= offset % 512;
            uint32_t sectors = static_cast<uint32_t>(pick(0, static_cast<int>(a.stripe) * 3 * static_cast<int>(a.names.size())));
            // One spare byte past the run must stay 0xAA, which fails if readRun writes beyond
            // sectors * 512.
            std::vector<unsigned char> got(sectors * 512 + 1, 0xAA), want(sectors * 512 + 1, 0xAA);
            uint32_t gotRun = fast.readRun(offset, got.data(), sectors);
            uint32_t wantRun = sectorBySector(slow, offset, want.data(), sectors);
            ASSERT_EQ(gotRun, wantRun) << sectors << " sectors at " << offset << " base " << base;
            ASSERT_TRUE(std::equal(got.begin(), got.begin() + gotRun * 512, want.begin()))
                << sectors << " sectors at " << offset;
            ASSERT_EQ(got.back(), 0xAA);

            // The core, at any byte offset: the reference's bytes, and exactly the bytes of
            // the sectors it fails (or that lie past the disk) reported.
            const int64_t head = pick(0, 3) == 0 ? pick(1, 511) : 0;
            // With a head, up to 511 bytes come off the end: 3 sectors, head 100 and a cut of 200
            // give 1336 bytes over offsets 100 to 1436, touching all three sectors.
            const size_t bytes = sectors * 512 - (sectors > 0 && head > 0 ? pick(0, 511) : 0);
            // each holds one sector more, since head + bytes can reach one sector past sectors.
            std::vector<unsigned char> core(bytes + 1, 0xAA), each((sectors + 1) * 512);
            // readAt takes the absolute offset, base included, while ref.seek below is relative to
            // ref.baseOffset.
            const disk::ReadReport report = fast.readAt(base + offset + head, core.data(), bytes);
            std::vector<disk::ByteRange> wantLost;
            ref.baseOffset = base;
            // A failing sector's share of [head, head + bytes) is reported relative to head: with
            // head 100 and 1336 bytes, a failing sector 2 covers 1024 to 1436, which is the range
            // at 924 of length 412.
            for (uint32_t s = 0; s * 512 < head + bytes; ++s)
                if (!ref.seek(offset + int64_t{s} * 512) || !ref.read(each.data() + size_t{s} * 512, 512)) {
                    const uint64_t from = std::max<uint64_t>(s * 512, static_cast<uint64_t>(head));
                    const uint64_t to = std::min<uint64_t>((s + 1) * 512, static_cast<uint64_t>(head) + bytes);
                    disk::addRange(wantLost, from - static_cast<uint64_t>(head), to - from);
                }
            std::vector<disk::ByteRange> lost = report.failed;
            // failed and pastSource go into one list, built the same way as wantLost, because the
            // reference does not tell them apart.
            for (const disk::ByteRange& r : report.pastSource) disk::addRange(lost, r.offset, r.length);
            ASSERT_EQ(lost, wantLost) << bytes << " bytes at " << offset + head << " base " << base;
            // Bytes of failed sectors are compared as well, against what the reference's read
            // leaves in each.
            ASSERT_TRUE(std::equal(core.begin(), core.begin() + static_cast<int64_t>(bytes), each.begin() + head))
                << bytes << " bytes at " << offset + head;
            ASSERT_EQ(core.back(), 0xAA);
        }
    }
}
