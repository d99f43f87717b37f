// The member list, the scan settings and the check-box rules the wizard pages show.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "disk/FileReadSeekRaid.h"
#include "disk/RecoveryContext.h"
#include "recovery/CheckTree.h"
#include "recovery/MemberList.h"
#include "recovery/ScanSettings.h"
#include "support/ArrayBuilder.h"
#include "support/TempFolder.h"

using namespace quenlow::recovery;
using quenlow::disk::RecoveryContext;

namespace {

// Each test gets its own folder for images and mapfiles. The RecoveryContext is where MemberList
// writes the array disk.
struct Members : ::testing::Test {
    quenlow::test::TempFolder folder;
    RecoveryContext context;
    // Writes a 64 KiB file of zero bytes and returns its path.
    std::string image(const std::string& name) {
        std::string path = (folder / name).string();
        std::ofstream(path) << std::string(64 * 1024, '\0');
        return path;
    }
    // Rows as "name@offset", in display order.
    std::vector<std::string> names(const MemberList& list) {
        std::vector<std::string> out;
        for (const auto& r : list.rows()) out.push_back(r.name + "@" + r.offset);
        return out;
    }
};

}  // namespace

// Rows show newest on top, while the disk's member names keep the order added: a, the missing
// placeholder, then b. Row indexes are display positions, so row 0 is b and row 2 is a. Only the
// top row can be removed, and -1 is ignored.
TEST_F(Members, RowsNewestOnTopRemoveTopmostOnlyAndNextWritesTheDisk) {
    MemberList list(MemberList::Kind::Drives, context);
    std::string error;
    const std::string a = image("a.img"), b = image("b.img");
    ASSERT_TRUE(list.add(a, error)) << error;
    list.addMissing();
    ASSERT_TRUE(list.add(b, error));
    EXPECT_EQ(names(list), (std::vector<std::string>{b + "@0", "MISSING DISK@0", a + "@0"}));
    EXPECT_EQ(context.raidDisk->memberNames, (std::vector<std::string>{a, "MISSING DISK", b}));

    EXPECT_EQ(list.remove(1), kTopmostOnlyText);
    EXPECT_EQ(list.remove(-1), "");
    EXPECT_EQ(list.rows().size(), 3u);

    // A blank offset is refused. Any other text is kept trimmed and is only checked by next().
    EXPECT_FALSE(list.changeOffset(2, "   "));
    EXPECT_TRUE(list.changeOffset(2, "  abc "));  // kept as typed, refused on Next
    EXPECT_TRUE(list.changeOffset(0, " 2048 "));
    EXPECT_EQ(list.rows()[0].offset, "2048");
    // The same image reached through "./" is still recognised as already added.
    EXPECT_NE(list.addedAgainQuestion((folder / "." / "a.img").string()).find("Add it again?"), std::string::npos);
    EXPECT_EQ(list.addedAgainQuestion(image("c.img")), "");

    // next() refuses until a RAID level is chosen. Level 5 brings layout 3 by default.
    EXPECT_EQ(list.next(), kNoLevelOrMembersText);
    list.chooseLevel(5);
    EXPECT_EQ(list.layout(), 3);
    list.chooseLayout(1);
    list.stripeText = "64";
    // The error numbers members in the order added: a is member 0 though it shows as row 2.
    EXPECT_NE(list.next().find("member 0 (" + a + "), \"abc\", is not a number"), std::string::npos);
    EXPECT_TRUE(list.changeOffset(2, "0"));
    EXPECT_EQ(list.next(), "");
    const auto& raid = *context.raidDisk;
    EXPECT_EQ(raid.level, 5);
    EXPECT_EQ(raid.parityLayout, 1);
    EXPECT_EQ(raid.stripeSectors, 64);
    // Offsets follow member order: a 0, the missing member 0, b 2048 from row 0.
    EXPECT_EQ(raid.partitionOffsets, (std::vector<int64_t>{0, 0, 2048}));

    // RAID-0 disables layouts, and a layout chosen then is ignored. Level 6 brings layout 3 again.
    list.chooseLevel(0);
    EXPECT_FALSE(list.layoutsEnabled());
    list.chooseLayout(2);
    EXPECT_EQ(list.layout(), 0);
    list.chooseLevel(6);
    EXPECT_EQ(list.layout(), 3);
    list.chooseLevel(10);
    // RAID-10 takes its layout from the text: "f2" is written as 0x201.
    list.raid10LayoutText = "f2";
    EXPECT_FALSE(list.layoutsEnabled());
    EXPECT_EQ(list.next(), "");
    EXPECT_EQ(raid.level, 10);
    EXPECT_EQ(raid.raid10Layout, 0x201);
    list.chooseLevel(-1);
    EXPECT_EQ(list.next(), "");
    EXPECT_EQ(raid.level, -1);

    // Removing the top row drops b, the last added, from the disk's members too.
    EXPECT_EQ(list.remove(0), "");
    EXPECT_EQ(context.raidDisk->memberNames, (std::vector<std::string>{a, "MISSING DISK"}));
    // Without a disk in the context, next() reports it lost instead of writing.
    context.raidDisk.reset();
    EXPECT_EQ(list.next(), kObjectLostText);
}

