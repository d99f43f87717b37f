// Detection: real file-system images striped here in shuffled member orders (one member
// sometimes MISSING) give back the parameters they were striped with, and the proposal then
// reads the image byte for byte; md arrays are assembled from their superblocks; bad input
// gives a clear "cannot tell".

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <numeric>
#include <random>
#include <tuple>

#include "detect/ArrayDetect.h"
#include "detect/SectorBytes.h"
#include "disk/FileReadSeekRaid.h"
#include "disk/support/ReferenceRaid.h"
#include "filesystems/MemoryTree.h"
#include "filesystems/fat/Fat32Class.h"
#include "filesystems/ntfs/ntfs.h"
#include "support/ArrayBuilder.h"
#include "support/FixtureReader.h"
#include "support/RunCli.h"
#include "support/TempFolder.h"

using namespace quenlow;

namespace {

// The fixture root given at build time, joined below with paths relative to it.
const std::string kFixtures = QUENLOW_FIXTURE_DIR;

std::vector<unsigned char> readFile(const std::string& path) {
    // The file is opened at its end so tellg gives its size. A file that cannot be opened gives 0,
    // and the function returns an empty vector.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<unsigned char> bytes(in ? static_cast<size_t>(in.tellg()) : 0);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// The virtual disk the proposal opens.
std::unique_ptr<disk::FileReadSeekRaid> openProposal(const detect::Candidate& c, const std::vector<std::string>& given) {
    // Turns a candidate's parameters into an opened virtual array. Members are placed in the
    // candidate's order, so candidate position k reads given[order[k]].
    auto raid = std::make_unique<disk::FileReadSeekRaid>();
    for (int i : c.parameters.order) {
        // A negative index in the order means a member the candidate leaves out.
        const std::string name = i < 0 ? "" : given[static_cast<size_t>(i)];
        // Empty and "MISSING" names both become kMissingDiskName, so callers may mark a gap either
        // way.
        raid->memberNames.push_back(name.empty() || name == "MISSING" ? disk::kMissingDiskName : name);
    }
    raid->level = c.parameters.level;
    // The candidate's layout is used only for RAID-5 and RAID-6. Every other level gets 3.
    raid->parityLayout = c.parameters.level == 5 || c.parameters.level == 6 ? c.parameters.layout : 3;
    raid->raid10Layout = c.parameters.raid10Layout;
    raid->stripeSectors = c.parameters.stripeSectors;
    raid->partitionOffsets = c.parameters.offsets;
    // Returns null when the array does not open, and every caller checks for that.
    return raid->open() ? std::move(raid) : nullptr;
}

// Its first `bytes` bytes.
std::vector<unsigned char> assemble(const detect::Candidate& c, const std::vector<std::string>& given, size_t bytes) {
    auto raid = openProposal(c, given);
    std::vector<unsigned char> out(bytes);
    // If the proposal does not open or cannot seek to 0, the result is empty. An empty result
    // never equals a real first MiB in the comparisons below.
    if (!raid || !raid->seek(0)) return {};
    raid->read(out.data(), static_cast<uint32_t>(bytes));
    return out;
}

// Whether the proposal reads `bytes` back from byte `offset` on, a MiB at a time.
bool readsBack(disk::FileReadSeekRaid& raid, int64_t offset, std::span<const unsigned char> bytes) {
    if (!raid.seek(offset)) return false;
    std::vector<unsigned char> chunk(1 << 20);
    // Compares in chunks of 1 MiB; the last chunk may be shorter. For example, 2.5 MiB of bytes
    // takes three reads: 1, 1 and 0.5 MiB.
    for (size_t at = 0; at < bytes.size(); at += chunk.size()) {
        const size_t count = std::min(chunk.size(), bytes.size() - at);
        raid.read(chunk.data(), static_cast<uint32_t>(count));
        if (std::memcmp(chunk.data(), bytes.data() + at, count) != 0) return false;
    }
    return true;
}

bool readsBack(const detect::Candidate& c, const std::vector<std::string>& given, const std::vector<test::DiskPiece>& pieces) {
    auto raid = openProposal(c, given);
    // Each piece is read at its own offset. Zero regions between pieces are never compared.
    for (const auto& p : pieces)
        if (!raid || !readsBack(*raid, p.offset, p.bytes)) return false;
    return true;
}

// The MiBs of an image that hold anything but zeros, neighbours joined.
std::vector<test::DiskPiece> nonZeroPieces(const std::string& path, int64_t& size) {
    std::ifstream in(path, std::ios::binary);
    std::vector<test::DiskPiece> out;
    std::vector<unsigned char> chunk(1 << 20);
    size = 0;
    // The test on gcount keeps the final short chunk. With it, read fails but still delivers the
    // bytes it got.
    while (in.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
        const size_t got = static_cast<size_t>(in.gcount());
        if (got > 0 && !detect::allBytes(chunk.data(), got, 0)) {
            // A new piece starts whenever the last piece does not end at the current offset. For
            // example, with MiBs 0, 1 and 3 non-zero, the result is a 2 MiB piece at 0 and a 1 MiB
            // piece at 3 MiB.
            if (out.empty() || out.back().offset + static_cast<int64_t>(out.back().bytes.size()) != size)
                out.push_back({size, {}});
            out.back().bytes.insert(out.back().bytes.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
        }
        size += static_cast<int64_t>(got);
    }
    return out;
}

// Members of `geometry` holding `image`, given in a shuffled order with `missing` (an array
// position, -1: none) left out; `expected` gets the order detection should find.
std::vector<std::string> shuffledMembers(const test::BuiltArray& array, int missing, std::mt19937& shuffle,
                                         std::vector<int>& expected) {
    // given[i] is array member order[i], and expected[order[i]] = i. For example, order {2,0,1}
    // gives members m2, m0, m1 and expected {1,2,0}, the given index for each array position.
    const size_t n = array.memberPaths.size();
    std::vector<int> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), shuffle);
    std::vector<std::string> given;
    expected.assign(n, 0);
    for (size_t i = 0; i < n; ++i) {
        // missing is compared against the array position, not the shuffled index. The same member
        // drops out whatever the shuffle.
        given.push_back(order[i] == missing ? "MISSING" : array.memberPaths[static_cast<size_t>(order[i])]);
        expected[static_cast<size_t>(order[i])] = static_cast<int>(i);
    }
    return given;
}

// Every live file of the volume on `reader`, saved, against the manifest's digests: the
// files that do not match.
std::vector<std::string> filesThatDoNotSave(disk::readWriteInterface& reader, const std::string& manifest, bool ntfs) {
    // Builds an NTFS or FAT32 parser over the reader. A volume that does not parse returns a
    // single message, so the caller's expectation of an empty list fails.
    volumes::VolumeRecord volume;
    fs::MemoryTree tree;
    std::unique_ptr<fs::VolumeParser> parser;
    if (ntfs)
        parser = std::make_unique<fs::ntfs>(test::setupOn(reader, volume, tree));
    else
        parser = std::make_unique<fs::Fat32Class>(test::setupOn(reader, volume, tree));
    if (!test::parseIn(*parser).status.ok()) return {"the volume does not parse"};
    std::map<std::string, fs::EntryRef> live;
    std::vector<std::pair<std::string, fs::EntryRef>> walk;
    for (fs::EntryRef e : parser->firstLevel()) walk.emplace_back(parser->name(e), e);
    // A depth-first walk that builds "/"-joined paths from the names. It stops after 100000 live
    // entries, so a looping tree cannot run forever.
    while (!walk.empty() && live.size() < 100000) {
        auto [path, e] = walk.back();
        walk.pop_back();
        // A deleted entry is skipped together with everything under it.
        if (parser->isDeleted(e)) continue;
        live[path] = e;
        if (parser->isFolder(e))
            for (fs::EntryRef c = parser->firstChild(e); c != fs::kNoEntry; c = parser->nextSibling(c))
                walk.emplace_back(path + "/" + parser->name(c), c);
    }
    test::TempFolder out;
    std::vector<std::string> bad;
    int saved = 0;
    const auto listed = nlohmann::json::parse(std::ifstream(manifest));
    // Only manifest files are checked, and folders are skipped. A file absent from the live tree
    // counts as bad, the same as a wrong digest.
    for (const auto& e : listed["entries"]) {
        if (e["is_folder"].get<bool>()) continue;
        const auto it = live.find(e["path"].get<std::string>());
        bool damaged = false;
        struct stat st {};
        if (it == live.end() ||
            test::saveAndHash(*parser, it->second, out.path() / std::to_string(++saved), damaged, &st) != e["sha256"])
            bad.push_back(e["path"]);
    }
    return bad;
}

// One striped image. stripe is in sectors and members is the count. Only level-5 cases read
// layout.
struct Case {
    const char* image;
    int level, layout;
    int64_t stripe;
    size_t members;
    int missing;  // member left out as MISSING, -1: none
};

TEST(ArrayDetect, FindsTheGeometryOfStripedImages) {
    const Case cases[] = {
        {"ntfs/ntfs.img", 0, 0, 128, 3, -1},    {"ntfs/ntfs.img", 0, 0, 16, 2, -1},
        {"ntfs/ntfs.img", 5, 1, 16, 4, -1},     {"ntfs/ntfs.img", 5, 2, 128, 3, 1},
        {"ntfs/ntfs.img", 5, 3, 256, 3, -1},    {"ntfs/ntfs.img", 5, 4, 64, 4, 2},
        {"ext/ext4/ext4.img", 0, 0, 512, 2, -1}, {"ext/ext4/ext4.img", 5, 3, 32, 4, 0},
        {"ext/ext4/ext4.img", 5, 2, 128, 3, -1}, {"ext/ext4/ext4.img", 5, 4, 256, 3, 2},
        {"exfat/exfat.img", 5, 2, 64, 3, -1},    {"hfsplus/hfsplus.img", 0, 0, 32, 3, -1},
        {"xfs/v5/xfs5.img", 5, 2, 32, 4, -1},
    };
    // A fixed seed repeats the same member shuffles on every run.
    std::mt19937 shuffle(7);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.image) + " level " + std::to_string(c.level) + " layout " +
                     std::to_string(c.layout) + " stripe " + std::to_string(c.stripe));
        int64_t bytes = 0;
        // Only the non-zero MiBs are kept, and the array is built sparse from them. bytes carries
        // the image's full length.
        const auto image = nonZeroPieces(kFixtures + "/" + c.image, bytes);
        ASSERT_FALSE(image.empty());
        auto array = (c.level == 0 ? test::ArrayBuilder::raid0(c.members, c.stripe)
                                   : test::ArrayBuilder::raid5(c.members, c.layout, c.stripe))
                         .buildSparse(image, bytes);
        std::vector<int> order(c.members);
        std::iota(order.begin(), order.end(), 0);
        std::shuffle(order.begin(), order.end(), shuffle);
        std::vector<std::string> given;
        std::vector<int> expected(c.members);
        // The same mapping as shuffledMembers: expected holds, for each array position, its index
        // in given.
        for (size_t i = 0; i < order.size(); ++i) {
            given.push_back(order[i] == c.missing ? "MISSING" : array.memberPaths[static_cast<size_t>(order[i])]);
            expected[static_cast<size_t>(order[i])] = static_cast<int>(i);
        }
        // No options are given, so every level, layout and stripe unit is searched.
        const auto report = detect::detectArray(given, {});
        ASSERT_TRUE(report.decided) << report.verdict;
        const auto& p = report.candidates.front().parameters;
        EXPECT_EQ(p.level, c.level);
        // Only RAID-5 cases have a layout to compare.
        if (c.level == 5) {
            EXPECT_EQ(p.layout, c.layout);
        }
        EXPECT_EQ(p.stripeSectors, c.stripe);
        EXPECT_EQ(p.order, expected);
        EXPECT_TRUE(readsBack(report.candidates.front(), given, image));
        // The true geometry of an intact image breaks none of the checks.
        EXPECT_EQ(report.candidates.front().broke, 0);
    }
}

