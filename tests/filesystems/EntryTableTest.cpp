#include <gtest/gtest.h>

#include "filesystems/EntryTable.h"

using namespace quenlow;
using fs::EntryKind;
using fs::kNoRow;

namespace {

// Row 0 made up (no parent), a folder "a" with files "b" and "c", "d" under "a" too but
// listed before it (a parent that comes after its child), a label, a deleted file.
fs::EntryTable sample() {
    fs::EntryTable t;
    t.add({"DUMMY", kNoRow, EntryKind::Other});
    t.add({"d", 2, EntryKind::File});
    t.add({"a", 0, EntryKind::Folder});
    t.add({"b", 2, EntryKind::File, false, 7});
    t.add({"label", 0, EntryKind::Other});
    t.add({"c", 2, EntryKind::File, true});
    t.add({"self", 6, EntryKind::Folder});
    return t;
}

std::vector<std::string> names(const fs::EntryTable& t, fs::EntryRef folder) {
    std::vector<std::string> out;
    for (fs::EntryRef c = t.firstChild(folder); c != fs::kNoEntry; c = t.nextSibling(c)) out.push_back(t.row(c)->name);
    return out;
}

}  // namespace

TEST(EntryTable, ListsFollowEachFileSystemsOrderAndLeaveOutSelfParents) {
    struct Case {
        fs::SiblingOrder order;
        std::vector<std::string> underA, top;
    };
    for (const Case& c : {Case{{false, false}, {"d", "b", "c"}, {"a", "label"}},
                          Case{{true, false}, {"c", "b", "d"}, {"label", "a"}},
                          Case{{false, true}, {"b", "c"}, {"a", "label"}}}) {
        fs::EntryTable t = sample();
        t.link(c.order);
        EXPECT_EQ(names(t, t.refOf(2)), c.underA);
        EXPECT_EQ(names(t, t.refOf(0)), c.top);
        EXPECT_TRUE(names(t, t.refOf(6)).empty());  // its own parent
        t.link(c.order);  // linking again gives the same lists
        EXPECT_EQ(names(t, t.refOf(2)), c.underA);
    }
}

TEST(EntryTable, MovingUnderAFolderBelowTheRowIsRefused) {
    fs::EntryTable t = sample();
    t.add({"orphans", 0, EntryKind::Folder});         // 7
    t.add({"x", 7, EntryKind::Folder});               // 8
    t.add({"y", 8, EntryKind::Folder});               // 9
    EXPECT_FALSE(t.moveUnder(8, 9));
    EXPECT_FALSE(t.moveUnder(8, 8));
    EXPECT_FALSE(t.moveUnder(8, 42));
    EXPECT_TRUE(t.moveUnder(9, 2));
    EXPECT_TRUE(t.moveUnder(8, 9));
    t.link({});
    EXPECT_EQ(names(t, t.refOf(9)), std::vector<std::string>{"x"});
    EXPECT_EQ(t.firstChild(fs::kNoEntry), fs::kNoEntry);
    EXPECT_EQ(t.row(t.refOf(10)), nullptr);
}

TEST(EntryTable, FirstLevelShowsFilesAndFoldersThenTheMadeUpFolderOnce) {
    fs::EntryTable t = sample();
    t.link({});
    t.showChildrenOf(2, 6);
    ASSERT_EQ(t.firstLevel().size(), 4u);  // d, b, c, then "self"
    t.showChildrenOf(0, 2);                // "a" is among them already; the label is left out
    EXPECT_EQ(t.firstLevel(), std::vector<fs::EntryRef>{t.refOf(2)});
    t.showChildrenOf(kNoRow, 6);           // no root: the made-up folder alone
    EXPECT_EQ(t.firstLevel(), std::vector<fs::EntryRef>{t.refOf(6)});
}

// A loop of folders (x below y below x) and a list that would reach the start again: the
// loop's rows lose their parents, the list ends before the start; a keyed table answers by
// the file system's own numbers, and one folder may list newest first.
TEST(EntryTable, LoopsAreLeftOutRevisitsCutAndKeysAnswer) {
    fs::EntryTable t;
    t.add({"root", 3, EntryKind::Folder});  // 0, below its own grandchild
    t.add({"x", 2, EntryKind::Folder});     // 1
    t.add({"y", 1, EntryKind::Folder});     // 2
    t.add({"z", 0, EntryKind::Folder});     // 3
    t.add({"w", 2, EntryKind::File});       // 4, hangs below the loop
    t.add({"v", 0, EntryKind::File});       // 5
    t.leaveLoopsOut();
    EXPECT_EQ(t[1].parent, kNoRow);
    EXPECT_EQ(t[2].parent, kNoRow);
    EXPECT_EQ(t[4].parent, 2u);
    EXPECT_EQ(t[0].parent, kNoRow);  // root, z: a loop too
    t[0].parent = 3, t[3].parent = 0;
    t.link({.newestFirst = 0});
    EXPECT_EQ(names(t, t.refOf(0)), (std::vector<std::string>{"v", "z"}));
    t.cutRevisits({0});
    EXPECT_TRUE(names(t, t.refOf(3)).empty());
    t.keyRows({10, 20, 30, 40, 50, 60});
    EXPECT_EQ(t.row(40)->name, "z");
    EXPECT_EQ(t.row(41), nullptr);
    EXPECT_EQ(t.firstChild(10), 60u);
    t.showRows({5, 9, 1});
    EXPECT_EQ(t.firstLevel(), (std::vector<fs::EntryRef>{60, 20}));
}
