// The browse page's rules without widgets: the tree model the wizard's tree mirrors, what
// each piece of work leaves usable, the list's checks followed to the tree, and the texts a
// save leaves the user.

#include <gtest/gtest.h>

#include "recovery/BrowseRules.h"
#include "recovery/TreeModel.h"

using namespace quenlow;
using fs::kNoItem;
using fs::TreeItem;
using recovery::BrowseState;
using recovery::TreeModel;

namespace {

std::vector<std::string> childTexts(const TreeModel& t, TreeItem parent) {
    std::vector<std::string> out;
    for (TreeItem c = parent == kNoItem ? t.root() : t.firstChild(parent); c != kNoItem; c = t.nextSibling(c))
        out.push_back(t.text(c));
    return out;
}

}  // namespace

// Deletes b, then c, then a from the same tree, so each case starts from what the previous one
// left. It then checks that a deleted folder's child goes with it, that an insert under a deleted
// item lands at top level, and that numbers given after clear() are larger than any given before
// it.
TEST(TreeModel, SiblingListsSurviveDeletesAndNumbersAreNeverReused) {
    TreeModel t;
    TreeItem root = t.insertItem(kNoItem, "ROOT", true, 0);
    TreeItem a = t.insertItem(root, "a", true, 11);
    TreeItem b = t.insertItem(root, "b", false, 12);
    TreeItem c = t.insertItem(root, "c", false, 13);
    TreeItem deep = t.insertItem(a, "deep", false, 14);
    // One deletion step: the item removed and the texts of root's children expected afterwards.
    struct Case {
        TreeItem gone;
        std::vector<std::string> left;
    };
    // Middle, last and first of a list: the others keep their order and their links.
    for (const Case& k : {Case{b, {"a", "c"}}, Case{c, {"a"}}, Case{a, {}}}) {
        // Deletions add up in the shared tree: after b goes root holds a and c, after c only a,
        // and after a nothing.
        t.deleteItem(k.gone);
        EXPECT_EQ(childTexts(t, root), k.left);
        EXPECT_FALSE(t.exists(k.gone));
        // A deleted number is still safe to query: it reads as empty text and data 0.
        EXPECT_EQ(t.text(k.gone), "");
        EXPECT_EQ(t.data(k.gone), 0u);
    }
    EXPECT_FALSE(t.exists(deep));  // went with its folder
    TreeItem d = t.insertItem(root, "d", false, 15);
    TreeItem orphan = t.insertItem(deep, "orphan", false, 16);  // under a deleted item: top level
    EXPECT_EQ(childTexts(t, root), std::vector<std::string>{"d"});
    // The orphan becomes a sibling of root at top level, so it follows root in the sibling chain.
    EXPECT_EQ(t.nextSibling(root), orphan);
    // subtree(kNoItem) gives every live item in the order root, its child d, then the next
    // top-level item.
    EXPECT_EQ(t.subtree(kNoItem), (std::vector<TreeItem>{root, d, orphan}));

    t.clear();
    EXPECT_EQ(t.root(), kNoItem);
    TreeItem fresh = t.insertItem(kNoItem, "ROOT", true, 0);
    EXPECT_GT(fresh, orphan);  // an old number names nothing after a clear
    EXPECT_FALSE(t.exists(root));
    // Stale numbers answer as "nothing": no child is found under the old root.
    EXPECT_EQ(t.firstChild(root), kNoItem);
}

// Each case runs a sequence of start, finish or failedToStart on a fresh BrowseState and reads the
// back button, whether the tree can be browsed, and the text a save is refused with. Any work in
// progress blocks all three until finish(). A start that fails keeps the tree closed and refuses
// saves either way; only the no-parser failure (false) leaves Back enabled.
TEST(BrowseRules, WorkHoldsTheTreeSearchSaveAndBack) {
    // what names the case in failure output; refusal is the expected saveRefusal() text, empty
    // when a save may go ahead.
    struct Case {
        const char* what;
        std::function<void(BrowseState&)> steps;
        bool back, browsable;
        std::string refusal;
    };
    using W = BrowseState::Work;
    // The same wait text is expected for every busy state and for both failed starts.
    const std::string wait = recovery::kWaitText;
    const std::vector<Case> cases = {
        {"parsing", [](BrowseState& s) { s.start(W::Parse); }, false, false, wait},
        {"parsed", [](BrowseState& s) { s.start(W::Parse); s.finish(); }, true, true, ""},
        {"searching", [](BrowseState& s) { s.start(W::Parse); s.finish(); s.start(W::Search); }, false, false, wait},
        {"saving", [](BrowseState& s) { s.start(W::Parse); s.finish(); s.start(W::Save); }, false, false, wait},
        {"checking", [](BrowseState& s) { s.start(W::Parse); s.finish(); s.start(W::Check); }, false, false, wait},
        {"searched", [](BrowseState& s) { s.start(W::Parse); s.finish(); s.start(W::Search); s.finish(); }, true, true, ""},
        {"no parser", [](BrowseState& s) { s.failedToStart(false); }, true, false, wait},
        {"no disk", [](BrowseState& s) { s.failedToStart(true); }, false, false, wait},
    };
    for (const Case& c : cases) {
        // A new state for each case, so nothing one case started carries into the next.
        BrowseState s;
        c.steps(s);
        EXPECT_EQ(s.backEnabled(), c.back) << c.what;
        EXPECT_EQ(s.browsable(), c.browsable) << c.what;
        EXPECT_EQ(s.saveRefusal(), c.refusal) << c.what;
    }
}