// Members of a mirror (level 1), md's RAID-10 with `layout` near copies (0x10201: offset), RAID-6 or a span
// (-1, `layout` units a member) holding `image`, striped with the reference reader's mapping.
std::vector<std::vector<unsigned char>> stripeMembers(const std::vector<unsigned char>& image, int level, int layout,
                                                      int64_t unit, int64_t n) {
    // units counts whole stripe units; a partial unit at the end of the image is dropped. perRow
    // is the data units per row: n - 2 for RAID-6, n divided by the copies for RAID-10 (2 for the
    // offset layout), and 1 otherwise. For example, RAID-10 with two near copies on four members
    // has perRow 2.
    const int64_t units = static_cast<int64_t>(image.size()) / 512 / unit, bytes = unit * 512;
    const int64_t perRow = level == 6 ? n - 2 : level == 10 ? n / (layout > 3 ? 2 : layout) : 1;
    // Each member gets one more unit than the rows need, so the last row always fits.
    std::vector<std::vector<unsigned char>> members(n, std::vector<unsigned char>((units / perRow + 1) * bytes));
    unsigned char times[16][256], unitRow[16] = {};  // the reference's Q of data unit i alone holding v
    for (int i = 0; i < 16; ++i)
        for (int v = 0; v < 256; ++v) unitRow[i] = static_cast<unsigned char>(v), times[i][v] = test::ReferenceRaid::syndrome(unitRow, 16), unitRow[i] = 0;
    for (int64_t u = 0; u < units; ++u) {
        const auto from = image.begin() + u * bytes;
        // A mirror writes the unit to all n members at row u. Near copies go to cells u*layout +
        // c, counted row by row across members. For example, 2 copies on 4 members put u = 1 in
        // cells 2 and 3: members 2 and 3, row 0.
        for (int64_t c = 0; c < (level == 1 ? n : level == 10 && layout <= 3 ? layout : 0); ++c)  // near copies: the next places
            std::copy_n(from, bytes, members[level == 1 ? c : (u * layout + c) % n].begin() + (level == 1 ? u : (u * layout + c) / n) * bytes);
        // The offset layout writes two copies: one to member u % n in row u / n * 2, and one to
        // the next member in the row below. For example, with n = 3 and u = 2: member 2 row 0,
        // then member 0 row 1.
        for (int64_t c = 0; c < (level == 10 && layout == 0x10201 ? 2 : 0); ++c)  // offset copies: the next row, a member on
            std::copy_n(from, bytes, members[(u + c) % n].begin() + (u / n * 2 + c) * bytes);
        // A span fills member u / layout with layout units before moving to the next member.
        if (level == -1) std::copy_n(from, bytes, members[u / layout].begin() + u % layout * bytes);
        if (level != 6) continue;
        int64_t d = 0, pm = 0, q = 0;
        // map6 gives the data, P and Q members for data index u % perRow in row u / perRow.
        test::ReferenceRaid::map6(u / perRow, u % perRow, n, layout, &d, &pm, &q);
        std::copy_n(from, bytes, members[d].begin() + u / perRow * bytes);
        // P and Q are computed once per row, byte by byte, after the row's last data unit has been
        // placed.
        for (int64_t b = u / perRow * bytes; u % perRow == perRow - 1 && b < (u / perRow + 1) * bytes; ++b) {
            unsigned char x = 0, y = 0;
            // x XORs the row's data bytes for P. y XORs each data unit's table entry at its index
            // i for Q. The data are read from the perRow members that follow q in turn.
            for (int64_t i = 0; i < perRow; ++i) x ^= members[(q + 1 + i) % n][b], y ^= times[i][members[(q + 1 + i) % n][b]];
            members[pm][b] = x;
            members[q][b] = y;
        }
    }
    // Each span member but the last is cut to layout units. The last keeps the rest of the image.
    // For example, 64 units of 128 sectors make 4 MiB per member.
    for (int64_t m = 0; m < n && level == -1; ++m) members[m].resize(m + 1 < n ? bytes * layout : image.size() - m * bytes * layout);
    return members;
}

