// Members read at once and sequential reads read ahead give what reading one sector at a
// time gives: the same bytes and the same failed ranges, from several threads at once.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <thread>

#include "disk/FileReadSeek.h"
#include "disk/FileReadSeekRaid.h"
#include "disk/MemberQueues.h"
#include "disk/UnreadableRangesReader.h"
#include "support/ArrayBuilder.h"
#include "support/MemoryDisk.h"

using namespace quenlow;

namespace {

// The part of `r` within [at, at + bytes), relative to `at`.
std::vector<disk::ByteRange> clip(const std::vector<disk::ByteRange>& r, uint64_t at, uint64_t bytes) {
    std::vector<disk::ByteRange> out;
    for (const auto& x : r)
        if (std::max(x.offset, at) < std::min(x.end(), at + bytes))
            disk::addRange(out, std::max(x.offset, at) - at, std::min(x.end(), at + bytes) - std::max(x.offset, at));
    return out;
}

}  // namespace

TEST(ParallelRead, MemberQueuesRunEveryTaskOnceAndPassFailuresBack) {
    disk::MemberQueues queues(5, 2);
    std::atomic<int> done{0};
    auto counted = [&](size_t m) {
        return disk::MemberQueues::Task{m, [](std::vector<uint8_t>&) {}, [&](const std::vector<uint8_t>&) { ++done; }};
    };
    std::vector<std::thread> callers;
    for (int c = 0; c < 4; ++c)
        callers.emplace_back([&] {
            for (int round = 0; round < 200; ++round) {
                std::vector<disk::MemberQueues::Task> tasks;
                for (size_t m = 0; m < 5; ++m)
                    for (int k = 0; k < 3; ++k) tasks.push_back(counted(m));
                queues.run(tasks);
            }
        });
    for (auto& t : callers) t.join();
    EXPECT_EQ(done.load(), 4 * 200 * 15);

    // What a task reads into its worker's scratch reaches the caller; a throwing task fails
    // the batch only once all its tasks are done.
    uint8_t got = 0;
    std::vector<disk::MemberQueues::Task> one{{3, [](std::vector<uint8_t>& s) { s.assign(1, 7); },
                                               [&](const std::vector<uint8_t>& s) { got = s[0]; }}};
    queues.run(one);
    EXPECT_EQ(got, 7);
    done = 0;
    std::vector<disk::MemberQueues::Task> failing{
        {0, [](std::vector<uint8_t>&) { throw std::runtime_error("x"); }, [](const std::vector<uint8_t>&) {}},
        counted(1), counted(2)};
    EXPECT_THROW(queues.run(failing), std::runtime_error);
    EXPECT_EQ(done.load(), 2);

    // A member whose read never ends is given up on: run() returns, the others delivered, and
    // the read that ends later delivers nothing; the queues go away with it still stuck.
    auto release = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> stuckDelivered{false};
    done = 0;
    {
        disk::MemberQueues own(2);
        std::vector<disk::MemberQueues::Task> stuck{
            {0, [release](std::vector<uint8_t>&) { while (!*release) std::this_thread::sleep_for(std::chrono::milliseconds(5)); },
             [&](const std::vector<uint8_t>&) { stuckDelivered = true; }},
            counted(1)};
        const std::vector<bool> givenUp = own.run(stuck, [&](size_t m) { return m == 0 && done.load() == 1; });
        EXPECT_EQ(givenUp, (std::vector<bool>{true, false}));
    }
    *release = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(stuckDelivered.load());
    EXPECT_EQ(done.load(), 1);
}