// A member's ddrescue mapfile is checked against it when given and reaches the disk on Next.
TEST_F(Members, MapfilesAreCheckedWhenGivenAndGoWithTheirMember) {
    MemberList list(MemberList::Kind::Drives, context);
    std::string error;
    const std::string a = image("a.img"), b = image("b.img");
    ASSERT_TRUE(list.add(a, error));
    list.addMissing();
    ASSERT_TRUE(list.add(b, error));
    auto mapfile = [&](const std::string& name, const std::string& text) {
        std::ofstream((folder / name).string()) << text;
        return (folder / name).string();
    };
    // Covers the 64 KiB image exactly: the first 32768 bytes copied (+), the rest unreadable (-).
    const std::string good = mapfile("good.map", "0 +\n0 32768 +\n32768 32768 -\n");
    // Row 1 is the missing placeholder, which reads nothing, so no mapfile may go with it.
    EXPECT_EQ(list.setMapfile(1, good), "This member is MISSING: a mapfile goes with a member that is read.");
    EXPECT_NE(list.setMapfile(0, mapfile("long.map", "0 +\n0 65536 +\n65536 512 +\n")).find("line 3: the block was copied"),
              std::string::npos);
    EXPECT_EQ(list.setMapfile(0, good), "");
    list.chooseLevel(5);
    ASSERT_EQ(list.next(), "");
    // Row 0 is b, the third member, so the mapfile lands in the third slot.
    EXPECT_EQ(context.raidDisk->mapfiles, (std::vector<std::string>{"", "", good}));
    EXPECT_TRUE(context.raidDisk->open());
    // An empty path removes the mapfile, and next() clears it from the disk.
    EXPECT_EQ(list.setMapfile(0, ""), "");
    ASSERT_EQ(list.next(), "");
    EXPECT_EQ(context.raidDisk->mapfiles, (std::vector<std::string>{"", "", ""}));
}

TEST_F(Members, UnreadableSourcesAreRefusedWithWhatToDo) {
    MemberList list(MemberList::Kind::VhdFiles, context);
    std::string error;
    // A missing file is refused with its name in the error, and no row is added.
    EXPECT_FALSE(list.add((folder / "absent.img").string(), error));
    EXPECT_NE(error.find("absent.img"), std::string::npos);
    if (geteuid() != 0) {  // root reads whatever the mode says
        std::string locked = image("locked.img");
        ::chmod(locked.c_str(), 0);
        // A file without read permission gets an error naming usermod as what to do.
        EXPECT_FALSE(list.add(locked, error));
        EXPECT_NE(error.find("usermod"), std::string::npos);
    }
    EXPECT_TRUE(list.rows().empty());
    EXPECT_EQ(context.raidDisk->vhdMembers, 1);
}

TEST_F(Members, ProposalFillsOrderOffsetsAndSettings) {
    MemberList list(MemberList::Kind::Drives, context);
    // A proposal is {level, layout, stripe, member names, offsets}. With layout 3 and stripe 100
    // it is refused.
    EXPECT_FALSE(list.applyProposal({5, 3, 100, {"x", "y", "z"}, {0, 0, 0}}));
    ASSERT_TRUE(list.applyProposal({5, 2, 256, {"x", "y", "z"}, {1, 2, 3}}));
    // Members listed first in the proposal show lowest, as if added in that order, each with its
    // offset.
    EXPECT_EQ(names(list), (std::vector<std::string>{"z@3", "y@2", "x@1"}));
    EXPECT_EQ(list.layout(), 2);
    EXPECT_EQ(list.stripeText, "256");
}

