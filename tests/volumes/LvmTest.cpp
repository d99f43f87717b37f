// LVM2 volume groups written by the LVM2 tools (the lvm2 fixture: a linear volume of two
// segments on two physical volumes and a volume striped over both, each holding ext4), and
// crafted metadata for what the tools never write: damaged copies, absurd layouts, loops.

#include <gtest/gtest.h>

#include <filesystem>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>

#include "disk/FileReadSeek.h"
#include "filesystems/MemoryTree.h"
#include "filesystems/ext/ext2Class.h"
#include "support/MemoryDisk.h"
#include "support/ParserHarness.h"
#include "support/Sha256.h"
#include "volumes/LvmDiscovery.h"
#include "volumes/LvmLogicalVolumeReader.h"
#include "volumes/LvmMetadataArea.h"

using namespace quenlow;
using namespace quenlow::volumes;
namespace stdfs = std::filesystem;

namespace {

// Every test that needs these images skips when pv0.img is absent, so the crafted-metadata tests
// below still run without the fixture.
const stdfs::path kDir = stdfs::path(QUENLOW_FIXTURE_DIR) / "lvm2";

std::vector<unsigned char> fileBytes(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Matches a fragment rather than a whole warning, because the warnings also carry source names,
// offsets and uuids around the fixed phrase.
bool anyContains(const std::vector<std::string>& texts, const std::string& what) {
    for (const std::string& t : texts)
        if (t.find(what) != std::string::npos) return true;
    return false;
}

// The two physical volumes of the fixture in memory, to be damaged at will.
struct Pvs {
    // Each Pvs loads fresh copies of both images, so damage done in one loop pass cannot leak into
    // the next.
    test::MemoryDisk pv0{fileBytes(kDir / "pv0.img")}, pv1{fileBytes(kDir / "pv1.img")};
    // pv0 is always given; pv1 is optional and goes either after or before it, so one test can
    // check that the order of sources does not change the group found.
    LvmScan scan(bool withPv1 = true, bool pv1First = false) {
        std::vector<LvmSource> s{{"pv0", &pv0}};
        if (withPv1) s.insert(pv1First ? s.begin() : s.end(), LvmSource{"pv1", &pv1});
        return LvmScan::find(s);
    }
    // Flips a byte inside the committed text of every metadata area of `disk`.
    static void damageTexts(test::MemoryDisk& disk) {
        // The label lists each metadata area; only the area's first 512 bytes, its header, are
        // parsed to find where the committed text lies. Toggling bit 0x20 at byte 40 of that text
        // changes one character, so its stored checksum no longer matches.
        const auto label = LvmScan::labelOn(disk);
        ASSERT_TRUE(label);
        for (const LvmLabel::Area& a : label->metadataAreas) {
            const LvmMetadataArea mda = LvmMetadataArea::parse({disk.data.data() + a.offset, 512});
            ASSERT_FALSE(mda.locations.empty());
            disk.data[a.offset + mda.locations[0].offset + 40] ^= 0x20;
        }
    }
};

// Every file of the volume's manifest reads with its digest through the ext parser.
void expectManifest(disk::readWriteInterface& lv, const stdfs::path& manifestFile) {
    // The size text is whole MiB (sizeBytes >> 20) followed by the "   MB" spacing the records
    // use, e.g. an 8 MiB volume gives "8   MB".
    std::ifstream in(manifestFile);
    const nlohmann::json manifest = nlohmann::json::parse(in);
    VolumeRecord volume;
    volume.fileSystem = "extX";
    volume.volumeSizeText = std::to_string(lv.sizeBytes() >> 20) + "   MB";
    fs::MemoryTree tree;
    fs::ext2Class parser(test::setupOn(lv, volume, tree));
    ASSERT_TRUE(test::parseIn(parser).status.ok());
    std::map<std::string, fs::EntryRef> listing;
    // A std::function rather than a bare lambda, so that walk can call itself for each child
    // folder. Every entry, folder or file, goes into listing under its slash-joined path.
    std::function<void(fs::EntryRef, const std::string&)> walk = [&](fs::EntryRef e, const std::string& path) {
        listing.emplace(path, e);
        if (parser.isFolder(e))
            for (fs::EntryRef c = parser.firstChild(e); c != fs::kNoEntry; c = parser.nextSibling(c))
                walk(c, path + "/" + parser.name(c));
    };
    // Top-level names start the paths with no leading slash, matching the form of the manifest's
    // "path" values.
    for (fs::EntryRef e : parser.firstLevel()) walk(e, parser.name(e));
    size_t files = 0;
    // Folders are skipped; each file must exist under its exact path and its data, read through
    // the ext parser, must hash to the manifest's SHA-256.
    for (const auto& e : manifest["entries"]) {
        if (e["is_folder"].get<bool>()) continue;
        auto it = listing.find(e["path"].get<std::string>());
        ASSERT_NE(it, listing.end()) << e["path"];
        EXPECT_EQ(test::Sha256::of(test::readData(parser, it->second)), e["sha256"].get<std::string>()) << e["path"];
        ++files;
    }
    // At least seven files must have been checked, so an empty or mismatched manifest cannot pass
    // vacuously.
    EXPECT_GE(files, 7u);
}

}  // namespace

TEST(Lvm, FixtureGroupListsItsVolumesAndTheirFilesRead) {
    if (!stdfs::exists(kDir / "pv0.img")) GTEST_SKIP() << "fixture missing: " << kDir;
    // The second pass puts pv1 ahead of pv0 and also adds a partial copy of pv1; both passes must
    // yield the same group.
    for (bool pv1First : {false, true}) {
        Pvs pvs;
        LvmScan scan = pvs.scan(true, pv1First);
        // A member of an array that shows pv1's label too (its first MiB), given first: the
        // source of the label's size is used.
        test::MemoryDisk member(std::vector<unsigned char>(pvs.pv1.data.begin(), pvs.pv1.data.begin() + (1 << 20)));
        const LvmSource withMember[] = {{"member", &member}, {"pv0", &pvs.pv0}, {"pv1", &pvs.pv1}};
        if (pv1First) {
            // Only the pv1First pass rescans with the partial copy first; the expected warning
            // names pv1 as the source used over member.
            scan = LvmScan::find(withMember);
            EXPECT_EQ(scan.warnings, std::vector<std::string>{
                "member carries physical volume 0000p1-1111-1111-1111-1111-1111-1111p1 as pv1 does: pv1 is used"});
            // Cleared so that the later check that the scan has no warnings covers everything
            // except this one expected warning.
            scan.warnings.clear();
        }
        ASSERT_EQ(scan.groups.size(), 1u);
        const LvmVolumeGroupFound& g = scan.groups[0];
        EXPECT_EQ(g.name(), "vg0");
        EXPECT_EQ(g.metadata.seqno, 10u);  // vgcfgrestore counts on from the text's 9
        EXPECT_TRUE(g.complete());
        EXPECT_TRUE(g.warnings.empty()) << g.warnings[0];
        EXPECT_TRUE(scan.warnings.empty()) << scan.warnings[0];
        ASSERT_EQ(g.logicalVolumes.size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            const LvmLogicalVolumeInfo& lv = g.logicalVolumes[i];
            SCOPED_TRACE(lv.name);
            // The linear volume is 6 MiB and the striped one is 8 MiB.
            EXPECT_EQ(lv.sizeBytes, (i == 0 ? 6u : 8u) << 20);
            EXPECT_TRUE(lv.readable && lv.visible);
            // segmentTypes lists each type once: the linear volume's two segments give a single
            // "striped" entry.
            EXPECT_EQ(lv.segmentTypes, std::vector<std::string>{"striped"});
            auto reader = scan.openLogicalVolume(g, i);
            ASSERT_TRUE(reader);
            expectManifest(*reader, kDir / lv.name / "manifest.json");
        }
    }
}

TEST(Lvm, MissingPhysicalVolumeReadsAsDamagedRanges) {
    if (!stdfs::exists(kDir / "pv0.img")) GTEST_SKIP() << "fixture missing: " << kDir;
    Pvs pvs;
    // pv1 is withheld, so the group is found from pv0 alone and both of its volumes lose the parts
    // that lay on pv1.
    const LvmScan scan = pvs.scan(false);
    ASSERT_EQ(scan.groups.size(), 1u);
    const LvmVolumeGroupFound& g = scan.groups[0];
    EXPECT_FALSE(g.complete());
    EXPECT_TRUE(anyContains(g.warnings, "pv1 (0000p1-1111-")) << g.warnings.size();
    EXPECT_EQ(g.logicalVolumes[0].missingMembers, std::vector<std::string>{"pv1"});
    auto lin = scan.openLogicalVolume(g, 0);
    auto str = scan.openLogicalVolume(g, 1);
    ASSERT_TRUE(lin && str);
    const auto& linRanges = dynamic_cast<LvmLogicalVolumeReader&>(*lin).damagedRanges();
    // The linear volume's second segment, its last 2 MiB of 6, lay on pv1, so one range from byte
    // 4 MiB is damaged.
    EXPECT_EQ(linRanges, (std::vector<disk::ByteRange>{{4u << 20, 2u << 20}}));
    // Striped in 64 KiB chunks: every second chunk lay on pv1.
    const auto strRanges = dynamic_cast<LvmLogicalVolumeReader&>(*str).damagedRanges();
    // 8 MiB in 64 KiB chunks is 128 chunks. The odd ones lie on pv1 and are never adjacent, so
    // they form 64 separate ranges: [0] at 65536 and [1] at 196608.
    ASSERT_EQ(strRanges.size(), 64u);
    EXPECT_EQ(strRanges[1], (disk::ByteRange{3u << 16, 1u << 16}));
    // Filled with 0xAA so the zero checked below shows that failed bytes are cleared in the
    // buffer.
    std::vector<uint8_t> buf(200000, 0xAA);
    const disk::ReadReport r = str->readAt(10000, buf.data(), buf.size());
    // Failed ranges are offsets in the buffer, not in the volume. Chunk 1 (volume bytes 65536 to
    // 131072) starts at buffer byte 65536 − 10000 = 55536. Chunk 3 starts at 196608 − 10000 =
    // 186608 and is cut by the buffer's end, leaving 13392 bytes. Chunk 2 lies on pv0 and reads.
    EXPECT_EQ(r.failed, (std::vector<disk::ByteRange>{{65536 - 10000, 65536}, {3 * 65536 - 10000, 200000 - (3 * 65536 - 10000)}}));
    EXPECT_EQ(buf[65536 - 10000], 0);
    // A read of 1024 bytes from 512 before the 6 MiB end: its second half lies past the volume and
    // is reported as pastSource rather than failed.
    EXPECT_EQ(lin->readAt((6 << 20) - 512, buf.data(), 1024).pastSource, (std::vector<disk::ByteRange>{{512, 512}}));
}

TEST(Lvm, DamagedCopiesFallBackToAnotherAndSaySo) {
    if (!stdfs::exists(kDir / "pv0.img")) GTEST_SKIP() << "fixture missing: " << kDir;
    // pv1's copy: a flipped byte, a sector that cannot be read, the source cut inside it.
    for (int damage = 0; damage < 3; ++damage) {
        Pvs pvs;
        if (damage == 0) Pvs::damageTexts(pvs.pv1);
        // Sector 17 counts 512-byte sectors: 8192 / 512 + 1.
        if (damage == 1) pvs.pv1.badSectors = {8192 / 512 + 1};  // the newest copy's second sector
        // The image is cut to 5208 bytes, leaving the metadata area header at 4096 and a first
        // part of its text.
        if (damage == 2) pvs.pv1.data.resize(4096 + 512 + 600);
        const LvmScan scan = pvs.scan();
        ASSERT_EQ(scan.groups.size(), 1u);
        // Each kind of damage leaves pv0's copy at seqno 10 to serve, so the group is unchanged.
        EXPECT_EQ(scan.groups[0].metadata.seqno, 10u);
        EXPECT_TRUE(scan.groups[0].complete());
        const char* said[] = {"of pv1 fails its checksum; the copy used is pv0",
                              "of pv1 is cut: part of it cannot be read; the copy used is pv0",
                              "of pv1 is cut: it runs past the end of pv1; the copy used is pv0"};
        EXPECT_TRUE(anyContains(scan.groups[0].warnings, said[damage])) << scan.groups[0].warnings.at(0);
        // Only the truncated image draws the extra warning that pv1 ends early.
        EXPECT_EQ(anyContains(scan.groups[0].warnings, "pv1 on pv1 ends "), damage == 2);
    }
    // With every copy damaged the buffers' older texts serve: the group as it was at seqno 6,
    // with the volume "old" it had then.
    Pvs pvs;
    Pvs::damageTexts(pvs.pv1);
    Pvs::damageTexts(pvs.pv0);
    const LvmScan scan = pvs.scan();
    ASSERT_EQ(scan.groups.size(), 1u);
    // With no committed copy whole, an older text found in the metadata buffers gives the group at
    // seqno 6, with three volumes instead of two.
    EXPECT_EQ(scan.groups[0].metadata.seqno, 6u);
    EXPECT_EQ(scan.groups[0].logicalVolumes.size(), 3u);
    EXPECT_TRUE(anyContains(scan.groups[0].warnings, "no copy of the metadata holds: the older copy at byte"));
    EXPECT_TRUE(scan.groups[0].complete());
}

namespace {

// extent_size is 8 sectors, so an extent is 4096 bytes. pv0 has extents 0 to 15; pv1 has 4 and is
// flagged MISSING. The cases below place volumes against these bounds.
const char* kGroupHead = R"(vg { id = "abc-def" seqno = 3 extent_size = 8
  physical_volumes { pv0 { id = "P0" pe_start = 0 pe_count = 16 }
                     pv1 { id = "P1" pe_start = 8 pe_count = 4 flags = ["MISSING"] } }
  logical_volumes { )";

// Closes logical_volumes and the group after the given volumes. On a parse failure the test fails
// and an empty group is returned, so the size check that follows stops the case.
LvmVolumeGroup group(const std::string& lvs) {
    std::string error;
    auto vg = LvmVolumeGroup::fromText(std::string(kGroupHead) + lvs + "} }", &error);
    EXPECT_TRUE(vg) << error;
    return vg.value_or(LvmVolumeGroup{});
}

}  // namespace

TEST(Lvm, LayoutsThatDoNotHoldAreNamedAndNeverRead) {
    // extents is what extentCount() must give: the end of the highest segment. In the overlap case
    // that is 5 + 1 = 6, and 0 for the size no disk could have.
    struct Case {
        const char* lvs;
        const char* problem;  // "" for none
        uint64_t extents;
    } cases[] = {
        {R"(a { segment1 { start_extent = 0 extent_count = 4 type = "striped" stripe_count = 1 stripes = ["pv0", 2] } })", "", 4},
        {R"(a { segment1 { start_extent = 0 extent_count = 999999999999999999 type = "striped" stripe_count = 1 stripes = ["pv0", 0] } })",
         "runs past any possible size", 0},
        {R"(a { segment1 { start_extent = 0 extent_count = 4 type = "striped" stripe_count = 1 stripes = ["pv0", 14] } })",
         "lies past the extents of pv0", 4},
        {R"(a { segment1 { start_extent = 0 extent_count = 4 type = "striped" stripe_count = 1 stripes = ["pv9", 0] } })",
         "which the group does not list", 4},
        {R"(a { segment1 { start_extent = 0 extent_count = 4 type = "striped" stripe_count = 2 stripe_size = 3 stripes = ["pv0", 0, "pv1", 0] } })",
         "do not end on a whole stripe", 4},
        {R"(a { segment1 { start_extent = 0 extent_count = 2 type = "striped" stripe_count = 1 stripes = ["pv0", 0] }
                segment2 { start_extent = 1 extent_count = 2 type = "striped" stripe_count = 1 stripes = ["pv0", 4] }
                segment3 { start_extent = 5 extent_count = 1 type = "striped" stripe_count = 1 stripes = ["pv0", 9] } })",
         "overlaps", 6},
        {R"(a { segment1 { start_extent = 0 extent_count = 2 type = "thin" thin_pool = "p" } })", "", 2},
    };
    // In the case stripes = ["pv0", 14], 4 extents run from 14 to 17, past pv0's 16. In the case
    // stripe_size = 3, 4 extents of 8 sectors are 32 sectors, which stripes of 3 sectors over 2
    // volumes do not divide.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lvs);
        const LvmVolumeGroup vg = group(c.lvs);
        ASSERT_EQ(vg.logicalVolumes.size(), 1u);
        const auto& lv = vg.logicalVolumes[0];
        // A case expects problems exactly when its problem text is not empty.
        EXPECT_EQ(std::string(c.problem).empty(), lv.problems.empty());
        if (*c.problem != 0) {
            EXPECT_TRUE(anyContains(lv.problems, c.problem));
        }
        EXPECT_EQ(lv.extentCount(), c.extents);
        // One 64 KiB disk of 7s stands in for both pv0 and pv1, so any failed read comes from the
        // layout checks, not from missing data.
        test::MemoryDisk pv(std::vector<unsigned char>(16 * 4096, 7));
        LvmLogicalVolumeReader reader(vg, 0, {&pv, &pv});
        // Sized to the whole volume; the out-of-range case must report size 0 for this to stay
        // small.
        std::vector<uint8_t> all(static_cast<size_t>(reader.sizeBytes()));
        const disk::ReadReport r = reader.readAt(0, all.data(), all.size());
        // Only a layout without problems (and not thin) reads whole; nothing reads past the PV.
        if (!all.empty()) {
            EXPECT_EQ(r.failed.empty(), lv.problems.empty() && lv.segments[0].type == "striped");
        }
        // Reading the whole volume from byte 0 makes the buffer offsets of failures equal the
        // volume offsets that damagedRanges() reports up front.
        EXPECT_EQ(r.failed, reader.damagedRanges());
    }
    // The flagged-missing pv1 reads as damaged even with a reader given.
    const LvmVolumeGroup vg = group(R"(a { segment1 { start_extent = 0 extent_count = 2 type = "striped" stripe_count = 2
        stripe_size = 4 stripes = ["pv0", 0, "pv1", 0] } })");
    test::MemoryDisk pv(std::vector<unsigned char>(16 * 4096, 7));
    // 2 extents are 8192 bytes in stripes of 4 sectors (2048 bytes) alternating pv0 and pv1, so
    // the pv1 chunks at 2048 and 6144 are damaged.
    EXPECT_EQ(LvmLogicalVolumeReader(vg, 0, {&pv, &pv}).damagedRanges(),
              (std::vector<disk::ByteRange>{{2048, 2048}, {6144, 2048}}));
}

