// The browse page on the offscreen platform, over the demo array (RAID-5, layout 3, stripe
// 128, member 1 missing): what the parse, a search and a save hold back, the tree and list
// events, saving with its question, pause, stop and summary, and the whole road from the
// member page to files compared with the volume's manifest.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <fstream>
#include <nlohmann/json.hpp>

#include "support/Sha256.h"
#include "support/TempFolder.h"
#include "ui/CMadrelApp.h"
#include "ui/Messages.h"
#include "ui/VolumeScanDlg.h"
#include "ui/advanceOptions.h"

using namespace quenlow::ui;
using quenlow::test::TempFolder;

namespace {

// Drives the wizard through CMadrelApp with every dialog swapped for hooks that record their
// texts, so each test reads what a user would have seen in messages and reports. The fixture's
// open() clicks through the member, RAID, scan-mode and volume pages and blocks until the parsed
// tree is browsable. Tests then act on widgets found by object name on whichever page is current,
// and use waitFor to pump the event loop while the worker thread runs. The hooks are installed
// before app.start(). A save or search done from a hook callback sees the page mid-work.
const std::string kDemo = QUENLOW_FIXTURE_DIR "/demo/";
const QString kParseDone = "Scanning processing done.Select save button to save the data.";

// Polls done() while processing events in slices of up to 20 ms, so signals queued by the worker
// reach the page; after ms milliseconds (30 s by default) it stops and returns done() once more,
// so a condition met on the last pass still counts.
template <class F>
bool waitFor(F done, int ms = 30000) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

struct BrowsePage : ::testing::Test {
    // messages holds, in order, the texts of both message boxes and questions, so tests read the
    // latest one with messages.back(); reports holds report texts only.
    std::vector<QString> messages, reports;
    std::function<void(const QString&)> onMessage;  // runs while the worker waits on the box
    // Defaults to yes, so a save's question goes on unless a test replaces this.
    std::function<bool()> onAsk = [] { return true; };
    CMadrelApp app;
    TempFolder out;
    VolumeScanDlg* page = nullptr;

