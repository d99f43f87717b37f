/*
 * Drives the browse page against an in-memory file system of the tests' own. A test parser,
 * registered under the type names "fakefs" and "fake", is picked by VolumeSession::open from a
 * volume record, and its parse writes the tree's first level into a MemoryTree. The Browse fixture
 * opens that session, builds a small folder layout through the fake volume, and parses it before
 * each test. FolderView then works over the same volume and tree to expand folders, list rows and
 * save files. The last two tests check how a session refuses file systems and modes, and how
 * parsers are found by text or by kind.
 */
#include <gtest/gtest.h>

#include "filesystems/MemoryTree.h"
#include "recovery/FolderView.h"
#include "filesystems/ParserRegistry.h"
#include "recovery/AdvancedInput.h"
#include "recovery/ParseCompletion.h"
#include "recovery/RecoveryModeChoice.h"
#include "recovery/VolumeSession.h"
#include "support/FakeVolume.h"
#include "support/MemoryDisk.h"
#include "support/TempFolder.h"

using namespace quenlow;
using quenlow::fs::MemoryTree;
using quenlow::fs::TreeItem;
using quenlow::recovery::FolderView;
using quenlow::test::FakeVolume;
using quenlow::test::RecordingFeedback;

namespace {

// A file system of the tests' own, registered like any other: recovery/ finds it by its
// type name and runs it without knowing it. Its parse fills the tree's first level.
struct TreeVolume : FakeVolume {
    // Set by the registration's create from the session's tree, so the parse writes where the
    // tests read.
    fs::FolderTree* tree = nullptr;
    // Every mode parse was called with, so a test can see the session parsed once, in Standard.
    std::vector<fs::Mode> parsedIn;
    fs::ParseOutcome parse(WorkControl&, Feedback& feedback, fs::Mode mode) override {
        parsedIn.push_back(mode);
        feedback.status("reading the fake volume");
        // The parse itself inserts only the first level. Each item's data is the entry ref, and
        // deleted entries are painted red.
        TreeItem root = tree->insertItem(0, "ROOT", true, 0);
        for (fs::EntryRef e : top) {
            TreeItem item = tree->insertItem(root, entries[e].name, entries[e].folder, e);
            if (entries[e].deleted) tree->setRed(item);
        }
        return {};
    }
};

// Built at namespace scope by an immediately invoked lambda, so the registration receives a
// complete ParserInfo.
const fs::ParserRegistration kFakeFs{[] {
    fs::ParserInfo info;
    info.name = "FakeFS";
    info.typeNames = {"fakefs", "fake"};
    // Advanced is left out on purpose: the session tests rely on an Advanced open being refused.
    info.modes = {fs::Mode::Standard, fs::Mode::Deep};
    // Expected as the first status once the session opens.
    info.selectedStatus = "fake partition selected";
    info.create = [](const fs::ParserSetup& setup) {
        auto v = std::make_unique<TreeVolume>();
        v->tree = setup.tree;
        return v;
    };
    return info;
}()};

// Texts of a parent's direct children, in tree order.
std::vector<std::string> texts(const MemoryTree& tree, TreeItem parent) {
    std::vector<std::string> out;
    for (TreeItem c : tree.children(parent)) out.push_back(tree.text(c));
    return out;
}

struct Browse : ::testing::Test {
    test::MemoryDisk disk{std::vector<uint8_t>(4096)};
    MemoryTree tree;
    RecordingFeedback feedback;
    std::unique_ptr<recovery::VolumeSession> session;
    fs::ParseOutcome outcome;
    // 0 as a parent means the volume's top level. Each ref is filled in by SetUp.
    fs::EntryRef docs = 0, empty = 0, loose = 0, sub = 0, gone = 0;

    void SetUp() override {
        std::string error;
        // Default options open in Standard mode, which is the mode the first test expects the
        // parse to see.
        session = recovery::VolumeSession::open(disk, volumes::VolumeRecord{"FAKEFS", "0", "1   MB", 0}, tree,
                                                feedback, {}, error);
        ASSERT_NE(session, nullptr) << error;
        // parser() hands back the volume built by create, which is why the cast to TreeVolume
        // holds.
        TreeVolume& volume = static_cast<TreeVolume&>(session->parser());
        // Layout: docs holds a.txt, sub (with deep), the empty folder hollow and the deleted
        // gone.txt. Beside docs sit empty and loose.txt. It has to exist before parse() so the
        // first level is filled from it.
        docs = volume.folder(0, "docs");
        empty = volume.folder(0, "empty");
        loose = volume.file(0, "loose.txt", "l");
        volume.file(docs, "a.txt", "aaaa");
        sub = volume.folder(docs, "sub");
        volume.file(sub, "deep", "d");
        volume.folder(docs, "hollow");
        gone = volume.file(docs, "gone.txt", "g", /*deleted=*/true);
        outcome = session->parse();
    }
    TreeVolume& fake() { return static_cast<TreeVolume&>(session->parser()); }
    // Finds a child by its text, under the root when parent is 0. Gives kNoItem when no child
    // matches.
    TreeItem item(const std::string& name, TreeItem parent = 0) {
        for (TreeItem c : tree.children(parent ? parent : tree.root()))
            if (tree.text(c) == name) return c;
        return fs::kNoItem;
    }
};

}  // namespace