TEST(Lvm, ConfigTextThatDoesNotParseSaysWhere) {
    const std::pair<std::string, const char*> cases[] = {
        {"a { b = \"x\" ", "line 1: section 'a' is not closed"},
        {"a {\n b = [1, [2]] }", "line 2: an array inside an array"},
        {"a { b = 99999999999999999999 }", "an integer out of range"},
        {"a { b = \"open }", "a string is not closed"},
        {std::string(40, '{'), "a name expected"},
        {[] { std::string s; for (int i = 0; i < 40; ++i) s += "a {"; return s; }(), "sections nested too deep"},
        {"} a", "a '}' without its section"},
    };
    for (const auto& [text, message] : cases) {
        std::string error;
        EXPECT_FALSE(LvmConfig::parse(text, &error)) << text;
        EXPECT_NE(error.find(message), std::string::npos) << text << ": " << error;
    }
    // A # comment runs to the end of its line. The escaped quote in s decodes to q"x, and a
    // negative float is accepted beside integers.
    const auto ok = LvmConfig::parse("# c\na { s = \"q\\\"x\" # c\n r = -1.5 n = -3 l = [ \"p\", 2 ] }\0 junk }");
    ASSERT_TRUE(ok);
    const LvmConfigSection& a = ok->sections.at(0);
    EXPECT_EQ(a.string("s"), "q\"x");
    EXPECT_EQ(a.integer("n"), -3);
    // An array may mix a string and an integer: two items.
    EXPECT_EQ(a.value("l")->items.size(), 2u);
}