// Mirrors, RAID-10 near copies, RAID-6 (whole and with one or two members MISSING) and spans
// of real file systems, members shuffled: detection proposes the level, layout, stripe unit
// and order that read the image back. Then RAID-5 whose members begin at different sectors,
// one MISSING: its rows are rebuilt from each member's own place.
TEST(ArrayDetect, FindsMirrorsRaid6AndSpans) {
    // RAID-10: layout = near copies; span: stripe units a member. missing: a bit per position;
    // given: the level the search is limited to; stale: a bit per member, every fifth sector of data altered.
    struct Shape { const char* image; int level, layout; int64_t stripe, members; unsigned missing; int given = -2; unsigned stale = 0; };
    // missing is a bitmask over array positions: 4 means position 2, and 0x12 means positions 1
    // and 4. stale is a bitmask over members: 2 means member 1.
    const Shape shapes[] = {
        {"ntfs/ntfs.img", 1, 0, 128, 2, 0},       {"ext/ext4/ext4.img", 1, 0, 128, 3, 4},
        {"ntfs/ntfs.img", 10, 2, 128, 4, 0},      {"ext/ext4/ext4.img", 10, 2, 64, 6, 8},
        {"exfat/exfat.img", 10, 3, 32, 6, 0},     {"ntfs/ntfs.img", 10, 0x10201, 64, 3, 0},
        {"ntfs/ntfs.img", 6, 3, 128, 5, 0},
        {"ext/ext4/ext4.img", 6, 1, 64, 4, 2},    {"ntfs/ntfs.img", 6, 2, 32, 5, 5},
        {"ntfs/ntfs.img", 6, 4, 256, 5, 0x12},    {"exfat/exfat.img", -1, 64, 128, 2, 0},
        {"ntfs/ntfs.img", -1, 128, 128, 3, 0},    {"ntfs/ntfs.img", 5, 2, 64, 3, 2},
        {"exfat/exfat.img", -1, 64, 128, 2, 0, -1}, {"ntfs/ntfs.img", 10, 2, 128, 4, 0, 10},
        {"ext/ext4/ext4.img", 1, 0, 128, 3, 0, -2, 2},
    };
    std::mt19937 shuffle(5);
    // The member start offsets, in sectors, for the RAID-5 shape. That shape always has
    // apart.size() members, whatever its members field says.
    const std::vector<int64_t> apart{0, 63, 2048};
    for (const auto& c : shapes) {
        SCOPED_TRACE(std::string(c.image) + " level " + std::to_string(c.level) + " layout " + std::to_string(c.layout) +
                     " members " + std::to_string(c.members) + " missing " + std::to_string(c.missing));
        const auto image = readFile(kFixtures + "/" + c.image);
        test::TempFolder dir;
        test::BuiltArray array;
        if (c.level == 5) array = test::ArrayBuilder::raid5(apart.size(), c.layout, c.stripe).offsets(apart).build(image);
        // At level 5 this loop runs over an empty list, so the builder's members stand. Otherwise
        // each striped member is written to the folder under its index.
        for (auto& bytes : c.level == 5 ? decltype(stripeMembers(image, 0, 0, 1, 0)){} : stripeMembers(image, c.level, c.layout, c.stripe, c.members)) {
            // memberPaths.size() is the index of the member about to be written. For a stale
            // member, the first byte of every fifth non-zero sector is flipped, starting with the
            // first.
            for (size_t at = 0, data = 0; (c.stale >> array.memberPaths.size() & 1) != 0 && at < bytes.size(); at += 512)
                if (std::any_of(&bytes[at], &bytes[at] + 512, [](unsigned char b) { return b != 0; }) && data++ % 5 == 0) bytes[at] ^= 0x5a;
            std::ofstream(array.memberPaths.emplace_back(dir.path() / std::to_string(array.memberPaths.size())), std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
        std::vector<int> expected;
        // The shuffle leaves nothing out; positions to drop are applied afterwards from the
        // missing bitmask.
        auto given = shuffledMembers(array, -1, shuffle, expected);
        detect::DetectOptions options;
        options.level = c.given;
        for (size_t i = 0; i < given.size(); ++i) {
            // The array position of given[i], found back through expected.
            const auto position = static_cast<size_t>(std::find(expected.begin(), expected.end(), i) - expected.begin());
            if ((c.missing >> position & 1) != 0) given[i] = "MISSING", expected[position] = -1;
            // Offsets are pushed in the given order, so each one follows its member through the
            // shuffle.
            if (c.level == 5) options.offsets.push_back(apart[position]);
        }
        const auto report = detect::detectArray(given, options);
        ASSERT_TRUE(report.decided) << report.verdict;
        const auto& best = report.candidates.front();
        const auto& p = best.parameters;
        EXPECT_EQ(std::tuple(p.level, p.layout, p.raid10Layout),
                  std::tuple(c.level, c.level == 6 || c.level == 5 ? c.layout : 0, c.level == 10 ? (c.layout > 3 ? c.layout : 0x100 | c.layout) : 0));
        EXPECT_TRUE(c.level == 1 || c.level == -1 || p.stripeSectors == c.stripe) << p.stripeSectors;
        std::vector<int> order = p.order;  // MISSING members are alike
        // Every MISSING member becomes -1, so two MISSING members in swapped places still compare
        // equal.
        for (int& i : order) i = given[static_cast<size_t>(i)] == "MISSING" ? -1 : i;
        EXPECT_TRUE(c.level == 1 || c.level == 10 || order == expected);
        EXPECT_TRUE(readsBack(best, given, {{0, image}})) << detect::commandLine(best, report.members, false);
        // A note naming "stale" and a member's path must appear for exactly the members the stale
        // bitmask flipped.
        for (size_t m = 0; m < given.size(); ++m)
            EXPECT_EQ((c.stale >> m & 1) != 0, std::any_of(report.notes.begin(), report.notes.end(), [&](const std::string& n) {
                          return n.find("stale") != std::string::npos && n.find(array.memberPaths[m]) != std::string::npos;
                      }));
    }
}

// Every level, layout and stripe unit from 16 to 1024 sectors on the NTFS, FAT32 and ext4
// images, 2 to 5 members in a seeded shuffle, one MISSING in every other RAID-5 case: the
// proposal reads the whole image back. Another geometry that reads the very same bytes is
// as right (the data cannot tell them apart). One NTFS and one FAT32 case save their files.
// Then the GPT disk whose volumes (NTFS, exFAT, ext4, HFS+) begin past the members' heads:
// four and five members, every level and layout, a stripe unit of each drawn by the seed.
TEST(ArrayDetect, SweepOfStripedImagesReadsEachImageBack) {
    // Each entry holds an image, its manifest (or null) and whether it is the GPT disk.
    const std::tuple<const char*, const char*, bool> images[] = {
        {"ntfs/ntfs.img", "ntfs/manifest.json", false}, {"fat/fat32/fat32.img", "fat/fat32/manifest.json", false},
        {"ext/ext4/ext4.img", nullptr, false}, {"gptdisks/wide/disk.img", nullptr, true}};
    const std::pair<int, int> levels[] = {{0, 0}, {5, 1}, {5, 2}, {5, 3}, {5, 4}};
    std::mt19937 shuffle(11);
    int index = 0, readBack = 0;
    for (const auto& [path, manifest, gpt] : images) {
        int64_t bytes = 0;
        const auto image = nonZeroPieces(kFixtures + "/" + path, bytes);
        ASSERT_FALSE(image.empty()) << path;
        // Images without a manifest count as already saved. The others run the save check once, at
        // their first case with a member missing.
        bool saved = manifest == nullptr;
        // k selects stripe unit 16 << k, from 16 to 1024 sectors, or on the GPT disk 4 + k
        // members.
        for (size_t k = 0; k < (gpt ? 2u : 7u); ++k)  // the stripe unit 16 << k, or on the GPT disk 4 + k members
            for (const auto& [level, layout] : levels) {
                ++index;
                // On the GPT disk, shuffle() % 7 draws the stripe unit from the same range of 16
                // to 1024 sectors.
                const int64_t stripe = int64_t{16} << (gpt ? shuffle() % 7 : k);
                // RAID-0 gets 2 to 4 members and RAID-5 gets 3 or 4. For example, index 1 at level
                // 0 gives 2 + 1 = 3 members.
                const size_t n = gpt ? 4 + k : static_cast<size_t>(level == 0 ? 2 + index % 3 : 3 + index % 2);
                // Only even-indexed RAID-5 cases leave a member out, at position index % n. For
                // example, index 2 with 3 members drops position 2.
                const int missing = level == 5 && index % 2 == 0 ? index % static_cast<int>(n) : -1;
                SCOPED_TRACE(std::string(path) + " level " + std::to_string(level) + " layout " + std::to_string(layout) +
                             " stripe " + std::to_string(stripe) + " members " + std::to_string(n) + " missing " +
                             std::to_string(missing));
                auto array = (level == 0 ? test::ArrayBuilder::raid0(n, stripe) : test::ArrayBuilder::raid5(n, layout, stripe))
                                 .buildSparse(image, bytes);
                std::vector<int> expected;
                const auto given = shuffledMembers(array, missing, shuffle, expected);
                const auto report = detect::detectArray(given, {});
                // An undecided case is recorded as a failure, and the sweep goes on.
                if (!report.decided) {
                    ADD_FAILURE() << report.verdict;
                    continue;
                }
                const auto& best = report.candidates.front();
                const bool same = readsBack(best, given, image);
                readBack += same ? 1 : 0;
                EXPECT_TRUE(same) << report.verdict << ": " << detect::commandLine(best, report.members, false);
                const auto& p = best.parameters;
                // A different geometry that reads the same bytes is only printed, not failed.
                if (p.level != level || p.layout != layout || p.stripeSectors != stripe || p.order != expected)
                    std::printf("%s level %d layout %d stripe %lld: the same bytes as %s (%s confidence)\n", path, level,
                                layout, static_cast<long long>(stripe), detect::commandLine(best, report.members, false).c_str(),
                                report.confidence.c_str());
                if (!saved && missing >= 0) {
                    auto raid = openProposal(best, given);
                    ASSERT_TRUE(raid);
                    // The NTFS parser is chosen when the path starts with "ntfs"; every other
                    // manifest image is parsed as FAT32.
                    EXPECT_EQ(filesThatDoNotSave(*raid, kFixtures + "/" + manifest, std::string(path).rfind("ntfs", 0) == 0),
                              std::vector<std::string>{});
                    saved = true;
                }
            }
    }
    std::printf("%d of %d arrays read back\n", readBack, index);
}

// GPT disks made by sgdisk, their members given in order. The wide disk (volumes from 17 MiB
// on, past the members' first 4 MiB) as four-member RAID-5, searched in full and within the
// options given; the far disk (3 TiB, its third volume past sector 2^32) as RAID-5 and RAID-0.
// The tables with their CRCs, the backup GPT and every volume show up, and no check breaks.
TEST(ArrayDetect, FindsGptDisksAndTheirVolumesPastTheHeads) {
    int64_t wideBytes = 0;
    const auto wide = nonZeroPieces(kFixtures + "/gptdisks/wide/disk.img", wideBytes);
    const std::string farDir = kFixtures + "/gptdisks/far/";
    // The far disk is given as pieces. Each has a start sector and a file, and the disk's full
    // size in sectors is listed with them.
    const auto layout = nlohmann::json::parse(std::ifstream(farDir + "pieces.json"));
    std::vector<test::DiskPiece> far;
    for (const auto& p : layout["pieces"])
        far.push_back({p["start"].get<int64_t>() * 512, readFile(farDir + p["file"].get<std::string>())});
    const int64_t farBytes = layout["sectors"].get<int64_t>() * 512;
    // Each string must appear in the best candidate's evidence.
    const std::vector<std::string> wideShows = {
        "the GPT's partition entries at sector 2 (their CRC holds)", "the backup GPT header at sector 436223",
        "NTFS boot sector at sector 34816", "the exFAT up-case table", "exFAT entry sets whose checksums hold",
        "ext superblock at sector 165890", "HFS+ catalog nodes in place"};
    const std::vector<std::string> farShows = {"the GPT's partition entries at sector 2 (their CRC holds)",
                                               "the backup GPT header at sector 6442450943", "NTFS boot sector at sector 34816",
                                               "ext superblock at sector 4295002114"};
    struct GptCase {
        bool isFar;
        int level, layout;
        int64_t stripe;
        size_t members;
        bool limited;  // -l, --layout and -s given
    };
    const GptCase cases[] = {{false, 5, 1, 64, 4, false}, {false, 5, 1, 64, 4, true}, {false, 5, 2, 256, 4, false},
                             {false, 5, 2, 256, 4, true}, {true, 5, 3, 128, 4, false},  {true, 0, 0, 32, 5, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.isFar ? "far" : "wide") + " level " + std::to_string(c.level) + " layout " +
                     std::to_string(c.layout) + " stripe " + std::to_string(c.stripe) + (c.limited ? " limited" : ""));
        const auto& pieces = c.isFar ? far : wide;
        const auto array = (c.level == 0 ? test::ArrayBuilder::raid0(c.members, c.stripe)
                                         : test::ArrayBuilder::raid5(c.members, c.layout, c.stripe))
                               .buildSparse(pieces, c.isFar ? farBytes : wideBytes);
        detect::DetectOptions options;
        // A limited case passes the true level, layout and stripe unit, and the result must match
        // an unlimited search.
        if (c.limited) {
            options.level = c.level;
            options.layout = c.layout;
            options.stripeSectors = c.stripe;
        }
        // Members are given in array order, so the expected order is 0..n-1.
        const auto report = detect::detectArray(array.memberPaths, options);
        ASSERT_TRUE(report.decided) << report.verdict;
        const auto& best = report.candidates.front();
        std::vector<int> order(c.members);
        std::iota(order.begin(), order.end(), 0);
        EXPECT_EQ(std::tuple(best.parameters.level, best.parameters.layout, best.parameters.stripeSectors, best.parameters.order),
                  std::tuple(c.level, c.layout, c.stripe, order));
        EXPECT_TRUE(readsBack(best, array.memberPaths, pieces));
        std::string evidence;
        for (const auto& e : best.evidence) evidence += e + "\n";
        for (const auto& shows : c.isFar ? farShows : wideShows) EXPECT_NE(evidence.find(shows), std::string::npos) << shows;
        EXPECT_EQ(best.broke, 0) << evidence;
    }
}

TEST(ArrayDetect, AssemblesMdArraysFromTheirSuperblocks) {
    const std::string md = kFixtures + "/md/";
    // Only the presence of source.sha256 is checked; an empty file fails here.
    const std::string source = readFile(md + "source.sha256").empty() ? "" : "present";
    ASSERT_FALSE(source.empty());
    struct MdCase {
        const char* set;
        int level, layout;
        int64_t stripe, offset;
        size_t members;
    };
    const MdCase cases[] = {{"v12-raid5-ls", 5, 3, 128, 2048, 3}, {"v11-raid5-rs", 5, 4, 64, 2048, 4},
                            {"v10-raid5-la", 5, 2, 256, 0, 3},    {"v090-raid0", 0, 0, 32, 0, 2},
                            {"v090be-raid5-ra", 5, 1, 128, 0, 3}};
    std::vector<std::vector<unsigned char>> disks;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        std::vector<std::string> given;
        // Members are given from the last to the first. So position r should hold given index
        // n-1-r, as checked below.
        for (size_t i = c.members; i-- > 0;) given.push_back(md + c.set + "/member" + std::to_string(i) + ".img");
        const auto report = detect::detectArray(given, {});
        ASSERT_TRUE(report.decided) << report.verdict;
        EXPECT_EQ(report.source, detect::DetectReport::Source::Md);
        const auto& p = report.candidates.front().parameters;
        EXPECT_EQ(p.level, c.level);
        if (c.level == 5) {
            EXPECT_EQ(p.layout, c.layout);
        }
        EXPECT_EQ(p.stripeSectors, c.stripe);
        // Every member of a set has the same data offset: 2048 sectors for v1.1 and v1.2, 0 for
        // the others.
        EXPECT_EQ(p.offsets, std::vector<int64_t>(c.members, c.offset));
        EXPECT_GT(p.dataSectors, 0);
        for (size_t r = 0; r < c.members; ++r) EXPECT_EQ(p.order[r], static_cast<int>(c.members - 1 - r));
        // The first MiB of each assembled set is kept, to compare the sets with each other below.
        disks.push_back(assemble(report.candidates.front(), given, 1048576));
    }
    // Every set holds the same source disk.
    for (const auto& d : disks) EXPECT_TRUE(d == disks.front());

    // A stale member is left out and rebuilt; members of two arrays are not mixed.
    auto stale = detect::detectArray({md + "v12-stale/member0.img", md + "v12-stale/member1.img",
                                      md + "v12-stale/member2.img"}, {});
    ASSERT_TRUE(stale.decided);
    // The stale member1 is left out at position 1 and rebuilt from the other two.
    EXPECT_EQ(stale.candidates.front().parameters.order, (std::vector<int>{0, -1, 2}));
    // An empty name stands for the left-out member1.
    EXPECT_TRUE(assemble(stale.candidates.front(), {md + "v12-stale/member0.img", "", md + "v12-stale/member2.img"},
                         1048576) == disks.front());
    auto mixed = detect::detectArray({md + "v12-raid5-ls/member0.img", md + "v10-raid5-la/member0.img",
                                      md + "v12-raid5-ls/member1.img"}, {});
    bool named = false;
    for (const auto& n : mixed.notes) named = named || n.find("different arrays") != std::string::npos;
    EXPECT_TRUE(named);
    // The member from the v1.0 array (given index 1) is left out, and position 2 is missing.
    EXPECT_EQ(mixed.candidates.front().parameters.order, (std::vector<int>{0, 2, -1}));
}