TEST_F(Browse, WorkerRunsTheParseThenCompletes) {
    EXPECT_TRUE(outcome.status.ok());
    EXPECT_EQ(fake().parsedIn, std::vector<fs::Mode>{fs::Mode::Standard});
    EXPECT_EQ(feedback.statuses.front(), "fake partition selected");
    EXPECT_EQ(feedback.statuses[1], "reading the fake volume");
    // The completion text is both the last status and the only message, and must match exactly.
    EXPECT_EQ(feedback.statuses.back(), "Scanning processing done.Select save button to save the data.");
    EXPECT_EQ(feedback.messages, std::vector<std::string>{"Scanning processing done.Select save button to save the data."});
    // One placeholder under the folder with children; none under the empty folder or a file.
    EXPECT_EQ(texts(tree, item("docs")), std::vector<std::string>{"..DUMY.."});
    EXPECT_TRUE(tree.children(item("empty")).empty());
    EXPECT_TRUE(tree.children(item("loose.txt")).empty());
}

// Expanding fills a folder's children once and puts a placeholder under sub, which has children,
// but none under hollow. A label click afterwards lists only files, 2 of the 4 children, without
// inserting again. "4 Bytes" comes from the four-character content.
TEST_F(Browse, ExpandThenLabelClickInsertsOnceAndListsFiles) {
    FolderView view(fake(), tree);
    TreeItem d = item("docs");
    view.expanding(d);
    EXPECT_EQ(texts(tree, d), (std::vector<std::string>{"a.txt", "sub", "hollow", "gone.txt"}));
    EXPECT_EQ(texts(tree, item("sub", d)), std::vector<std::string>{"..DUMY.."});
    EXPECT_TRUE(tree.children(item("hollow", d)).empty());
    EXPECT_TRUE(view.rows().empty());  // expanding leaves the list alone

    view.labelClick(d);
    EXPECT_EQ(texts(tree, d).size(), 4u);  // not inserted twice
    ASSERT_EQ(view.rows().size(), 2u);
    EXPECT_EQ(view.rows()[0].name, "a.txt");
    EXPECT_EQ(view.rows()[0].size, "4 Bytes");
    EXPECT_EQ(view.rows()[0].texts.created, fs::dateTextFromUnix(1500000000));
    EXPECT_EQ(view.rows()[1].name, "gone.txt");
    EXPECT_EQ(view.rows()[1].texts.attributes, "-A");
    // Opened by expanding: deleted children keep the normal colour.
    EXPECT_FALSE(tree.isRed(item("gone.txt", d)));
}

// A label click on a folder not yet opened fills its children and paints deleted ones red. It also
// turns the search-results view off. Clicking a file lists only that file.
TEST_F(Browse, LabelClickPopulatesInRedAndFileClickListsOne) {
    FolderView view(fake(), tree);
    TreeItem d = item("docs");
    view.setSearchResultsShown(true);
    view.labelClick(d);
    EXPECT_FALSE(view.searchResultsShown());
    EXPECT_TRUE(tree.isRed(item("gone.txt", d)));
    EXPECT_FALSE(tree.isRed(item("a.txt", d)));

    view.labelClick(item("a.txt", d));
    ASSERT_EQ(view.rows().size(), 1u);
    EXPECT_EQ(view.rows()[0].name, "a.txt");

    // A folder of folders lists nothing; the root item and a placeholder change nothing.
    TreeItem s = item("sub", d);
    // Clicking the root or a placeholder leaves the one-row list as it was, and the placeholder is
    // not replaced.
    view.labelClick(tree.root());
    view.labelClick(tree.firstChild(s));
    EXPECT_EQ(view.rows().size(), 1u);
    EXPECT_EQ(texts(tree, s), std::vector<std::string>{"..DUMY.."});
}