// When the list shows a folder's files (first argument false), checking row item 7 gives a mirror
// for item 7. Its checked value is the opposite of the third argument. With search results shown,
// or with no tree item, there is no mirror.
TEST(BrowseRules, ListChecksFollowToTheTreeOnlyForFolderRows) {
    auto m = recovery::mirrorListCheck(false, 7, false);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->item, 7);
    EXPECT_TRUE(m->checked);
    EXPECT_FALSE(recovery::mirrorListCheck(false, 7, true)->checked);
    EXPECT_FALSE(recovery::mirrorListCheck(true, 7, false));  // search results
    EXPECT_FALSE(recovery::mirrorListCheck(false, kNoItem, false));
}

// Ranges in damaged are {offset, length}: {0, 512} prints as bytes 0-511 and {4096, 1024} as
// 4096-5119. The third field true marks a folder failure. Such a failure is counted as "folder(s)
// not made", not among the failed files, so "1 failed" counts only y.txt. The folder text " /out "
// is printed trimmed.
TEST(BrowseRules, SaveSummaryNamesEveryRenamedDamagedAndFailedFile) {
    output::SaveReport r;
    r.outcome = output::SaveReport::Outcome::Saved;
    r.counted = 5;
    r.handled = 5;
    r.written = 3;
    r.skipped = 1;
    r.renamed = {{"docs/a.txt", "/out/docs/a (deleted 1).txt"}};
    r.damaged = {{"/out/big.bin", {{0, 512}, {4096, 1024}}}};
    r.failures = {{"/out/x/y.txt", "its folder could not be created"}, {"/out/x", "Permission denied", true}};
    EXPECT_EQ(recovery::saveSummaryLine(r), "3 of 5 file(s) saved, 1 under another name, 1 damaged, 1 failed, 1 passed over");
    EXPECT_EQ(recovery::saveSummaryText(r, " /out "),
              "Saved into: /out\nFiles found: 5\nFiles saved: 3\nPassed over ($BadClus, never written): 1\n"
              "Saved under another name: 1\n  docs/a.txt -> /out/docs/a (deleted 1).txt\n"
              "Damaged (parts unreadable, saved as zeros): 1\n  /out/big.bin: bytes 0-511, 4096-5119 could not be read "
              "and were saved as zeros\nNot saved: 1 file(s), 1 folder(s) not made\n"
              "  /out/x/y.txt: its folder could not be created\n  folder /out/x: Permission denied\n");
    // A stopped save reports how far it got, from handled (2) against counted (5).
    r.stopped = true;
    r.handled = 2;
    EXPECT_NE(recovery::saveSummaryText(r, "/out").find("Stopped after 2 of 5 file(s)\n"), std::string::npos);
}

