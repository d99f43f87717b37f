/*
 * Tests FolderSaver against an in-memory FakeVolume, saving into a temporary folder and checking
 * the tree written, the SaveReport counts and outcome, and the texts sent to RecordingFeedback.
 * Each test builds entries with folder and file, then calls saveFolder, saveEntries or saveFile.
 * The saver shares the volume's control object, so stop requests made through the volume reach the
 * save. Some tests change sibling or child links, or add an onOpen hook, to create loops and name
 * races.
 */
#include "output/FolderSaver.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/FakeVolume.h"
#include "support/RootScratch.h"
#include "support/TempFolder.h"

namespace fsys = std::filesystem;
using quenlow::output::FolderSaver;
using quenlow::output::SaveReport;
using quenlow::test::FakeVolume;
using quenlow::test::readAll;
using quenlow::test::RecordingFeedback;
using quenlow::test::TempFolder;

namespace {

// Lists every path below root relative to it, folders marked with a trailing "/", sorted so the
// order of the directory walk does not matter; an output folder with nothing written gives an
// empty list.
std::vector<std::string> listing(const fsys::path& root) {
    std::vector<std::string> out;
    for (auto& e : fsys::recursive_directory_iterator(root))
        out.push_back(fsys::relative(e.path(), root).string() + (e.is_directory() ? "/" : ""));
    std::sort(out.begin(), out.end());
    return out;
}

// Members are initialized in declaration order, so saver is built after the volume and feedback it
// binds to.
struct Fixture : ::testing::Test {
    FakeVolume volume;
    RecordingFeedback feedback;
    TempFolder out;
    FolderSaver saver{volume, feedback, volume.control};
};

}  // namespace

TEST_F(Fixture, EmptyOrBlankOutputFolderIsRefused) {
    auto top = volume.folder(0, "top");
    volume.file(top, "a.txt", "abc");
    // Whitespace-only fields count as empty too; messages are cleared each round so exactly one
    // message is expected per refusal.
    for (std::string field : {"", "   ", " \t\n"}) {
        feedback.messages.clear();
        SaveReport r = saver.saveFolder(top, field);
        EXPECT_EQ(r.outcome, SaveReport::Outcome::NoOutputFolder) << '"' << field << '"';
        EXPECT_EQ(feedback.messages, std::vector<std::string>{"select output folder"});
        EXPECT_TRUE(feedback.questions.empty());
        // saveFile refuses the same fields, here tried on the folder's first child.
        EXPECT_EQ(saver.saveFile(volume.entries[top].firstChild, field).outcome,
                  SaveReport::Outcome::NoOutputFolder);
    }
    // Refusal happens before anything on the volume is opened.
    EXPECT_TRUE(volume.opened.empty());
}

TEST_F(Fixture, SelectionThatIsNoFolderDoesNothing) {
    auto top = volume.folder(0, "top");
    auto file = volume.file(top, "a.txt", "abc");
    // No entry, a plain file, and a reference with no entry behind it all end as NotQualifying,
    // with no question, no message and no output.
    for (auto sel : {quenlow::fs::kNoEntry, file, quenlow::fs::EntryRef{999}}) {
        SaveReport r = saver.saveFolder(sel, out.str());
        EXPECT_EQ(r.outcome, SaveReport::Outcome::NotQualifying);
    }
    EXPECT_TRUE(feedback.questions.empty());
    EXPECT_TRUE(feedback.messages.empty());
    EXPECT_TRUE(listing(out.path()).empty());
}