    BrowsePage() {
        hooks().message = [this](QWidget*, const QString& t, QMessageBox::Icon) {
            messages.push_back(t);
            if (onMessage) onMessage(t);
        };
        hooks().ask = [this](QWidget*, const QString& t) { messages.push_back(t); return onAsk(); };
        // Answers nothing by default; open() replaces it with one member path before each add
        // click.
        hooks().openFile = [](QWidget*, const QString&) { return QString(); };
        // Always answers with the temporary folder, so the chooseFolder click that ends open()
        // points output at out.
        hooks().chooseFolder = [this](QWidget*, const QString&) { return QString::fromStdString(out.str()); };
        hooks().report = [this](QWidget*, const QString&, const QString& t) { reports.push_back(t); };
        app.start();
    }
    template <class T = QAbstractButton>
    T* get(const char* name) { return app.currentPage()->findChild<T*>(name); }
    // The road: members with MISSING, RAID-5, standard scan, the volume at `start`, Standard.
    void open(const char* start, const char* mode = "standard",
              const std::vector<std::string>& members = {kDemo + "member0.img", "", kDemo + "member2.img"}) {
        get("next")->click();
        // An empty string clicks addMissing instead of addImage, so the default list gives
        // member0, a missing member 1, then member2, in that order.
        for (const std::string& m : members) {
            // The lambda captures m by value, so the hook still holds the path after the loop
            // moves to the next member.
            hooks().openFile = [m](QWidget*, const QString&) { return QString::fromStdString(m); };
            get(m.empty() ? "addMissing" : "addImage")->click();
        }
        get("raid5")->click();
        get("next")->click();  // scan mode: standard
        get("next")->click();
        auto* volumes = get<QTreeWidget>("volumes");
        // The volume whose fourth column reads start becomes current; if several match, the last
        // one wins.
        for (int i = 0; i < volumes->topLevelItemCount(); ++i)
            if (volumes->topLevelItem(i)->text(3) == start) volumes->setCurrentItem(volumes->topLevelItem(i));
        get("next")->click();
        get(mode)->click();
        get("next")->click();
        // Advanced mode lands on the candidate page first; its Next is only clicked once it turns
        // enabled.
        if (app.currentPage()->objectName() == "advanceOptions") {
            ASSERT_TRUE(waitFor([&] { return get("next")->isEnabled(); }));
            // A stop left from the candidate search does not end the parse.
            static_cast<advanceOptions*>(app.currentPage())->session()->control().requestStop();
            get("next")->click();
        }
        // qobject_cast gives null when the current page is not the browse page, which the ASSERT
        // stops at before waiting on it.
        page = qobject_cast<VolumeScanDlg*>(app.currentPage());
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(waitFor([&] { return page->state().browsable(); }));
        get("chooseFolder")->click();
    }
    // Looked up on the current page each call, so after Back and Next these follow the new page's
    // widgets.
    CXHtmlTree* tree() { return get<CXHtmlTree>("tree"); }
    CCheckListCtrl* list() { return get<CCheckListCtrl>("fileList"); }
    // Walks one child level per path component from the root item; when a name is not found at
    // some level, at becomes null, the remaining loops do nothing and nullptr is returned; among
    // equal names the last child wins.
    QTreeWidgetItem* item(const QString& path) {
        QTreeWidgetItem* at = tree()->topLevelItem(0);
        for (const QString& name : path.split('/')) {
            QTreeWidgetItem* found = nullptr;
            for (int i = 0; at != nullptr && i < at->childCount(); ++i)
                if (at->child(i)->text(0) == name) found = at->child(i);
            at = found;
        }
        return at;
    }
    // The texts of one column across all list rows, in list order; tests read column 0 names,
    // column 4 and column 6.
    QStringList rows(int column = 0) {
        QStringList r;
        for (int i = 0; i < list()->topLevelItemCount(); ++i) r << list()->topLevelItem(i)->text(column);
        return r;
    }
    // The ASSERT inside returns only from save(), so the calling test carries on with the page
    // still working.
    void save(const QString& folder, const std::string& into) {
        get<QLineEdit>("outputFolder")->setText(QString::fromStdString(into));
        tree()->setCurrentItem(item(folder));
        get("save")->click();
        ASSERT_TRUE(waitFor([&] { return !page->working(); }));
    }
    // Saves every first-level folder into its own folder and double-clicks the first-level
    // files, then compares every live file of the manifest.
    void saveAllAndCompare(const std::string& manifest) {
        std::filesystem::create_directories(out.path());
        for (int i = 0; i < tree()->topLevelItem(0)->childCount(); ++i) {
            QTreeWidgetItem* first = tree()->topLevelItem(0)->child(i);
            // An unexpanded folder still has its "..DUMY.." placeholder child, so every
            // first-level folder counts as one here, expanded or not.
            if (first->childCount() > 0) {
                // A folder named Documents is saved into out/Documents, which is where the
                // manifest paths below expect its files.
                save(first->text(0), (out / first->text(0).toStdString()).string());
            } else {
                get<QLineEdit>("outputFolder")->setText(QString::fromStdString(out.str()));
                Q_EMIT tree()->itemDoubleClicked(first, 0);
                ASSERT_TRUE(waitFor([&] { return !page->working(); }));
            }
        }
        std::ifstream in(kDemo + manifest);
        const nlohmann::json entries = nlohmann::json::parse(in)["entries"];
        int compared = 0;
        for (const auto& e : entries) {
            // Folder entries have no hash; only files are compared, each by its manifest path
            // taken relative to out.
            if (e["is_folder"].get<bool>()) continue;
            EXPECT_EQ(quenlow::test::Sha256::ofFile((out / e["path"].get<std::string>()).string()), e["sha256"]) << e["path"];
            ++compared;
        }
        // More than 10 comparisons keeps an empty or mostly skipped manifest from passing.
        EXPECT_GT(compared, 10);
    }
};

}  // namespace

// The checks run inside the completion box, before the worker has finished.
TEST_F(BrowsePage, TheParseHoldsTheTreeSearchSaveAndBackUntilItEnds) {
    bool checked = false;
    onMessage = [&](const QString& t) {
        if (t != kParseDone || checked) return;
        checked = true;  // the completion's box: the worker still runs
        EXPECT_FALSE(get("back")->isEnabled() || get("search")->isEnabled() || tree()->isEnabled());
        get("save")->click();
        EXPECT_EQ(messages.back(), "Please wait for other process to complete");
        // These clicks leave one pause outstanding; the resume after the count clears it, so the
        // parse can end and open() can return.
        for (const char* b : {"pause", "pause", "resume"}) get(b)->click();
        EXPECT_EQ(page->session()->control().pauseCount(), 1);  // two pauses need two resumes
        get("resume")->click();
    };
    open("2048");
    // Proves the completion box was shown and checked while the worker was still running.
    EXPECT_TRUE(checked);
    EXPECT_TRUE(get("back")->isEnabled() && tree()->isEnabled() && get<QWidget>("progress")->isHidden());
    // An unexpanded folder shows only a placeholder child, while a file gets no child at all.
    EXPECT_EQ(item("Documents")->child(0)->text(0), "..DUMY..");
    EXPECT_EQ(item("hello.txt")->childCount(), 0);
    get("back")->click();
    EXPECT_EQ(app.currentPage()->objectName(), "ParceModeNtfsDlg");
}