TEST_F(Members, DetectionProposesOnlyWhatThePageCanShow) {
    std::ifstream in(QUENLOW_FIXTURE_DIR "/ntfs/ntfs.img", std::ios::binary);
    const std::vector<unsigned char> ntfs{std::istreambuf_iterator<char>(in), {}};
    ASSERT_FALSE(ntfs.empty());
    struct Case {
        int layout;
        int64_t stripe;
        bool usable;
        const char* says;
    };
    // The same NTFS image is striped over three RAID-5 members three times. Only layout 2 with
    // stripe 64 is reported usable. For layout 4 and stripe 16 the text names the setting instead,
    // as "--layout 4" and "-s 16".
    for (const Case& c : {Case{2, 64, true, "Rotating Parity N with Data Restart."},
                          Case{4, 128, false, "--layout 4"}, Case{3, 16, false, "-s 16"}}) {
        const auto array = quenlow::test::ArrayBuilder::raid5(3, c.layout, c.stripe).build(ntfs);
        // Members are given out of order, with one missing, so the proposal must find the order.
        const std::vector<std::string> given{array.memberPaths[1], "MISSING", array.memberPaths[0]};
        const auto out = MemberList::propose(given, MemberList::Kind::Drives);
        EXPECT_EQ(out.usable, c.usable) << out.text;
        EXPECT_NE(out.text.find(c.says), std::string::npos) << out.text;
        if (c.usable) {
            // The proposal puts members back in array order, with the missing one as the
            // placeholder name.
            EXPECT_EQ(out.proposal.memberNames,
                      (std::vector<std::string>{array.memberPaths[0], array.memberPaths[1], "MISSING DISK"}));
            MemberList list(MemberList::Kind::Drives, context);
            EXPECT_TRUE(list.applyProposal(out.proposal));
        }
    }
    // A DDF RAID-1E: RAID-10 near-2, each member's metadata named.
    const std::string ddf = QUENLOW_FIXTURE_DIR "/raidmeta/ddf-raid10/member";
    // Four DDF members given out of order are proposed as RAID-10 near-2. Each member is named
    // with its offset and metadata kind.
    const auto ten = MemberList::propose({ddf + "3.img", ddf + "1.img", ddf + "0.img", ddf + "2.img"}, MemberList::Kind::Drives);
    ASSERT_TRUE(ten.usable) << ten.text;
    EXPECT_NE(ten.text.find("RAID-10, layout n2"), std::string::npos) << ten.text;
    EXPECT_NE(ten.text.find("member0.img  (offset 0, DDF)"), std::string::npos) << ten.text;
    MemberList tenList(MemberList::Kind::Drives, context);
    ASSERT_TRUE(tenList.applyProposal(ten.proposal));
    EXPECT_EQ(tenList.level(), 10);
    EXPECT_EQ(tenList.raid10LayoutText, "n2");
    // Zero-filled images give nothing to detect, so no array is proposed.
    const auto none = MemberList::propose({image("z0.img"), image("z1.img"), image("z2.img")}, MemberList::Kind::Drives);
    EXPECT_FALSE(none.usable);
    EXPECT_EQ(none.text.rfind("No array can be proposed: cannot tell", 0), 0u) << none.text;
}

TEST(ScanModeChoice, RangeHandedOverWhenCheckedAndEndNotNegative) {
    struct Case {
        bool advanced, custom;
        const char *start, *end;
        int64_t wantStart, wantEnd;
    };
    // Mode is 1 for Standard and 2 for Advanced. The range is handed over whenever the custom box
    // is checked, even in Standard. A negative start becomes 0, and a negative end zeroes both. An
    // end before the start is passed on as given. Text that is not a number gives 0, 0.
    for (const Case& c : std::initializer_list<Case>{{false, true, "10", "20", 10, 20},  // left checked from Advance
                                                    {true, true, "100", "50", 100, 50},
                                                    {true, true, "-5", "-1", 0, 0},
                                                    {true, true, "-5", "9", 0, 9},
                                                    {true, true, "ten", "x", 0, 0},
                                                    {true, false, "10", "20", 0, 0}}) {
        ScanModeChoice s;
        if (c.advanced) s.chooseAdvanced();
        s.customRange = c.custom;
        s.startText = c.start;
        s.endText = c.end;
        ScanSettings out = s.next();
        EXPECT_EQ(out.mode, c.advanced ? 2 : 1);
        EXPECT_EQ(out.customStart, c.wantStart) << c.start << " " << c.end;
        EXPECT_EQ(out.customEnd, c.wantEnd) << c.start << " " << c.end;
        EXPECT_EQ(out.driveLabel, "raid Hard disk..");
        // Letters are refused only where they would be read: with "Custom Setting:" checked.
        EXPECT_EQ(s.refusal().empty(), !c.custom || c.start[0] != 't') << c.start;
    }
}