TEST_F(Fixture, SavesTreeBelowFolderWithTextsAndProgress) {
    auto top = volume.folder(0, "top");
    volume.file(top, "one.txt", std::string(3000, 'x'));
    auto sub = volume.folder(top, "sub");
    volume.file(sub, "two.bin", "22");
    auto deep = volume.folder(sub, "deep");
    volume.file(deep, "three", "333");
    volume.folder(top, "empty");

    // The output path is given with a leading space and two trailing spaces; Saved means they were
    // trimmed rather than taken as part of the path.
    SaveReport r = saver.saveFolder(top, std::string(" ").append(out.str()).append("  "));
    ASSERT_EQ(r.outcome, SaveReport::Outcome::Saved);
    EXPECT_TRUE(r.ok());
    // Only files count: 3 files, while the 3 folders below top are not counted.
    EXPECT_EQ(r.counted, 3);
    EXPECT_EQ(r.written, 3);
    EXPECT_EQ(feedback.questions, std::vector<std::string>{
        "number of files found inside this folder = 3 .do u want to continue dumping these files..?"});
    // The selected folder itself is not made; its children land in the output folder.
    EXPECT_EQ(listing(out.path()), (std::vector<std::string>{
        "empty/", "one.txt", "sub/", "sub/deep/", "sub/deep/three", "sub/two.bin"}));
    EXPECT_EQ(readAll(out / "sub/deep/three"), "333");
    EXPECT_EQ(feedback.statuses.front(), "saving File  " + out.str() + "/one.txt");
    // 3000 bytes are shown as 2 kb, that is 3000 / 1024 rounded down.
    EXPECT_EQ(feedback.details.front(), "File size: 2 kb");
    // The progress range ends at the file count, and the last position reaches it.
    EXPECT_EQ(feedback.rangeHigh, 3);
    EXPECT_EQ(feedback.positions.back(), 3);
    EXPECT_EQ(feedback.messages.back(), "work done");

    struct stat st {};
    ASSERT_EQ(::stat((out / "one.txt").c_str(), &st), 0);
    // The saved file's modification time must be 1500000000, not the time of the save.
    EXPECT_EQ(st.st_mtime, 1500000000);
}

TEST_F(Fixture, FolderWithoutFilesStillMakesItsFolders) {
    auto top = volume.folder(0, "top");
    auto a = volume.folder(top, "a");
    volume.folder(a, "b");
    SaveReport r = saver.saveFolder(top, out.str());
    EXPECT_EQ(r.counted, 0);
    EXPECT_EQ(feedback.questions.front(),
              "number of files found inside this folder = 0 .do u want to continue dumping these files..?");
    // With no files the question still reports 0, and the folder tree is still made.
    EXPECT_EQ(listing(out.path()), (std::vector<std::string>{"a/", "a/b/"}));
    EXPECT_EQ(feedback.messages, std::vector<std::string>{"work done"});
}

TEST_F(Fixture, AnsweringNoSavesNothing) {
    auto top = volume.folder(0, "top");
    volume.file(top, "a", "1");
    feedback.answer = false;
    // A "no" answer returns Declined before any folder or file is made and shows no message.
    EXPECT_EQ(saver.saveFolder(top, out.str()).outcome, SaveReport::Outcome::Declined);
    EXPECT_TRUE(listing(out.path()).empty());
    EXPECT_TRUE(feedback.messages.empty());
}

TEST_F(Fixture, BadClusIsCountedButNotWritten) {
    auto top = volume.folder(0, "$Extend");
    volume.file(top, "$BadClus", "bad");
    // The skip compares names case-sensitively, so "$badclus" is written.
    volume.file(top, "$badclus", "other");  // only the exact name is passed over
    SaveReport r = saver.saveFolder(top, out.str());
    EXPECT_EQ(r.counted, 2);
    EXPECT_EQ(r.skipped, 1);
    EXPECT_EQ(r.written, 1);
    EXPECT_EQ(listing(out.path()), std::vector<std::string>{"$badclus"});
    // A skipped file is not a failure, so ok() still holds.
    EXPECT_TRUE(r.ok());
}

// A file whose size is beyond the volume's is written only when the excess is a sparse
// hole; one whose bytes (data and holes that could not be read) pass the volume is refused.
TEST_F(Fixture, NoFileLargerThanTheVolumeIsWrittenUnlessSparse) {
    auto top = volume.folder(0, "top");
    volume.file(top, "fits.txt", std::string(100, 'a'));
    auto large = volume.file(top, "large.bin", std::string(5000, 'b'));
    auto sparse = volume.file(top, "sparse.bin", std::string(100, 'c'));
    volume.entries[sparse].holeTo = 1 << 20;
    auto absurd = volume.file(top, "absurd.dat", std::string(100, 'd'));
    volume.entries[absurd].holeTo = uint64_t{1} << 40;
    volume.entries[absurd].holeDamaged = true;
    (void)large;
    // The fourth argument caps file sizes at 4096 bytes. fits.txt (100) passes and large.bin
    // (5000) is refused. sparse.bin, whose size reaches 1 MiB only through a hole, is written, and
    // absurd.dat, whose hole could not be read, is refused.
    FolderSaver limited{volume, feedback, volume.control, 4096};
    SaveReport r = limited.saveFolder(top, out.str());
    EXPECT_EQ(r.written, 2);
    EXPECT_EQ(listing(out.path()), (std::vector<std::string>{"fits.txt", "sparse.bin"}));
    ASSERT_EQ(r.failures.size(), 2u);
    for (const auto& f : r.failures) EXPECT_NE(f.error.find("beyond the volume's (4096 bytes)"), std::string::npos) << f.error;
    // The hole is kept in the saved file, so its size on disk matches the 1 MiB file size.
    EXPECT_EQ(fsys::file_size(out.path() / "sparse.bin"), uint64_t{1} << 20);
}