TEST(ParallelRead, ConcurrentSequentialAndRandomReadsMatchSectorBySector) {
    std::mt19937 rng(424242);
    struct Case {
        int level;
        size_t members;
        bool missing;
    };
    for (const Case c : {Case{5, 4, false}, Case{5, 3, true}, Case{0, 3, false}}) {
        SCOPED_TRACE("level " + std::to_string(c.level) + " members " + std::to_string(c.members));
        std::vector<unsigned char> source(3 * 1024 * 1024);
        for (auto& b : source) b = static_cast<unsigned char>(rng());
        auto builder = c.level == 5 ? test::ArrayBuilder::raid5(c.members, 2, 16) : test::ArrayBuilder::raid0(c.members, 16);
        const test::BuiltArray built = builder.build(source);
        std::vector<std::unique_ptr<disk::readWriteInterface>> readers;
        for (size_t m = 0; m < c.members; ++m) {
            if (c.missing && m == 1) {
                readers.push_back(nullptr);
                continue;
            }
            if (m == 0) {  // a file as it is (read from memory where the system holds it)
                auto file = std::make_unique<disk::FileReadSeek>();
                ASSERT_TRUE(file->open(built.memberPaths[m]));
                readers.push_back(std::move(file));
                continue;
            }
            std::ifstream in(built.memberPaths[m], std::ios::binary);
            std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // Scattered unreadable sectors on every member.
            std::vector<disk::ByteRange> bad;
            for (int k = 0; k < 6; ++k) bad.push_back({rng() % bytes.size() / 512 * 512, 512u * (1 + rng() % 40)});
            std::sort(bad.begin(), bad.end(), [](auto& a, auto& b) { return a.offset < b.offset; });
            // The last one a file (in memory too) with garbage where it fails: the failing
            // ranges hold all the same where the system holds the file's bytes.
            std::unique_ptr<disk::readWriteInterface> inner = std::make_unique<test::MemoryDisk>(bytes);
            if (m + 1 == c.members) {
                const std::string scrambled = built.memberPaths[m] + ".scrambled";
                for (const auto& b : bad) std::fill_n(bytes.begin() + static_cast<ptrdiff_t>(b.offset), std::min<uint64_t>(b.length, bytes.size() - b.offset), 0xEE);
                std::ofstream(scrambled, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
                auto file = std::make_unique<disk::FileReadSeek>();
                ASSERT_TRUE(file->open(scrambled));
                inner = std::move(file);
            }
            readers.push_back(std::make_unique<disk::UnreadableRangesReader>(std::move(inner), bad));
        }
        disk::FileReadSeekRaid raid;
        raid.level = c.level;
        raid.parityLayout = 2;
        raid.stripeSectors = 16;
        ASSERT_TRUE(raid.open(std::move(readers))) << raid.lastError();
        const uint64_t size = static_cast<uint64_t>(raid.sizeBytes());

        // Sector by sector, one thread, no run of reads.
        std::vector<unsigned char> want(size);
        disk::ReadReport wantReport;
        for (uint64_t at = 0; at < size; at += 512) {
            const uint64_t sector = (at / 512 * 7919) % (size / 512) * 512;  // out of order
            wantReport.merge(raid.readAt(static_cast<int64_t>(sector), want.data() + sector, 512), sector);
        }
        // Every byte not reported failed is the disk's.
        for (const auto& f : wantReport.failed) std::fill_n(want.begin() + static_cast<ptrdiff_t>(f.offset), f.length, 0);
        std::vector<unsigned char> sound(built.expected.begin(), built.expected.begin() + static_cast<ptrdiff_t>(size));
        for (const auto& f : wantReport.failed) std::fill_n(sound.begin() + static_cast<ptrdiff_t>(f.offset), f.length, 0);
        ASSERT_EQ(want, sound);
        ASSERT_FALSE(wantReport.failed.empty());

        std::atomic<int> mismatches{0};
        auto check = [&](uint64_t at, size_t n, uint32_t seed) {
            std::vector<unsigned char> got(n, static_cast<unsigned char>(seed));
            const disk::ReadReport r = raid.readAt(static_cast<int64_t>(at), got.data(), n);
            for (const auto& f : r.failed) std::fill_n(got.begin() + static_cast<ptrdiff_t>(f.offset), f.length, 0);
            const uint64_t inside = at >= size ? 0 : std::min<uint64_t>(n, size - at);
            if (!std::equal(got.begin(), got.begin() + static_cast<ptrdiff_t>(inside), want.begin() + static_cast<ptrdiff_t>(at)) ||
                r.failed != clip(wantReport.failed, at, n) || r.pastSource != clip({{size, n}}, at, n))
                ++mismatches;
        };
        std::vector<std::thread> threads;
        for (uint32_t t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                std::mt19937 own(t);
                for (uint64_t at = t * 777; at < size + 4096;) {
                    const size_t n = t == 3 ? 512 + own() % 4096 : 1 + own() % (t == 0 ? 3 * 1024 * 1024 : 200 * 1024);
                    check(t == 3 ? own() % size : at, n, own());  // the fourth reads at random
                    at += n;
                }
            });
        for (auto& t : threads) t.join();
        EXPECT_EQ(mismatches.load(), 0);
    }
}