TEST(ArrayDetect, BadInputGivesAClearAnswer) {
    test::TempFolder dir;
    std::mt19937 random(3);
    // Writes a file of random or zero bytes and returns its path.
    auto write = [&](const std::string& name, size_t bytes, bool zero) {
        std::vector<char> data(bytes);
        if (!zero)
            for (auto& b : data) b = static_cast<char>(random());
        std::ofstream((dir / name).string(), std::ios::binary).write(data.data(), static_cast<std::streamsize>(bytes));
        return (dir / name).string();
    };
    // 1 MiB, 1.5 MiB (3 << 19 bytes) and 256 KiB of random data, so the members also differ in
    // size.
    const auto r0 = write("r0", 1 << 20, false), r1 = write("r1", 3 << 19, false), r2 = write("r2", 1 << 18, false);
    const auto z0 = write("z0", 1 << 20, true), z1 = write("z1", 1 << 20, true), z2 = write("z2", 1 << 20, true);
    struct BadCase {
        std::vector<std::string> members;
        const char* says;
        detect::DetectOptions options = {};
    };
    detect::DetectOptions level3, raid0;
    level3.level = 3;
    raid0.level = 0;
    // Each case names a substring its verdict must contain. The options limit the search where
    // given: to level 3 or to RAID-0.
    const BadCase cases[] = {
        {{r0, r1, r2}, "cannot tell"},
        {{z0, z1, z2}, "all"},
        {{r0}, "one member"},
        {{z0, "MISSING", "MISSING"}, "cannot tell"},
        {{(dir / "absent").string(), z1}, "cannot tell"},
        {{z0, r2, z1}, "cannot tell"},
        {{r0, r1, r2}, "only RAID-0, 1, 5, 6, 10 and spans", level3},
        {{r0, "MISSING", r2}, "cannot tell", raid0},
    };
    for (const auto& c : cases) {
        const auto report = detect::detectArray(c.members, c.options);
        EXPECT_FALSE(report.decided);
        EXPECT_NE(report.verdict.find(c.says), std::string::npos) << report.verdict;
    }
}