TEST_F(Fixture, SameNamesInOneFolderKeepEveryFile) {
    auto top = volume.folder(0, "top");
    volume.file(top, "report.doc", "old", /*deleted=*/true);  // comes first in the list
    volume.file(top, "report.doc", "live");
    volume.file(top, "report.doc", "older", /*deleted=*/true);
    volume.file(top, "report.doc", "second live");
    volume.file(top, "Report.doc", "case");
    volume.folder(top, "dir", /*deleted=*/true);
    volume.file(volume.folder(top, "dir"), "x", "x");

    SaveReport r = saver.saveFolder(top, out.str());
    EXPECT_EQ(r.written, 6);
    EXPECT_EQ(readAll(out / "report.doc"), "live");
    EXPECT_EQ(readAll(out / "report (2).doc"), "second live");
    EXPECT_EQ(readAll(out / "report (deleted 1).doc"), "old");
    EXPECT_EQ(readAll(out / "report (deleted 2).doc"), "older");
    // Names that differ only in case are distinct names here; each keeps its own.
    EXPECT_EQ(readAll(out / "Report.doc"), "case");
    EXPECT_EQ(readAll(out / "dir/x"), "x");
    EXPECT_TRUE(fsys::is_directory(out / "dir (deleted 1)"));
    // Four renames: "report (2).doc", the two deleted copies, and the deleted folder "dir (deleted
    // 1)".
    EXPECT_EQ(r.renamed.size(), 4u);  // the folder's new name is listed too
    EXPECT_EQ(r.renamed.front().volumePath, "report.doc");
    EXPECT_EQ(r.renamed.back().savedPath, out.str() + "/dir (deleted 1)");
}

TEST_F(Fixture, ExistingFilesAreNeverOverwrittenExistingFoldersReused) {
    auto top = volume.folder(0, "top");
    volume.file(top, "a.txt", "new");
    auto sub = volume.folder(top, "sub");
    volume.file(sub, "b", "b");
    { std::ofstream(out / "a.txt") << "mine"; }
    fsys::create_directory(out / "sub");
    { std::ofstream(out / "sub/keep") << "keep"; }

    // A file already in the output keeps its bytes, and the new one takes the next free number; an
    // existing folder is entered, and its other contents are left alone.
    SaveReport r = saver.saveFolder(top, out.str());
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(readAll(out / "a.txt"), "mine");
    EXPECT_EQ(readAll(out / "a (2).txt"), "new");
    EXPECT_EQ(readAll(out / "sub/b"), "b");
    EXPECT_EQ(readAll(out / "sub/keep"), "keep");
    ASSERT_EQ(r.renamed.size(), 1u);
    EXPECT_EQ(r.renamed[0].savedPath, out.str() + "/a (2).txt");

    // Saving again writes a second copy beside the first, never over it.
    SaveReport again = saver.saveFolder(top, out.str());
    // The second run finds "a (2).txt" and "sub/b" taken, so it goes on to "a (3).txt" and "sub/b
    // (2)".
    EXPECT_EQ(again.written, 2);
    EXPECT_EQ(readAll(out / "a (3).txt"), "new");
    EXPECT_EQ(readAll(out / "sub/b (2)"), "b");
}