namespace {

// A physical volume of `bytes` bytes with its label in sector 1 and one metadata area of
// 64 KiB at byte 4096 whose committed copy is `text`, at `textAt` in the area (wrapping
// to just after the header at the area's end).
test::MemoryDisk craftedPv(const std::string& uuid, const std::string& text, size_t bytes, size_t textAt = 512) {
    std::vector<unsigned char> d(bytes);
    // Writes v little-endian into n bytes at offset at.
    auto put = [&](size_t at, uint64_t v, int n) { for (int i = 0; i < n; ++i) d[at + i] = static_cast<unsigned char>(v >> (8 * i)); };
    const size_t label = 512, mda = 4096, mdaSize = 65536;
    // The label sits in sector 1, byte 512. Its checksum, written last, covers bytes 20 to 511 of
    // that sector, i.e. everything after the checksum field itself.
    std::memcpy(&d[label], "LABELONE", 8);
    put(label + 8, 1, 8);
    put(label + 20, 32, 4);
    std::memcpy(&d[label + 24], "LVM2 001", 8);
    std::memcpy(&d[label + 32], uuid.data(), 32);
    // The physical volume's size as recorded in its label, which the scan compares against a
    // source's size.
    put(label + 64, bytes, 8);
    put(label + 88, mda, 8);  // an empty list of data areas, then the metadata area
    put(label + 96, mdaSize, 8);
    put(label + 16, LvmLabel::crc32({&d[label + 20], 492}), 4);
    // The metadata area header: version 1, the area's own offset and size, then the committed
    // text's offset, length and checksum.
    std::memcpy(&d[mda + 4], " LVM2 x[5A%r0N*>", 16);
    put(mda + 20, 1, 4);
    put(mda + 24, mda, 8);
    put(mda + 32, mdaSize, 8);
    // The text fills from textAt up to the area's end; any remainder continues at area offset 512,
    // just past the header. With textAt = 65536 − 40, 40 bytes go at the end and the rest follows
    // the header.
    const size_t first = std::min(text.size(), mdaSize - textAt);
    std::memcpy(&d[mda + textAt], text.data(), first);
    std::memcpy(&d[mda + 512], text.data() + first, text.size() - first);
    put(mda + 40, textAt, 8);
    put(mda + 48, text.size(), 8);
    put(mda + 56, LvmLabel::crc32({reinterpret_cast<const uint8_t*>(text.data()), text.size()}), 4);
    // The header checksum covers bytes 4 to 511, the location fields just written included, so it
    // must come last.
    put(mda, LvmLabel::crc32({&d[mda + 4], 508}), 4);
    return test::MemoryDisk(std::move(d));
}

}  // namespace