namespace {

// A folder with three files below a root.
struct Tree : ::testing::Test {
    // Built in declaration order: root, its one folder, then three files under the folder.
    CheckTree t;
    CheckTree::Item root = t.insert(CheckTree::kNone);
    CheckTree::Item folder = t.insert(root);
    CheckTree::Item f1 = t.insert(folder), f2 = t.insert(folder), f3 = t.insert(folder);
    using Box = CheckTree::Box;
    // Every count equals what a walk of the subtree gives.
    void expectExactCounts(CheckTree::Item item) {
        int all = 0, on = 0;
        std::vector<CheckTree::Item> pending(t.children(item));
        while (!pending.empty()) {
            auto i = pending.back();
            pending.pop_back();
            ++all;
            on += t.flag(i) ? 1 : 0;
            pending.insert(pending.end(), t.children(i).begin(), t.children(i).end());
        }
        EXPECT_EQ(t.descendants(item), all);
        EXPECT_EQ(t.checkedDescendants(item), on);
    }
};

}  // namespace

TEST_F(Tree, CheckingAndUncheckingFollowsTheSubtree) {
    std::vector<std::pair<CheckTree::Item, bool>> seen;
    t.onCheck = [&](CheckTree::Item i, bool v) { seen.emplace_back(i, v); };
    // Checking the folder checks every file below it. The root, whose only child it is, becomes
    // checked too.
    t.setCheck(folder, true);
    for (auto i : {folder, f1, f2, f3}) EXPECT_EQ(t.box(i), Box::Checked);
    EXPECT_EQ(t.box(root), Box::Checked);
    t.setCheck(f2, false);
    // One unchecked file makes the folder and the root Mixed, and getCheck reads 0 for Mixed.
    EXPECT_EQ(t.box(folder), Box::Mixed);
    EXPECT_EQ(t.getCheck(folder), 0);
    EXPECT_EQ(t.box(root), Box::Mixed);
    EXPECT_EQ(t.stateImage(folder, true), 11);
    t.setEnabled(f1, false);
    EXPECT_EQ(t.stateImage(f1, false), 6);
    t.setCheck(f1, false);  // disabled: ignored
    EXPECT_EQ(t.getCheck(f1), 1);
    // Two callbacks for three setCheck calls: one for each accepted call, not one for each item
    // changed, and none for the call ignored on a disabled item.
    EXPECT_EQ(seen.size(), 2u);
    expectExactCounts(root);
}

TEST_F(Tree, InsertAndDeleteKeepEveryAncestorExact) {
    t.setCheck(f1, true);
    t.setCheck(f3, true);
    // Inserts and removes keep every ancestor's counts correct without a full recount.
    t.remove(f2);  // the only unchecked child: the folder and the root become checked
    EXPECT_EQ(t.box(folder), Box::Checked);
    EXPECT_EQ(t.getCheck(root), 1);
    // A new item starts unchecked, so a checked folder turns Mixed right up to the root.
    auto added = t.insert(folder);  // under a checked folder: mixed up to the root
    EXPECT_EQ(t.box(folder), Box::Mixed);
    EXPECT_EQ(t.box(root), Box::Mixed);
    expectExactCounts(root);
    t.setCheck(added, true);  // everything checked again: the root knows it
    EXPECT_EQ(t.getCheck(root), 1);
    expectExactCounts(root);
    // Removing a folder takes its files with it.
    t.remove(folder);
    EXPECT_EQ(t.descendants(root), 0);
    EXPECT_FALSE(t.exists(f1));
    // A separator is counted apart and never takes a check.
    auto sep = t.insert(root, true);
    t.setCheck(sep, true);  // separators take no check
    EXPECT_FALSE(t.flag(sep));
    EXPECT_EQ(t.separatorDescendants(root), 1);
}

TEST(CheckList, HeaderChecksAllAndFollowsTheRows) {
    CheckList empty;
    // With no rows, a click on column 0 checks the header, since no row is left unchecked.
    empty.clickHeader(0);
    EXPECT_TRUE(empty.headerChecked());
    CheckList l;
    l.setRowCount(3);
    EXPECT_FALSE(l.headerChecked());
    // Only a click on column 0 acts on the header. Column 0 then checks every row.
    l.clickHeader(1);
    EXPECT_FALSE(l.headerChecked());
    l.clickHeader(0);
    EXPECT_TRUE(l.checked(0) && l.checked(1) && l.checked(2));
    // The header follows the rows: any unchecked row clears it, and checking the last unchecked
    // row sets it again.
    l.setChecked(1, false);
    EXPECT_FALSE(l.headerChecked());
    l.setChecked(1, true);  // the last unchecked row
    EXPECT_TRUE(l.headerChecked());
}