TEST_F(Fixture, UntrustedNamesStayInsideTheOutputFolder) {
    TempFolder outside;
    auto top = volume.folder(0, "top");
    volume.file(top, "../escape", "1");
    volume.file(top, "/etc/passwd", "2");
    volume.file(top, "..", "3");
    volume.file(top, ".", "4");
    volume.file(top, "", "5");
    volume.file(top, std::string("nul\0byte", 8), "6");
    volume.file(top, "tab\there\x7f", "7");
    volume.file(top, std::string(300, 'n') + ".txt", "8");
    auto dots = volume.folder(top, "..");
    volume.file(dots, "in-dots", "9");
    // A symbolic link already in the output folder where a sub-folder goes.
    fsys::create_directory_symlink(outside.path(), out / "link");
    auto link = volume.folder(top, "link");
    volume.file(link, "through-link", "10");

    SaveReport r = saver.saveFolder(top, out.str());
    EXPECT_EQ(r.written, 10);
    EXPECT_TRUE(r.failures.empty());
    EXPECT_TRUE(fsys::is_empty(outside.path()));
    EXPECT_EQ(readAll(out / ".._escape"), "1");
    EXPECT_EQ(readAll(out / "_etc_passwd"), "2");
    EXPECT_EQ(readAll(out / "__"), "3");
    EXPECT_EQ(readAll(out / "_"), "4");
    EXPECT_EQ(readAll(out / "unnamed"), "5");
    EXPECT_EQ(readAll(out / "nul_byte"), "6");
    EXPECT_EQ(readAll(out / "tab_here_"), "7");
    EXPECT_EQ(readAll(out / (std::string(251, 'n') + ".txt")), "8");
    // The folder ".." also maps to "__", which the file already holds, so it takes "__ (2)".
    EXPECT_EQ(readAll(out / "__ (2)/in-dots"), "9");  // the file "__" holds the plain name
    // The existing symbolic link is not entered; the folder takes "link (2)", and the link stays
    // as it was.
    EXPECT_EQ(readAll(out / "link (2)/through-link"), "10");
    EXPECT_TRUE(fsys::is_symlink(out / "link"));
}

TEST_F(Fixture, EarlierStopDoesNotEmptyTheSaveButAStopDuringItEndsIt) {
    auto top = volume.folder(0, "top");
    for (int i = 0; i < 5; ++i) volume.file(top, std::string("f").append(std::to_string(i)), "x");
    // A stop already requested before the save starts does not end it: all five files are written,
    // and stopped stays false.
    volume.control.requestStop();  // left over from the parse
    SaveReport r = saver.saveFolder(top, out.str());
    EXPECT_EQ(r.written, 5);
    EXPECT_FALSE(r.stopped);

    TempFolder second;
    // The first run opened 5 files, so 7 stops after the second open of this run.
    volume.stopAfterSaves = 7;  // two saves into the second run
    r = saver.saveFolder(top, second.str());
    EXPECT_TRUE(r.stopped);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.written, 2);
    // "work done" is still shown after a stop.
    EXPECT_EQ(feedback.messages.back(), "work done");
}

TEST_F(Fixture, LoopingChildListsEndAndEachEntryIsSavedOnce) {
    auto top = volume.folder(0, "top");
    auto a = volume.folder(top, "a");
    auto f = volume.file(a, "f", "f");
    auto up = volume.folder(a, "up");
    auto g = volume.file(a, "g", "g");
    // The links make f, up and g a ring, give up the ancestor top as its child, and give top the
    // sibling a. The save must still end, write f and g once each, and make up as an empty folder.
    volume.entries[g].nextSibling = f;      // f -> up -> g -> f ...
    volume.entries[up].firstChild = top;    // a child list holding an ancestor
    volume.entries[top].nextSibling = a;
    SaveReport r = saver.saveFolder(top, out.str());
    EXPECT_EQ(r.counted, 2);
    EXPECT_EQ(r.written, 2);
    EXPECT_EQ(listing(out.path()), (std::vector<std::string>{"a/", "a/f", "a/g", "a/up/"}));
}

TEST_F(Fixture, FirstLevelAndSingleFile) {
    auto top = volume.folder(0, "docs");
    volume.file(top, "a", "a");
    auto loose = volume.file(0, "loose.txt", "loose");
    volume.folder(0, "ORPHAN_ENTRY");
    // The first level holds docs, loose.txt and the folder ORPHAN_ENTRY; only a and loose.txt are
    // files, so counted is 2.
    SaveReport r = saver.saveEntries(volume.firstLevel(), out.str());
    EXPECT_EQ(r.counted, 2);
    EXPECT_EQ(listing(out.path()), (std::vector<std::string>{"ORPHAN_ENTRY/", "docs/", "docs/a", "loose.txt"}));

    feedback.questions.clear();
    // saveFile asks no question; loose.txt is already in the output from the save above, so the
    // copy becomes "loose (2).txt".
    r = saver.saveFile(loose, out.str());
    EXPECT_TRUE(feedback.questions.empty());
    EXPECT_EQ(r.written, 1);
    EXPECT_EQ(readAll(out / "loose (2).txt"), "loose");
    EXPECT_EQ(saver.saveFile(top, out.str()).outcome, SaveReport::Outcome::NotQualifying);
}