// A volume whose extents start at its own PV's sector 0 carries that PV's label: scanned
// again beside the PV, it must not become a member of the group it belongs to.
TEST(Lvm, VolumeCarryingItsOwnPhysicalVolumeIsALoop) {
    const std::string uuid(32, 'L');
    // 4 extents of 128 sectors are 256 KiB from pe_start 0: the whole image. The volume's bytes
    // are therefore the PV's own, label included.
    test::MemoryDisk pv = craftedPv(uuid, R"(loop { id = "G" seqno = 1 extent_size = 128
        physical_volumes { pv0 { id = ")" + uuid + R"(" pe_start = 0 pe_count = 4 } }
        logical_volumes { all { status = ["VISIBLE"] segment1 { start_extent = 0 extent_count = 4
        type = "striped" stripe_count = 1 stripes = ["pv0", 0] } } } })", 4 * 65536);
    const LvmSource first[] = {{"pv", &pv}};
    const LvmScan scan = LvmScan::find(first);
    ASSERT_EQ(scan.groups.size(), 1u);
    auto lv = scan.openLogicalVolume(scan.groups[0], 0);
    ASSERT_TRUE(lv);
    // With the volume given first, its copy of the label is met before the real PV.
    for (bool lvFirst : {true, false}) {
        std::vector<LvmSource> again{{"pv", &pv}, {"lv", lv.get()}};
        if (lvFirst) std::swap(again[0], again[1]);
        const LvmScan nested = LvmScan::find(again);
        ASSERT_EQ(nested.groups.size(), 1u);
        const LvmVolumeGroupFound& g = nested.groups[0];
        if (lvFirst) {
            EXPECT_TRUE(anyContains(g.warnings, "(a loop): it is left out"));
            EXPECT_FALSE(g.complete());
        } else {
            // Given second, the volume is not taken as a member; source 0, the real PV, is.
            EXPECT_EQ(g.members[0].source, 0u);
        }
        auto inner = nested.openLogicalVolume(g, 0);
        ASSERT_TRUE(inner);
        std::vector<uint8_t> buf(4096);
        // Read through the PV or reported damaged; never through itself.
        EXPECT_EQ(inner->readAt(0, buf.data(), buf.size()).ok(), !lvFirst);
    }
}

