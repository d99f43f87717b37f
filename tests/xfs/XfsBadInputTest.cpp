// A small XFS volume built in memory (support/XfsImage.h), read clean and with the faults a
// damaged volume shows: every fork form and time read as written, and loops, extents past
// their group and absurd sizes end in a listing, a message and damaged ranges, not a hang.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "filesystems/MemoryTree.h"
#include "filesystems/xfs/XfsParser.h"
#include "support/MemoryDisk.h"
#include "support/ParserHarness.h"
#include "support/RecordingFeedback.h"
#include "xfs/support/XfsImage.h"

using namespace quenlow;
using test::XfsImage;

namespace {

struct Parsed {
    explicit Parsed(const XfsImage& image, fs::Mode mode = fs::Mode::Standard) : disk(image.bytes) {
        volumes::VolumeRecord volume;
        volume.sizeBytes = static_cast<int64_t>(image.bytes.size());
        parser = std::make_unique<fs::XfsParser>(test::setupOn(disk, volume, tree));
        EXPECT_TRUE(test::parseIn(*parser, feedback, mode).status.ok());
        for (fs::EntryRef e : parser->firstLevel()) {
            paths[parser->name(e)] = e;
            for (fs::EntryRef c = parser->firstChild(e); c != fs::kNoEntry; c = parser->nextSibling(c))
                paths[parser->name(e) + "/" + parser->name(c)] = c;
        }
    }
    std::string data(const std::string& path) { return test::readData(*parser, paths.at(path)); }
    std::vector<disk::ByteRange> damaged(const std::string& path, test::RecordingFeedback& f) {
        fs::Result<fs::EntryData> d = parser->openData(paths.at(path), f);
        EXPECT_TRUE(d.ok());
        std::vector<char> all(d->stream->size());
        d->stream->read(0, all.data(), all.size());
        return d->stream->damaged();
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& [path, ref] : paths) out.push_back(path + (parser->isFile(ref) ? "" : "*"));
        return out;
    }

    test::MemoryDisk disk;
    fs::MemoryTree tree;
    test::RecordingFeedback feedback;
    std::unique_ptr<fs::XfsParser> parser;
    std::map<std::string, fs::EntryRef> paths;
};

}  // namespace

TEST(XfsImageRead, EveryForkFormAndTimeAsWritten) {
    Parsed p{XfsImage()};  // the device is listed below the root only, as on ext
    EXPECT_EQ(p.names(), (std::vector<std::string>{"file", "frag", "link", "long", "sub*", "sub/a.txt"}));
    EXPECT_EQ(p.data("file"), std::string(1024, '\x29') + std::string(476, '\x2A'));
    EXPECT_EQ(p.data("frag"), std::string(1024, '\x2C') + std::string(1024, '\0') + std::string(1024, '\x2D') +
                                  std::string(1024, '\0'));
    EXPECT_EQ(p.data("link"), "file");
    EXPECT_EQ(p.data("long"), std::string(200, 't'));
    EXPECT_EQ(p.data("sub/a.txt"), std::string(100, '\x30'));
    const fs::EntryTimes t = p.parser->times(p.paths["file"]);
    EXPECT_EQ(t.modified->seconds, 18);
    EXPECT_EQ(t.modified->nanoseconds, 7);
    EXPECT_EQ(t.created->seconds, 5);
    EXPECT_TRUE(p.feedback.messages.empty());
}

TEST(XfsImageRead, FaultsEndInAListingAMessageAndDamage) {
    const std::vector<std::string> clean = Parsed{XfsImage()}.names();
    struct Fault {
        const char* what;
        void (*make)(XfsImage&);
        const char* file;     // the file whose data the fault hurts; null: none
        const char* message;  // what saving it says
        disk::ByteRange lost;
    } const faults[] = {
        {"a block map that points at itself",
         [](XfsImage& m) {
             m.be(XfsImage::inodeAt(19) + 176, 2, 2);
             m.be(XfsImage::block(43) + 4, 1, 2), m.be(XfsImage::block(43) + 72 + 59 * 8, 43, 8);
         },
         "frag", "frag: the block map loops", {0, 4096}},
        {"an extent past its group",
         [](XfsImage& m) { m.extent(XfsImage::inodeAt(18) + 176, 0, 63, 2); }, "file",
         "file: an extent runs past its allocation group", {1024, 476}},
        {"a folder of a terabyte", [](XfsImage& m) { m.be(XfsImage::inodeAt(17) + 56, uint64_t{1} << 40, 8); }, nullptr, nullptr, {}},
        {"an inode B+tree that points at itself",
         [](XfsImage& m) {
             m.be(1024 + 24, 2, 4);
             m.be(XfsImage::block(2) + 4, 1, 2), m.be(XfsImage::block(2) + 56 + 121 * 4, 2, 4);
         },
         nullptr, nullptr, {}},
    };
    for (const Fault& f : faults) {
        XfsImage image;
        f.make(image);
        image.fixCrcs();
        Parsed p(image);
        EXPECT_EQ(p.names(), clean) << f.what;
        if (f.file == nullptr) continue;
        test::RecordingFeedback saving;
        EXPECT_EQ(p.damaged(f.file, saving), std::vector<disk::ByteRange>{f.lost}) << f.what;
        EXPECT_EQ(saving.messages, std::vector<std::string>{f.message}) << f.what;
    }
}

