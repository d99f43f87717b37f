// A Btrfs volume built in memory: each kind of extent reads back as written (compressed
// bytes that do not decompress and sectors failing their data checksums are damaged, not a
// clean save), subvolumes hang where they are named, and broken trees (a block met twice, keys out of order, items outside their
// block, a bad checksum, a child of the wrong level) end the walk with the fault accounted.

#include <gtest/gtest.h>

#include "filesystems/MemoryTree.h"
#include "filesystems/btrfs/BtrfsParser.h"
#include "btrfs/support/BtrfsImage.h"
#include "support/MemoryDisk.h"
#include "support/ParserHarness.h"

using namespace quenlow;
using test::BtrfsImage;

namespace {

constexpr uint64_t kNode = BtrfsImage::kSubLeaf + BtrfsImage::kBlock;  // a free block for an internal node

struct Parsed {
    test::MemoryDisk disk;
    volumes::VolumeRecord volume;
    fs::MemoryTree tree;
    std::unique_ptr<fs::BtrfsParser> parser;
    fs::ParseOutcome outcome;
    explicit Parsed(std::vector<uint8_t> bytes) : disk(std::move(bytes)) {
        volume.sizeBytes = static_cast<int64_t>(disk.data.size());
        parser = std::make_unique<fs::BtrfsParser>(test::setupOn(disk, volume, tree));
        outcome = test::parseIn(*parser);
    }
    fs::EntryRef find(fs::EntryRef folder, const std::string& name) const {
        for (fs::EntryRef c = parser->firstChild(folder); c != fs::kNoEntry; c = parser->nextSibling(c))
            if (parser->name(c) == name) return c;
        return fs::kNoEntry;
    }
    fs::EntryRef top(const std::string& name) const {
        for (fs::EntryRef e : parser->firstLevel())
            if (parser->name(e) == name) return e;
        return fs::kNoEntry;
    }
};

}  // namespace

TEST(BtrfsParse, ExtentsOfEveryKindReadBack) {
    const BtrfsImage img = test::sampleBtrfs();
    Parsed p(img.bytes);
    ASSERT_TRUE(p.outcome.status.ok()) << p.outcome.status.reason();
    std::vector<std::string> names;
    for (fs::EntryRef e : p.parser->firstLevel()) names.push_back(p.parser->name(e));
    // In index order; the device is listed in its folder but not at the first level.
    EXPECT_EQ(names, (std::vector<std::string>{"plain.bin", "packed.bin", "inline.txt", "link", "sub"}));
    const auto at = [&](uint64_t offset, size_t n) {
        return std::string(img.bytes.begin() + static_cast<std::ptrdiff_t>(BtrfsImage::kData + offset),
                           img.bytes.begin() + static_cast<std::ptrdiff_t>(BtrfsImage::kData + offset + n));
    };
    // Two extents around a hole, the second a part of a larger one, a hole to the end.
    const std::string plain = at(0, 8192) + std::string(4096, '\0') + at(8192 + 4096, 4096) + std::string(20000 - 16384, '\0');
    fs::Result<fs::EntryData> checked = p.parser->openData(p.top("plain.bin"), silentFeedback());
    ASSERT_TRUE(checked.ok());
    std::string got(20000, 'x');
    checked->stream->read(0, got.data(), got.size());
    EXPECT_EQ(got, plain);
    EXPECT_TRUE(checked->stream->damaged().empty());
    // A sector whose checksum fails: damaged, its bytes still delivered as read.
    BtrfsImage bad = img;
    bad.bytes[BtrfsImage::kData + 4096 + 5] ^= 0x55;
    Parsed q(bad.bytes);
    fs::Result<fs::EntryData> failing = q.parser->openData(q.top("plain.bin"), silentFeedback());
    ASSERT_TRUE(failing.ok());
    failing->stream->read(0, got.data(), got.size());
    EXPECT_EQ(static_cast<uint8_t>(got[4096 + 5]), static_cast<uint8_t>(plain[4096 + 5] ^ 0x55));
    EXPECT_EQ(failing->stream->damaged(), (std::vector<disk::ByteRange>{{4096, 4096}}));
    EXPECT_EQ(test::readData(*p.parser, p.top("inline.txt")), "inline data");
    EXPECT_EQ(test::readData(*p.parser, p.top("link")), "plain.bin");
    EXPECT_EQ(test::readData(*p.parser, p.find(p.top("sub"), "inner.txt")), "inner");
    EXPECT_EQ(p.parser->times(p.top("link")).modified->nanoseconds, 123456789);
    // The compressed extents hold bytes no decoder takes: damaged; the preallocated one is zeros.
    fs::Result<fs::EntryData> packed = p.parser->openData(p.top("packed.bin"), silentFeedback());
    ASSERT_TRUE(packed.ok());
    std::string bytes(16384, 'x');
    packed->stream->read(0, bytes.data(), bytes.size());
    EXPECT_EQ(bytes.substr(12288), std::string(4096, '\0'));
    ASSERT_FALSE(packed->stream->damaged().empty());
    EXPECT_EQ(packed->stream->damaged().front().offset, 0u);
}

TEST(BtrfsParse, BrokenTreesEndWithTheFaultAccounted) {
    namespace b = fs::btrfs;
    struct Case {
        const char* what;
        void (*apply)(BtrfsImage&);
    };
    const Case cases[] = {
        {"a node naming one leaf twice",
         [](BtrfsImage& i) {
             i.node(kNode, 5, 1, {{{256, b::kInodeItem, 0}, BtrfsImage::kFsLeaf}, {{300, 0, 0}, BtrfsImage::kFsLeaf}});
         }},
        {"a child of the wrong level", [](BtrfsImage& i) { i.node(kNode, 5, 2, {{{256, b::kInodeItem, 0}, BtrfsImage::kFsLeaf}}); }},
        {"keys out of order", [](BtrfsImage& i) { i.bytes[BtrfsImage::kFsLeaf + 101 + 25] = 0xFF; }},
        {"an item outside its block", [](BtrfsImage& i) { i.put32(BtrfsImage::kFsLeaf + 101 + 21, 0x10000); }},
        {"a checksum that fails", [](BtrfsImage& i) { i.bytes[BtrfsImage::kFsLeaf + 2000] ^= 1; }},
    };
    for (const Case& c : cases) {
        BtrfsImage img = test::sampleBtrfs();
        c.apply(img);
        // The file tree's root item points at the new node where the case made one.
        if (img.get64(kNode + 0x30) == kNode) {
            for (uint64_t at = BtrfsImage::kRootLeaf; at < BtrfsImage::kRootLeaf + 4096 - 8; ++at)
                if (img.get64(at) == BtrfsImage::kFsLeaf) {
                    img.put64(at, kNode);
                    img.bytes[at + 62] = img.bytes[kNode + 0x64];  // its level
                    break;
                }
        }
        if (std::string(c.what) != "a checksum that fails") img.seal();
        Parsed p(img.bytes);
        ASSERT_TRUE(p.outcome.status.ok()) << c.what;
        const fs::VolumeConsistency& k = p.outcome.health.consistency;
        EXPECT_TRUE(k.loops > 0 || !p.outcome.health.unreadable.empty()) << c.what;
        EXPECT_LE(p.parser->firstLevel().size(), 6u) << c.what;
    }
}
