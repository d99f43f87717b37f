// The GPT sgdisk wrote on the wide disk of the GPT fixtures: both headers and both entry
// arrays keep their CRCs, a changed byte breaks them, and the entries give the partitions
// mmls lists.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <tuple>
#include <vector>

#include "volumes/GptEntry.h"
#include "volumes/GptHeader.h"

using quenlow::volumes::GptEntry;
using quenlow::volumes::GptHeader;

TEST(GptHeader, HeadersAndEntriesOfAnSgdiskDisk) {
    std::ifstream in(std::string(QUENLOW_FIXTURE_DIR) + "/gptdisks/wide/disk.img", std::ios::binary);
    const auto sectors = [&](uint64_t first, size_t count) {
        std::vector<uint8_t> s(count * 512);
        in.seekg(static_cast<std::streamoff>(first * 512));
        in.read(reinterpret_cast<char*>(s.data()), static_cast<std::streamsize>(s.size()));
        EXPECT_TRUE(in.good());
        return s;
    };
    auto header = sectors(1, 1), entries = sectors(2, 32);
    const auto primary = GptHeader::parse(header);
    EXPECT_TRUE(primary.sound() && primary.entriesMatch(entries));
    EXPECT_EQ(std::tuple(primary.currentLba, primary.backupLba, primary.firstUsable, primary.lastUsable, primary.entryArrayLba,
                         primary.entryCount, primary.entrySize),
              std::tuple(1u, 436223u, 34u, 436190u, 2u, 128u, 128u));
    const auto backup = GptHeader::parse(sectors(primary.backupLba, 1));
    EXPECT_TRUE(backup.sound() && backup.entriesMatch(sectors(backup.entryArrayLba, 32)));
    EXPECT_EQ(std::tuple(backup.currentLba, backup.backupLba, backup.entryArrayLba, backup.entryArrayCrc),
              std::tuple(436223u, 1u, 436191u, primary.entryArrayCrc));
    std::vector<uint64_t> starts;
    for (size_t at = 0; at < entries.size(); at += GptEntry::kSize)
        if (const auto e = GptEntry::parse({entries.data() + at, GptEntry::kSize}); e.used) starts.push_back(e.firstSector);
    EXPECT_EQ(starts, (std::vector<uint64_t>{2048, 34816, 100352, 165888, 362496}));

    entries[200] ^= 1;
    EXPECT_FALSE(primary.entriesMatch(entries));
    header[40] ^= 1;  // the first usable sector
    EXPECT_FALSE(GptHeader::parse(header).sound());
    // Entries of 128 × 2^n bytes only, whatever the CRC says.
    header[40] ^= 1, header[GptHeader::Offset::kEntrySize] = 192;
    std::fill_n(header.begin() + GptHeader::Offset::kHeaderCrc, 4, 0);
    const uint32_t crc = GptHeader::crc32({header.data(), GptHeader::kMinSize});
    for (size_t i = 0; i < 4; ++i) header[GptHeader::Offset::kHeaderCrc + i] = static_cast<uint8_t>(crc >> (8 * i));
    const auto odd = GptHeader::parse(header);
    EXPECT_TRUE(odd.headerCrcHolds && !odd.sound());
}