// The text also holds a snapshot: its store of changes is a striped volume in the text, yet
// never read as one.
TEST(Lvm, TextWrappingPastTheAreaEndIsJoined) {
    const std::string uuid(32, 'W');
    const std::string text = R"(wrap { id = "W" seqno = 4 extent_size = 8 physical_volumes { pv0 { id = ")" + uuid +
                             R"(" pe_start = 256 pe_count = 8 } } logical_volumes {
        cow { status = ["VISIBLE"] segment1 { start_extent = 0 extent_count = 1 type = "striped" stripe_count = 1
        stripes = ["pv0", 0] } } snapshot0 { segment1 { start_extent = 0 extent_count = 1 type = "snapshot"
        origin = "x" cow_store = "cow" } } } })";
    const size_t areaEnd = 65536;
    // Three positions: right after the header, ending exactly at the area's end, and 40 bytes
    // before the end so the text wraps to offset 512.
    for (size_t at : {size_t{512}, areaEnd - text.size(), areaEnd - 40}) {
        // pe_start of 256 sectors plus 8 extents of 8 sectors each.
        test::MemoryDisk pv = craftedPv(uuid, text, 256 * 512 + 8 * 4096, at);
        const LvmSource sources[] = {{"pv", &pv}};
        const LvmScan scan = LvmScan::find(sources);
        ASSERT_EQ(scan.groups.size(), 1u) << at;
        EXPECT_EQ(scan.groups[0].name(), "wrap");
        EXPECT_TRUE(scan.groups[0].warnings.empty() && scan.groups[0].complete());
        ASSERT_EQ(scan.groups[0].logicalVolumes.size(), 2u);
        // The copy-on-write store comes first in the listing and is refused as a volume of its
        // own.
        EXPECT_EQ(scan.groups[0].logicalVolumes[0].whyNotReadable, "it is the copy-on-write store of snapshot snapshot0, not a volume");
        EXPECT_FALSE(scan.groups[0].logicalVolumes[0].readable || scan.openLogicalVolume(scan.groups[0], 0));
    }
}