// Metadata the parse could not read is told after the parse and in the save summary, with
// how many entries may be missing; a volume that does not read as one file system sends the
// user to "Propose Array". A sound parse says nothing.
TEST(BrowseRules, UnreadableMetadataIsToldAfterTheParseAndInTheSaveSummary) {
    fs::VolumeHealth health;
    // A VolumeHealth with nothing recorded gives no text at all.
    EXPECT_EQ(recovery::parseHealthText(health), "");
    // 1 MiB in, 8192 bytes long: at 512-byte sectors that is 1048576/512 = 2048 up to 2048 + 16 -
    // 1 = 2063, and eight records with up to 8 missing entries.
    health.unreadable.add(fs::MetadataKind::MftRecords, 1024 * 1024, 8192, 8, 8);
    health.unreadable.add(fs::MetadataKind::MftRecords, 1024 * 1024, 1024, 1, 1);  // read again: not counted twice
    // With 0 as the last value, the FAT line gets no "entries may be missing" clause, and the
    // total stays at 8.
    health.unreadable.add(fs::MetadataKind::FatSectors, 4096, 512, 1, 0);
    EXPECT_EQ(recovery::parseHealthText(health),
              "8 MFT records could not be read: sectors 2048-2063 (up to 8 entries may be missing).\n"
              "1 FAT sector could not be read: sector 8.\n"
              "The folders and files these held are not shown, and saving cannot bring them back.\n");
    output::SaveReport r;
    r.outcome = output::SaveReport::Outcome::Saved;
    r.counted = r.handled = r.written = 2;
    // Passing the health to the summary line appends the missing-entries count.
    EXPECT_EQ(recovery::saveSummaryLine(r, health), "2 of 2 file(s) saved, up to 8 entries may be missing");
    EXPECT_NE(recovery::saveSummaryText(r, "/out", health)
                  .find("Entries that may be missing (metadata that could not be read): up to 8 entries\n"),
              std::string::npos);
    // Only the first two fields are asserted: the text reports 120 of 200 names as failing to
    // decode and points the user to "Propose Array".
    health.consistency = {200, 120, 0, 200, 0, 0};
    EXPECT_NE(recovery::parseHealthText(health).find("names that do not decode: 120 of 200): the array's options"),
              std::string::npos);
    EXPECT_NE(recovery::parseHealthText(health).find("press \"Propose Array\""), std::string::npos);
}

// Each DamagedFile is {path, entry ref, ranges, reason}. Marks are kept by entry ref: file 11 has
// 512 + 1536 = 2048 unreadable bytes, shown as "2.00 KB". File 12 has a reason, so its mark says
// it cannot be read. An unmarked ref gives an empty text.
TEST(BrowseRules, DamageCheckMarksAndSummaryNameEveryDamagedFile) {
    const std::vector<output::DamagedFile> found = {{"docs/big.bin", 11, {{0, 512}, {4096, 1536}}, ""},
                                                    {"docs/gone", 12, {{0, 3}}, "the record cannot be read"}};
    recovery::DamageMarks marks;
    for (const auto& f : found) marks.mark(f);
    EXPECT_EQ(marks.text(11), "2.00 KB unreadable");
    EXPECT_EQ(marks.text(12), "cannot be read");
    EXPECT_EQ(marks.text(13), "");
    // The last field true makes the summary open with the stopped warning. The range {4096, 1536}
    // prints as 4096-5631.
    const std::string text = recovery::damageSummaryText({6, 4, 2, 1, true}, found);
    for (const char* line : {"Stopped: the files not checked may be damaged too\n", "a save writes them as zeros): 2\n",
                             "  docs/big.bin: bytes 0-511, 4096-5631\n", "  docs/gone: cannot be read: the record cannot"})
        EXPECT_NE(text.find(line), std::string::npos) << text;
}

TEST(BrowseRules, SingleFileTextSaysWhatTheSaveDid) {
    using O = output::SaveReport::Outcome;
    // Builds a report with only the outcome and the written count set, everything else left
    // default.
    auto report = [](O outcome, int64_t written) {
        output::SaveReport r;
        r.outcome = outcome;
        r.written = written;
        return r;
    };
    // The trailing space of "/out " is dropped before the name is joined. The surrounding spaces
    // are part of the expected text and must stay exactly as written.
    EXPECT_EQ(recovery::singleFileText(report(O::Saved, 1), "/out ", "a.txt"), "file is dumped in path  :  /out/a.txt   ");
    output::SaveReport renamed = report(O::Saved, 1);
    renamed.renamed = {{"a.txt", "/out/a (2).txt"}};
    renamed.damaged = {{"/out/a (2).txt", {{512, 512}}}};
    // A rename replaces the path shown. Damage on that renamed path adds a second line listing its
    // ranges.
    EXPECT_EQ(recovery::singleFileText(renamed, "/out", "a.txt"),
              "file is dumped in path  :  /out/a (2).txt   \nparts of it could not be read and were saved as zeros: bytes "
              "512-1023");
    output::SaveReport failed = report(O::Saved, 0);
    failed.failures = {{"/out/a.txt", "No space left on device"}};
    // With nothing written, the recorded failure's path and reason are shown instead of a path.
    EXPECT_EQ(recovery::singleFileText(failed, "/out", "a.txt"), "file could not be saved: /out/a.txt: No space left on device");
    // Both outcomes where the output folder is missing or cannot be made give no text here.
    EXPECT_EQ(recovery::singleFileText(report(O::NoOutputFolder, 0), "", "a.txt"), "");
    EXPECT_EQ(recovery::singleFileText(report(O::OutputFolderFailed, 0), "/none", "a.txt"), "");
}