TEST_F(BrowsePage, ExpandLabelClickDoubleClickAndListChecksFollowToTheTree) {
    open("2048");
    tree()->setCheck(item("Photos"), true);
    tree()->expandItem(item("Photos"));
    EXPECT_EQ(tree()->getCheck(item("Photos/2019")), 1);  // new children take their folder's check
    Q_EMIT tree()->labelClicked(item("Documents"));
    tree()->expandItem(item("Documents"));
    EXPECT_EQ(item("Documents")->childCount(), 3);  // inserted once
    // Only the clicked folder's files are listed; its Work subfolder is not a row.
    EXPECT_EQ(rows(), (QStringList{"letter.txt", "old_draft.txt"}));
    // Column 4 is filled on every row.
    EXPECT_FALSE(rows(4).contains(""));
    list()->topLevelItem(0)->setCheckState(0, Qt::Checked);  // as a click on the row's box does
    EXPECT_EQ(tree()->getCheck(item("Documents/letter.txt")), 1);
    Q_EMIT tree()->labelClicked(item("Documents/Work"));
    EXPECT_EQ(tree()->itemTextColour(item("Documents/old_draft.txt")), QColor(0xff, 0, 0));  // deleted
    EXPECT_EQ(rows(), (QStringList{"budget.csv", "report.txt"}));

    const size_t shown = messages.size();
    Q_EMIT tree()->itemDoubleClicked(item("hello.txt"), 0);
    ASSERT_TRUE(waitFor([&] { return !page->working(); }));
    // The status text ends with three spaces, and two spaces stand on each side of the colon.
    EXPECT_EQ(get<QLabel>("status")->text().toStdString(), "file is dumped in path  :  " + out.str() + "/hello.txt   ");
    Q_EMIT tree()->itemDoubleClicked(item("hello.txt"), 0);  // never over the first one
    ASSERT_TRUE(waitFor([&] { return !page->working(); }));
    // A second save of the same name gets " (2)" before the extension.
    EXPECT_EQ(get<QLabel>("status")->text().toStdString(), "file is dumped in path  :  " + out.str() + "/hello (2).txt   ");
    EXPECT_EQ(messages.size(), shown);  // NTFS tells a clean save on the status line only
    // A folder path under an existing file cannot be created, so this save fails and gives a
    // message instead of the status line.
    get<QLineEdit>("outputFolder")->setText(QString::fromStdString(out.str() + "/hello.txt/x"));
    const size_t before = messages.size();
    Q_EMIT tree()->itemDoubleClicked(item("hello.txt"), 0);
    ASSERT_TRUE(waitFor([&] { return !page->working(); }));
    ASSERT_GT(messages.size(), before);
    EXPECT_FALSE(messages.back().startsWith("file is dumped")) << messages.back().toStdString();
}

TEST_F(BrowsePage, SearchGreysTheTreeAndListsPathsFromTheRoot) {
    open("2048");
    onMessage = [&](const QString& t) {
        if (t != "Searching Finished") return;
        EXPECT_FALSE(tree()->isEnabled() || get("back")->isEnabled() || get("save")->isEnabled());
        EXPECT_NE(tree()->palette().color(QPalette::Base), page->palette().color(QPalette::Base));
    };
    // Alternatives are split on '|', and REPORT matches report.txt, so the match ignores case.
    get<QLineEdit>("searchPattern")->setText("REPORT|m3u");
    get("search")->click();
    ASSERT_TRUE(waitFor([&] { return !page->working(); }));
    // Results are backslash-joined paths starting at ROOT.
    EXPECT_EQ(rows(), (QStringList{"ROOT\\Documents\\Work\\report.txt", "ROOT\\Music\\playlist.m3u"}));
    EXPECT_TRUE(tree()->isEnabled() && get("back")->isEnabled());
    list()->topLevelItem(0)->setCheckState(0, Qt::Checked);
    EXPECT_EQ(tree()->getCheck(item("Documents")), 0);  // results do not check the tree
    get<QLineEdit>("searchPattern")->setText("*.txt");
    get("search")->click();
    ASSERT_TRUE(waitFor([&] { return !page->working(); }));
    // The '*' of a wildcard is rejected, and the search shows this message instead of results.
    EXPECT_EQ(messages.back(), "such characters are not allowed for search.Try again with different pattern.");
}