TEST_F(Fixture, MissingOutputFolderIsMadeAndFailuresAreReported) {
    auto top = volume.folder(0, "top");
    volume.file(top, "a", "a");
    auto sub = volume.folder(top, "sub");
    volume.file(sub, "b", "b");
    { std::ofstream(out / "plain") << ""; }
    // Every missing level of the output path is made.
    SaveReport r = saver.saveFolder(top, (out / "new/deeper").string());
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(readAll(out / "new/deeper/sub/b"), "b");

    // A path below a plain file cannot be made, so the outcome is OutputFolderFailed with an error
    // text, and "work done" is not shown.
    r = saver.saveFolder(top, (out / "plain/x").string());
    EXPECT_EQ(r.outcome, SaveReport::Outcome::OutputFolderFailed);
    EXPECT_FALSE(r.error.empty());
    EXPECT_NE(feedback.messages.back(), "work done");
}

TEST_F(Fixture, ANameAnotherSaveTakesMeanwhileGivesTheNextFreeOne) {
    // Another save into the same folder finishes "a.txt" (and "a (2).txt") while this one
    // writes its own: this one takes the next free name, and theirs stay as they are.
    auto top = volume.folder(0, "top");
    auto a = volume.file(top, "a.txt", "mine");
    volume.file(top, "b.txt", "bee");
    // While a.txt is being opened, the hook writes "a.txt" and "a (2).txt" into the output. The
    // free name is therefore settled at write time: this save takes "a (3).txt" without failing or
    // overwriting either file.
    volume.onOpen = [&](quenlow::fs::EntryRef e) {
        if (e != a) return;
        std::ofstream(out / "a.txt") << "theirs";
        std::ofstream(out / "a (2).txt") << "theirs too";
    };
    SaveReport r = saver.saveFolder(top, out.str());
    EXPECT_TRUE(r.failures.empty()) << r.failures.front().error;
    EXPECT_EQ(r.written, 2);
    EXPECT_EQ(readAll(out / "a.txt"), "theirs");
    EXPECT_EQ(readAll(out / "a (3).txt"), "mine");
    ASSERT_EQ(r.renamed.size(), 1u);
    EXPECT_EQ(r.renamed[0].savedPath, out.str() + "/a (3).txt");
    EXPECT_EQ(listing(out.path()), (std::vector<std::string>{"a (2).txt", "a (3).txt", "a.txt", "b.txt"}));
}

TEST_F(Fixture, AFullOutputDiskEndsTheSaveAtTheFirstFileThatDoesNotFit) {
    // A 64 KiB tmpfs holds one 40000-byte file but not two (80000 > 65536), so the second file
    // fails for lack of space.
    quenlow::test::SmallDisk small(out.str(), "64k");
    if (!small.mounted()) GTEST_SKIP() << "needs root to mount a small tmpfs";
    auto top = volume.folder(0, "top");
    for (const char* name : {"1.bin", "2.bin", "3.bin", "4.bin", "5.bin"}) volume.file(top, name, std::string(40000, 'x'));
    SaveReport r = saver.saveFolder(top, out.str());
    EXPECT_TRUE(r.outputFull);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.written, 1);
    EXPECT_EQ(r.bytesWritten, 40000u);
    // The full disk ends the save: one failure is reported, and the three files after it are never
    // opened.
    ASSERT_EQ(r.failures.size(), 1u);  // one failure, not one per file left
    EXPECT_NE(r.failures[0].error.find("No space left on device"), std::string::npos) << r.failures[0].error;
    EXPECT_EQ(volume.opened.size(), 2u);  // nothing after the file that did not fit was tried
    EXPECT_EQ(listing(out.path()), std::vector<std::string>{"1.bin"});  // no partial file left
    ASSERT_FALSE(feedback.messages.empty());
    // 40000 bytes appear as 39.06 KB, from 40000 / 1024 = 39.0625.
    EXPECT_EQ(feedback.messages.front().rfind("the output disk is full: 1 of 5 file(s) saved (39.06 KB)", 0), 0u)
        << feedback.messages.front();
}