// The root's last name lost, a file unlinked but still in use, and two inodes the B+tree
// calls free: one whose core was never rewritten, one cleared as XFS frees an inode. Deep
// mode lists them under ORPHAN_ENTRY by inode number, with the data their forks still map.
TEST(XfsImageRead, DeepModeListsInodesNoFolderNames) {
    XfsImage image;
    image.bytes[XfsImage::inodeAt(16) + 176] = 5;  // "long" is no longer counted
    image.be(XfsImage::inodeAt(23) + 16, 0, 4);    // sub/a.txt's link count 0
    image.be(XfsImage::block(40) + 96 + 8, 0, 1);  // and its name gone from sub/ (read as damaged from there)
    image.inode(24, 0x81A4, 2, 1500, 1);
    image.extent(XfsImage::inodeAt(24) + 176, 0, 41, 2);
    image.inode(25, 0, 2, 0);
    image.fixCrcs();
    EXPECT_EQ(Parsed(image).names(), (std::vector<std::string>{"file", "frag", "link", "sub*"}));
    Parsed deep(image, fs::Mode::Deep);
    EXPECT_EQ(deep.names(), (std::vector<std::string>{"ORPHAN_ENTRY*", "ORPHAN_ENTRY/inode_22", "ORPHAN_ENTRY/inode_23",
                                                      "ORPHAN_ENTRY/inode_24", "ORPHAN_ENTRY/inode_25", "file", "frag",
                                                      "link", "sub*"}));
    EXPECT_EQ(deep.data("ORPHAN_ENTRY/inode_24"), deep.data("file"));
    EXPECT_TRUE(deep.parser->isDeleted(deep.paths["ORPHAN_ENTRY/inode_24"]));
    EXPECT_FALSE(deep.parser->openData(deep.paths["ORPHAN_ENTRY/inode_25"], silentFeedback()).ok());
    EXPECT_EQ(deep.data("ORPHAN_ENTRY/inode_22"), std::string(200, 't'));

    // A name removed from sub/ and left whole in its unused space (its inode number's high
    // half lost to the free space's tag) names the cleared inode 24.
    XfsImage left;
    left.inode(24, 0, 2, 0), left.inode(25, 0, 2, 0);
    const size_t free = XfsImage::block(40) + 120;
    left.be(free + 4, 24, 4), left.bytes[free + 8] = 4, left.text(free + 9, "gone"), left.bytes[free + 13] = 1;
    left.be(free + 14, 120, 2);
    left.fixCrcs();
    Parsed named(left, fs::Mode::Deep);
    EXPECT_EQ(named.names(), (std::vector<std::string>{"ORPHAN_ENTRY*", "ORPHAN_ENTRY/inode_25", "file", "frag", "link",
                                                       "long", "sub*", "sub/a.txt", "sub/gone"}));
    EXPECT_TRUE(named.parser->isDeleted(named.paths["sub/gone"]));
    EXPECT_FALSE(named.parser->openData(named.paths["sub/gone"], silentFeedback()).ok());
    EXPECT_EQ(deep.data("ORPHAN_ENTRY/inode_23"), std::string(100, '\x30'));
    EXPECT_TRUE(deep.parser->isDeleted(deep.paths["ORPHAN_ENTRY/inode_23"]));
    EXPECT_FALSE(deep.parser->isDeleted(deep.paths["ORPHAN_ENTRY/inode_22"]));
}