TEST_F(BrowsePage, SaveAsksCountsPausesStopsAndSumsUp) {
    open("2048");
    const size_t before = messages.size();
    // A folder of spaces only counts as no folder.
    get<QLineEdit>("outputFolder")->setText("   ");
    get("save")->click();
    EXPECT_EQ(messages.back(), "select output folder");
    save("hello.txt", out.str());  // a file is no folder to save: nothing at all
    EXPECT_EQ(messages.size(), before + 1);
    onAsk = [] { return false; };
    save("Documents", out.str());
    // The count of 4 includes the two files of the Work subfolder, not only Documents' own files.
    EXPECT_EQ(messages.back(), "number of files found inside this folder = 4 .do u want to continue dumping these files..?");
    // Declining the question writes nothing.
    EXPECT_TRUE(std::filesystem::is_empty(out.path()));

    // The question is answered only after two pauses and one resume, leaving the save paused as it
    // starts.
    onAsk = [&] {
        for (const char* b : {"pause", "pause", "resume"}) get(b)->click();
        return true;
    };
    get<QLineEdit>("outputFolder")->setText(QString::fromStdString(out.str()));
    tree()->setCurrentItem(item("Documents"));
    get("save")->click();
    EXPECT_FALSE(waitFor([&] { return !page->working(); }, 300));  // held by the pause left
    EXPECT_FALSE(get("back")->isEnabled() || tree()->isEnabled());
    get("stop")->click();
    ASSERT_TRUE(waitFor([&] { return !page->working(); }));
    EXPECT_TRUE(page->lastSave().stopped);
    // A stop during the pause ends the save before any of the 4 files is written.
    EXPECT_NE(reports.back().indexOf("Stopped after 0 of 4 file(s)"), -1) << reports.back().toStdString();

    onAsk = [] { return true; };  // the stop pressed before does not empty the next save
    save("Documents", out.str());
    EXPECT_EQ(messages.back(), "work done");
    EXPECT_NE(reports.back().indexOf("Files saved: 4\n"), -1) << reports.back().toStdString();
    EXPECT_EQ(get<QLabel>("status")->text(), "4 of 4 file(s) saved");
    // The folder's contents land straight in the output folder: Work/budget.csv sits under out,
    // not under out/Documents.
    EXPECT_TRUE(std::filesystem::exists(out / "Work/budget.csv"));
}

TEST_F(BrowsePage, CheckDamageMarksTheFilesASaveCouldNotReadWhole) {
    // Member 2 cut at 4 MiB while member 1 is missing: what lies past it is lost.
    TempFolder cut;
    std::filesystem::copy_file(kDemo + "member2.img", cut / "member2.img");
    // 4 << 20 is 4194304 bytes, so member2 keeps only its first 4 MiB.
    std::filesystem::resize_file(cut / "member2.img", 4 << 20);
    open("2048", "standard", {kDemo + "member0.img", "", (cut / "member2.img").string()});
    tree()->setCurrentItem(tree()->topLevelItem(0));  // the root item: every file
    get("checkDamage")->click();
    ASSERT_TRUE(waitFor([&] { return !page->working(); }));
    ASSERT_FALSE(page->lastCheckFound().empty());
    // The report's damaged count must equal the number of entries lastCheckFound() returns.
    EXPECT_NE(reports.back().indexOf("Damaged (parts unreadable, a save writes them as zeros): " +
                                     QString::number(page->lastCheckFound().size())), -1)
        << reports.back().toStdString();
    EXPECT_TRUE(tree()->isEnabled() && get("back")->isEnabled());
    // A damaged file's row says how much of it is lost; the others say nothing.
    const std::string path = page->lastCheckFound().back().path;
    const QString folder = QString::fromStdString(path.substr(0, path.rfind('/')));
    tree()->expandItem(item(folder));
    Q_EMIT tree()->labelClicked(item(folder));
    const QStringList names = rows(), damaged = rows(6);
    const int at = names.indexOf(QString::fromStdString(path.substr(path.rfind('/') + 1)));
    ASSERT_NE(at, -1);
    EXPECT_TRUE(damaged[at].endsWith(" unreadable")) << damaged[at].toStdString();
    // Exactly one row has column 6 text, so no other file in that folder is marked.
    EXPECT_EQ(damaged.count(""), damaged.size() - 1);
}