// Double-clicking a folder lists names without sizes. Double-clicking a file saves it into the
// output folder given. A blank folder text refuses the save with NoOutputFolder.
TEST_F(Browse, DoubleClickListsNamesOrSavesTheFile) {
    FolderView view(fake(), tree);
    TreeItem d = item("docs");
    view.doubleClick(d, "", feedback, session->control());
    ASSERT_EQ(view.rows().size(), 2u);
    EXPECT_EQ(view.rows()[0].name, "a.txt");
    EXPECT_TRUE(view.rows()[0].size.empty());

    test::TempFolder out;
    output::SaveReport r = view.doubleClick(item("a.txt", d), out.str(), feedback, session->control());
    EXPECT_EQ(r.written, 1);
    EXPECT_EQ(test::readAll(out / "a.txt"), "aaaa");
    EXPECT_EQ(view.doubleClick(item("a.txt", d), "  ", feedback, session->control()).outcome, output::SaveReport::Outcome::NoOutputFolder);
}

TEST(VolumeSession, UnknownAndUnbuiltFileSystemsAreRefusedClearly) {
    test::MemoryDisk disk(std::vector<uint8_t>(4096));
    MemoryTree tree;
    RecordingFeedback feedback;
    std::string error;
    // No registered parser handles FAT12, so open fails with both an error and a status.
    volumes::VolumeRecord record{"FAT12", "1", "1   MB", 0};
    EXPECT_EQ(recovery::VolumeSession::open(disk, record, tree, feedback, {}, error), nullptr);
    EXPECT_EQ(error, "not a valid drive.");
    EXPECT_EQ(feedback.statuses.back(), "Not a valid Drive .Go back");

    // A mode the file system does not offer; the names of a registered one in any case.
    recovery::VolumeSession::Options advanced;
    advanced.mode = fs::Mode::Advanced;
    record.fileSystem = "HFS+";
    EXPECT_EQ(recovery::VolumeSession::open(disk, record, tree, feedback, advanced, error), nullptr);
    EXPECT_NE(error.find("advanced recovery mode of HFS+"), std::string::npos);
    record.fileSystem = "Fake";
    EXPECT_EQ(recovery::VolumeSession::open(disk, record, tree, feedback, advanced, error), nullptr);
    EXPECT_NE(error.find("advanced recovery mode of FakeFS"), std::string::npos);
    EXPECT_NE(fs::findParser("NTFS"), nullptr);
    EXPECT_EQ(fs::findParser("FAKEFS")->name, "FakeFS");
}

TEST(VolumeSession, PagesKnowAFileSystemByItsRegistrationAndARecordByItsKind) {
    // The leading space and lower case in " fake" still find FakeFS, whose modes include Deep but
    // not Advanced.
    recovery::RecoveryModeChoice modes(" fake", nullptr);
    EXPECT_TRUE(modes.offers(fs::Mode::Deep));
    EXPECT_FALSE(modes.offers(fs::Mode::Advanced));
    EXPECT_EQ(recovery::AdvancedInput::kindOf("FAKE"), recovery::AdvancedInput::Kind::None);

    using volumes::FileSystemKind;
    volumes::VolumeRecord record{"fakeFS", "0", "1", 0};
    // With the record's kind left at its default, the text "fakeFS" picks the parser. A kind, once
    // set, wins over the text, and Unknown gives no parser at all.
    EXPECT_EQ(fs::parserFor(record)->name, "FakeFS");
    record.kind = FileSystemKind::HfsPlus;  // the finder's kind decides, not the text
    EXPECT_EQ(fs::parserFor(record)->name, "HFS+");
    record.kind = FileSystemKind::Unknown;
    EXPECT_EQ(fs::parserFor(record), nullptr);
    // Every text the listing shows names the kind its parser registers.
    const std::pair<const char*, FileSystemKind> listed[] = {
        {"NTFS", FileSystemKind::Ntfs},   {"FAT16", FileSystemKind::Fat16}, {"FAT32", FileSystemKind::Fat32},
        {"FAT64", FileSystemKind::ExFat}, {"extX", FileSystemKind::Ext},    {"HFS+", FileSystemKind::HfsPlus}};
    // Each listing text maps to a kind, and looking up the parser by that kind or by the text
    // gives the same parser.
    for (const auto& [text, kind] : listed) {
        EXPECT_EQ(volumes::kindNamed(text), kind) << text;
        ASSERT_NE(fs::findParser(kind), nullptr) << text;
        EXPECT_EQ(fs::findParser(kind), fs::findParser(text)) << text;
    }
    // FAT12 is a known kind with no parser registered. "CUSTOM " maps to Unnamed.
    EXPECT_EQ(volumes::kindNamed("FAT12"), FileSystemKind::Fat12);
    EXPECT_EQ(fs::findParser(FileSystemKind::Fat12), nullptr);
    EXPECT_EQ(volumes::kindNamed("CUSTOM "), FileSystemKind::Unnamed);
}