// The command line: the ready command, the JSON, and status 1 for "cannot tell".
TEST(ArrayDetect, CommandLinePrintsTheProposal) {
    const std::string set = kFixtures + "/md/v12-raid5-ls/";
    // The members are given out of order. The printed command names them in the detected order,
    // with their 2048-sector offsets.
    auto r = test::runCli({"-m", set + "member1.img", "-m", set + "member0.img", "-m", set + "member2.img", "detect"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("-m " + set + "member0.img -m " + set + "member1.img -m " + set +
                         "member2.img -l 5 --layout 3 -s 128 -o 2048,2048,2048"),
              std::string::npos) << r.out;
    // probe of one member reports the md layout by name.
    r = test::runCli({"-m", set + "member1.img", "probe", "--json"});
    EXPECT_NE(r.out.find("\"left-symmetric\""), std::string::npos);
    // One present member and two MISSING cannot be decided. The status is 1 and the JSON says
    // decided false.
    r = test::runCli({"-m", set + "member1.img", "-m", "MISSING", "-m", "MISSING", "detect", "--json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("\"decided\": false"), std::string::npos) << r.out;

    // -l, --layout and -s limit the search; the JSON ranks every candidate kept.
    auto array = test::ArrayBuilder::raid5(3, 2, 64).build(readFile(kFixtures + "/ntfs/ntfs.img"));
    const auto& m = array.memberPaths;
    // The array was striped with layout 2, yet every candidate kept must respect the limits given:
    // layout 4 and stripe 64.
    r = test::runCli({"-m", m[2], "-m", m[0], "-m", m[1], "-l", "5", "--layout", "4", "-s", "64", "detect", "--json"});
    auto json = nlohmann::json::parse(r.out);
    EXPECT_EQ(json["searched"]["layout"], 4);
    for (const auto& c : json["candidates"]) {
        EXPECT_EQ(c["layout"], 4);
        EXPECT_EQ(c["stripe_sectors"], 64);
        EXPECT_FALSE(c["confidence"].get<std::string>().empty());
    }
    // With only the stripe unit given, the proposal finds layout 2 and the array's own member
    // order. The second candidate is ranked "unlikely".
    r = test::runCli({"-m", m[2], "-m", m[0], "-m", m[1], "-s", "64", "detect", "--json"});
    json = nlohmann::json::parse(r.out);
    EXPECT_EQ(json["proposal"]["layout"], 2);
    EXPECT_EQ(json["proposal"]["members"], (nlohmann::json{m[0], m[1], m[2]}));
    EXPECT_GT(json["candidates"].size(), 1u);
    EXPECT_EQ(json["candidates"][1]["confidence"], "unlikely");
    // RAID-0 with a member MISSING is refused with status 1.
    r = test::runCli({"-m", m[2], "-m", "MISSING", "-m", m[1], "-l", "0", "detect"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("RAID-0 cannot rebuild it"), std::string::npos) << r.out;
    // Every level the array options take; what the members cannot make is refused.
    r = test::runCli({"-m", m[2], "-m", m[0], "-m", m[1], "-l", "linear", "-s", "64", "detect", "--json"});
    EXPECT_EQ(nlohmann::json::parse(r.out)["searched"]["level"], "linear");
    // RAID-10 "f2" and RAID-6 cannot be made from one member. Both are usage errors whose message
    // mentions --member.
    for (const auto& [level, layout] : {std::pair("10", "f2"), std::pair("6", "")}) {
        r = test::runCli({"-m", m[0], "-l", level, "--layout", layout, "detect"});
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("--member"), std::string::npos) << r.err;
    }
}

}  // namespace