TEST_F(BrowsePage, AdvancedModeGoesOnWithTheCandidatePagesParserAndDeepModeParsesToo) {
    open("2048", "advanced");
    // The page before the browse page in app.pages() is the advanced candidate page.
    auto* advanced = app.pages()[app.pages().size() - 2];
    // Both pages work on one session, so the browse page parses with the candidate page's choices.
    EXPECT_EQ(page->session(), static_cast<advanceOptions*>(advanced)->session());
    EXPECT_EQ(get<QComboBox>("advancedEntries")->count(), advanced->findChild<QComboBox*>("entries")->count());
    EXPECT_TRUE(get<QComboBox>("advancedEntries")->isHidden());
    tree()->expandItem(item("Documents"));
    EXPECT_NE(item("Documents/letter.txt"), nullptr);
    get("back")->click();
    get("next")->click();  // before the page that went is deleted: the new one keeps the tree
    page = qobject_cast<VolumeScanDlg*>(app.currentPage());
    ASSERT_TRUE(page && waitFor([&] { return page->state().browsable(); }));
    // Deletes the old page now, so the check below shows the tree survives without it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_NE(item("Documents"), nullptr);
    get("back")->click();
    get("back")->click();
    get("deep")->click();
    get("next")->click();
    page = qobject_cast<VolumeScanDlg*>(app.currentPage());
    ASSERT_TRUE(page && waitFor([&] { return page->state().browsable(); }));
    // Deep mode's tree holds an ORPHAN_ENTRY item.
    EXPECT_NE(item("ORPHAN_ENTRY"), nullptr);
}

TEST_F(BrowsePage, RoadToNtfsFilesMatchingTheManifest) {
    open("2048");
    tree()->expandItem(item("Documents"));
    Q_EMIT tree()->labelClicked(item("Documents"));
    list()->topLevelItem(0)->setCheckState(0, Qt::Checked);
    saveAllAndCompare("manifest.json");
}

TEST_F(BrowsePage, RoadToFat32FilesMatchingTheManifest) {
    open("73728");
    tree()->expandItem(item("docs"));
    Q_EMIT tree()->labelClicked(item("docs"));
    list()->topLevelItem(0)->setCheckState(0, Qt::Checked);
    // The FAT32 volume's files are compared against p7.json rather than manifest.json.
    saveAllAndCompare("p7.json");
}

// A tree filled before it is shown (the advanced input page's, or one shown again after
// Back) shows every item it holds, red and expanded ones as they are.
TEST(FolderTreeAdapter, AViewAttachedLateShowsWhatTheTreeHolds) {
    FolderTreeAdapter tree;
    const quenlow::fs::TreeItem root = tree.insertItem(quenlow::fs::kNoItem, "ROOT", true, 0);
    const quenlow::fs::TreeItem docs = tree.insertItem(root, "docs", true, 1);
    tree.insertItem(docs, "a.txt", false, 2);
    tree.setRed(tree.insertItem(root, "gone.txt", false, 3));
    tree.expand(root);
    // Two passes, each with a new view and a detach at the end, show that attaching again rebuilds
    // the whole tree.
    for (int shown = 0; shown < 2; ++shown) {
        CXHtmlTree view;
        tree.attach(&view);
        ASSERT_EQ(view.topLevelItemCount(), 1);
        QTreeWidgetItem* top = view.topLevelItem(0);
        ASSERT_EQ(top->childCount(), 2);
        EXPECT_TRUE(top->isExpanded());
        EXPECT_EQ(top->child(0)->child(0)->text(0), "a.txt");
        // gone.txt was marked red before any view existed, and the view still shows it red.
        EXPECT_EQ(top->child(1)->foreground(0).color(), QColor(0xff, 0, 0));
        // itemOf maps a view item back to the adapter's own handle, here the docs folder.
        EXPECT_EQ(tree.itemOf(top->child(0)), docs);
        tree.attach(nullptr);
    }
}
