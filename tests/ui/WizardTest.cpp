// The wizard on the offscreen platform: the page chain with its hand-over values, the
// pages' rules as the widgets show them, workers, closing, keys, and the check-box controls.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "disk/FileReadSeekRaid.h"
#include "platform/InstanceLock.h"
#include "support/ArrayBuilder.h"
#include "ui/CMadrelApp.h"
#include "ui/DriveParsingModes.h"
#include "ui/Messages.h"
#include "ui/ParceModeNtfsDlg.h"
#include "ui/PopulateDriveDlg.h"
#include "ui/RaidHardDisksDlg.h"
#include "ui/advanceOptions.h"
#include "ui/controls/CCheckListCtrl.h"
#include "ui/controls/CXHtmlTree.h"

using namespace quenlow::ui;
using quenlow::volumes::VolumeRecord;

namespace {

// Pumps the Qt event loop in 20 ms slices until done() holds or 30 seconds pass. Results from
// workers reach the widgets only through these events. The return value re-checks done(), so a
// condition that turns true during the last pass still counts.
template <class F>
bool waitFor(F done) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// A RAID-5 (layout 3, stripe 128) of the first 17 MiB of the MBR fixture disk: its NTFS
// volume at sector 2048.
const quenlow::test::BuiltArray& array() {
    // Built once per test process and shared by every test. The vector starts zeroed and holds 17u
    // << 20 = 17,825,792 bytes; a shorter image would leave zeros at the tail.
    static const quenlow::test::BuiltArray built = [] {
        std::ifstream in(QUENLOW_FIXTURE_DIR "/disks/mbr/disk.img", std::ios::binary);
        std::vector<unsigned char> bytes(17u << 20);
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // The array has three members. toScanMode adds members 0 and 2 and leaves the middle slot
        // missing.
        return quenlow::test::ArrayBuilder::raid5(3, 3, 128).build(std::move(bytes));
    }();
    return built;
}

// Each test gets a fresh CMadrelApp. The hooks turn dialogs into recordings. Messages, questions
// and the about box are appended to messages. Every question returns answer. The file dialog
// returns the last path in files, or an empty QString when files is empty. Opened URLs are
// appended to urls.
struct Wizard : ::testing::Test {
    std::vector<QString> messages, urls, files;
    // False makes every question answer No until a test sets it.
    bool answer = false;
    CMadrelApp app;

    Wizard() {
        hooks().message = [this](QWidget*, const QString& t, QMessageBox::Icon) { messages.push_back(t); };
        hooks().ask = [this](QWidget*, const QString& t) { messages.push_back(t); return answer; };
        hooks().openFile = [this](QWidget*, const QString&) { return files.empty() ? QString() : files.back(); };
        hooks().openUrl = [this](const QString& u) { urls.push_back(u); };
        hooks().about = [this](QWidget*) { messages.push_back("about"); };
        // Started only after the hooks are set, so messages raised during start are recorded too.
        app.start();
    }
    template <class T = QAbstractButton>
    T* get(const char* name) {
        // Searches by objectName on the current page only. If the widget is absent, the failure
        // names it and a null pointer is still returned.
        T* w = app.currentPage()->findChild<T*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    void click(const char* name) { get(name)->click(); }
    QString page() const { return app.currentPage()->objectName(); }
    void addFile(const std::string& path) {
        // A single path makes the next addImage click add exactly this file.
        files = {QString::fromStdString(path)};
        click("addImage");
    }
    // Source -> Members with the array (member 1 missing), RAID-5 -> ScanMode.
    void toScanMode() {
        // The first Next leaves the start page for the member page. The table then reads member 0,
        // "MISSING DISK", member 2, matching the three names checked in the first test.
        click("next");
        addFile(array().memberPaths[0]);
        click("addMissing");
        addFile(array().memberPaths[2]);
        click("raid5");
        click("next");
    }
};

}  // namespace

TEST_F(Wizard, ForwardAndBackThroughEveryPageWithTheHandOverValues) {
    EXPECT_EQ(app.window().windowTitle(), "Quenlow RAID Recovery v22.0");
    toScanMode();
    ASSERT_EQ(page(), "DriveParsingModes");
    // The virtual disk lives in the app's shared context and carries what the member page handed
    // over.
    const auto& raid = *app.context().raidDisk;
    EXPECT_EQ(raid.memberNames, (std::vector<std::string>{array().memberPaths[0], "MISSING DISK", array().memberPaths[2]}));
    EXPECT_EQ(raid.level, 5);
    EXPECT_EQ(raid.parityLayout, 3);
    EXPECT_EQ(raid.stripeSectors, 128);

    get<QLineEdit>("endSector")->setText("abc");
    click("next");
    ASSERT_EQ(page(), "PopulateDriveDlg");  // not read: "Custom Setting:" is not checked
    auto* list = static_cast<PopulateDriveDlg*>(app.currentPage());
    // The label and mode are the defaults handed over from the scan-mode page when no custom
    // setting is made.
    EXPECT_EQ(list->settings().mode, 1);
    EXPECT_EQ(list->settings().driveLabel, "raid Hard disk..");
    auto* volumes = get<QTreeWidget>("volumes");
    ASSERT_GE(volumes->topLevelItemCount(), 1) << messages.size();
    // Column 3 holds the start sector; 2048 is where the fixture's NTFS volume begins.
    EXPECT_EQ(volumes->topLevelItem(0)->text(3), "2048");
    volumes->setCurrentItem(volumes->topLevelItem(0));
    // Selecting a row copies its start into the custom start field.
    EXPECT_EQ(get<QLineEdit>("customStart")->text(), "2048");
    click("next");
    ASSERT_EQ(page(), "ParceModeNtfsDlg");
    auto* modes = static_cast<ParceModeNtfsDlg*>(app.currentPage());
    EXPECT_EQ(modes->volume().startSector, 2048);
    // The modes page receives the same volume record the list page reports as selected.
    EXPECT_EQ(modes->volume().fileSystem, list->selectedVolume()->fileSystem);
    click("next");
    EXPECT_EQ(page(), "VolumeScanDlg");
    ASSERT_TRUE(waitFor([&] { return get("back")->isEnabled(); }));  // once the parse has ended

    // Each Back click returns exactly one page down the chain, in reverse order.
    for (const char* expected : {"ParceModeNtfsDlg", "PopulateDriveDlg", "DriveParsingModes", "RaidHardDisksDlg"}) {
        click("back");
        EXPECT_EQ(page(), expected);
    }
    EXPECT_EQ(get<QTreeWidget>("selected")->topLevelItemCount(), 3);  // kept on Back from the scan page
    click("next");
    EXPECT_EQ(page(), "DriveParsingModes");
    // Two Back clicks reach the start page. The following Next builds a new member page, which is
    // why the table and the member names are then empty.
    click("back");
    click("back");
    click("next");  // a fresh member page and a fresh virtual disk
    EXPECT_EQ(get<QTreeWidget>("selected")->topLevelItemCount(), 0);
    EXPECT_TRUE(app.context().raidDisk->memberNames.empty());
}

TEST_F(Wizard, MemberPageRulesAndMessages) {
    click("next");
    // A second Next with an empty table and no RAID level chosen is refused, with a message.
    click("next");
    EXPECT_EQ(messages.back().toStdString(), "either radio button not selected or files not in the table.. ");
    click("addMissing");
    click("addMissing");
    auto* selected = get<QTreeWidget>("selected");
    // The second of two rows is selected, and removing it is refused because only the top row can
    // go.
    selected->setCurrentItem(selected->topLevelItem(1));
    click("remove");
    EXPECT_EQ(messages.back(), "can delete topmost item only");
    EXPECT_EQ(selected->topLevelItemCount(), 2);
    // RAID-5 checks layout 3 by default. Checking layout 1 clears it, so the layout boxes behave
    // as one choice.
    click("raid5");
    EXPECT_TRUE(get<QAbstractButton>("layout3")->isChecked());
    click("layout1");
    EXPECT_FALSE(get<QAbstractButton>("layout3")->isChecked());
    // RAID-0 both clears and disables every layout box, while the stripe stays at 128.
    click("raid0");
    for (const char* box : {"layout1", "layout2", "layout3"})
        EXPECT_FALSE(get(box)->isChecked() || get(box)->isEnabled()) << box;
    EXPECT_EQ(get<QComboBox>("stripe")->currentText(), "128");
    EXPECT_TRUE(get("addVhd")->isHidden());
    // A path that cannot be opened is named in the message and adds no row.
    addFile("/nonexistent/member.img");
    EXPECT_TRUE(messages.back().contains("/nonexistent/member.img"));
    EXPECT_EQ(selected->topLevelItemCount(), 2);
}

TEST_F(Wizard, ProposeArrayFillsTheMemberPage) {
    click("next");
    // With an empty table the proposal only asks for members.
    click("proposeArray");
    EXPECT_TRUE(messages.back().startsWith("Add the members first"));
    addFile(array().memberPaths[2]);
    click("addMissing");
    addFile(array().memberPaths[0]);
    answer = true;
    click("proposeArray");
    // The proposal runs while the page is disabled. The page is enabled again once the answer has
    // been applied.
    ASSERT_TRUE(waitFor([&] { return app.currentPage()->isEnabled(); }));
    EXPECT_TRUE(messages.back().contains("Fill the page with this proposal?")) << messages.back().toStdString();
    auto* selected = get<QTreeWidget>("selected");
    ASSERT_EQ(selected->topLevelItemCount(), 3);
    // The proposal keeps the table's order as added (member 2, missing, member 0), and sets level,
    // layout and stripe to those of the built array.
    EXPECT_EQ(selected->topLevelItem(0)->text(0).toStdString(), array().memberPaths[2]);
    EXPECT_EQ(selected->topLevelItem(1)->text(0), "MISSING DISK");
    EXPECT_EQ(selected->topLevelItem(2)->text(0).toStdString(), array().memberPaths[0]);
    EXPECT_TRUE(get("raid5")->isChecked());
    EXPECT_TRUE(get("layout3")->isChecked());
    EXPECT_EQ(get<QComboBox>("stripe")->currentText(), "128");
}

TEST_F(Wizard, CloseAsksAndKeysAreSwallowed) {
    click("next");
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // sendEvent returns true because the event was accepted. Neither Enter on Next nor Escape on
    // the page moves the wizard or raises a message.
    EXPECT_TRUE(QCoreApplication::sendEvent(get("next"), &enter));  // consumed
    EXPECT_TRUE(QCoreApplication::sendEvent(app.currentPage(), &escape));
    EXPECT_EQ(page(), "RaidHardDisksDlg");
    EXPECT_TRUE(messages.empty());

    // The close question is answered No, so the window stays open on the same page.
    EXPECT_FALSE(app.window().close());  // answered No
    EXPECT_EQ(messages.back(), "Do you want to Close Application ?");
    EXPECT_EQ(page(), "RaidHardDisksDlg");
    EXPECT_TRUE(urls.empty());
    // Triggering the help menu's actions in order opens the help address, then the webpage, then
    // shows the about box.
    for (QAction* a : get<QMenu>("helpMenu")->actions()) a->trigger();
    EXPECT_EQ(urls, (std::vector<QString>{kHelpAddress, kWebpageAddress}));
    EXPECT_EQ(messages.back(), "about");
    answer = true;
    // With Yes the close goes through, and the last recorded URL is the webpage address.
    EXPECT_TRUE(app.requestClose());
    EXPECT_EQ(urls.back(), kWebpageAddress);
}

TEST_F(Wizard, SecondInstanceIsRefused) {
    // The process id keeps the lock name apart from other runs of this binary.
    const std::string name = "quenlow-ui-test-" + std::to_string(::getpid());
    EXPECT_TRUE(app.claimInstance(name));
    CMadrelApp second;
    // The second app reports through the same hooks, so its refusal lands in messages.
    EXPECT_FALSE(second.claimInstance(name));
    EXPECT_EQ(messages.back(), "Another instance of application is already running");
    // The lock file is removed by its path so the name is free afterwards.
    std::filesystem::remove(quenlow::platform::InstanceLock::pathFor(name));
}

TEST_F(Wizard, RecoveryModesByFileSystem) {
    // Cases give, per file system, whether Advanced and Deep show on the page, and whether
    // Formatted shows once Advanced is clicked.
    struct Case {
        const char* fs;
        bool advanced, deep, formatted;
    };
    for (const Case& c : std::initializer_list<Case>{{"NTFS", true, true, false},
                                                    {"FAT32", true, false, true},
                                                    {"FAT12", true, false, true},
                                                    {"exFAT", true, false, false},
                                                    {"EXT4", false, false, false},
                                                    {"HFS+", false, true, false}}) {
        ParceModeNtfsDlg modes(app, VolumeRecord{c.fs, "0", "1", 0});
        auto* advanced = modes.findChild<QAbstractButton*>("advanced");
        EXPECT_EQ(!advanced->isHidden(), c.advanced) << c.fs;
        EXPECT_EQ(!modes.findChild<QWidget*>("deep")->isHidden(), c.deep) << c.fs;
        // Maximum stays hidden until Advanced is clicked.
        EXPECT_TRUE(modes.findChild<QWidget*>("maximum")->isHidden());
        if (!c.advanced) continue;
        advanced->click();
        auto* formatted = modes.findChild<QAbstractButton*>("formatted");
        EXPECT_EQ(!formatted->isHidden(), c.formatted) << c.fs;
        EXPECT_FALSE(modes.findChild<QWidget*>("maximum")->isHidden());
        if (!c.formatted) continue;
        // Formatted sets the shared driveFormatted flag. Standard clears both the flag and the
        // box.
        formatted->click();
        EXPECT_TRUE(app.context().driveFormatted);
        modes.findChild<QAbstractButton*>("standard")->click();
        EXPECT_FALSE(app.context().driveFormatted || formatted->isChecked());
    }
}

TEST_F(Wizard, AdvancedInputSearchesOnAWorkerOrSaysThereIsNothing) {
    toScanMode();
    click("advanceScan");
    click("next");
    auto* list = static_cast<PopulateDriveDlg*>(app.currentPage());
    // The list page searches on a worker, so Back is never enabled while the scan is still
    // running.
    EXPECT_FALSE(list->backButton()->isEnabled() && list->scanning());
    ASSERT_TRUE(waitFor([&] { return !list->scanning() && list->backButton()->isEnabled(); }));
    EXPECT_EQ(messages.back(), "populated partitions....");
    auto* volumes = get<QTreeWidget>("volumes");
    ASSERT_GE(volumes->topLevelItemCount(), 1);
    EXPECT_EQ(volumes->topLevelItem(volumes->topLevelItemCount() - 1)->text(3), "2048");  // newest on top

    ParceModeNtfsDlg fat12(app, VolumeRecord{"FAT12", "0", "1", 0});
    // FAT12 yields no entries here, so Next only reports that nothing was found.
    advanceOptions none(app, fat12);
    EXPECT_TRUE(none.nextButton()->isEnabled() && none.backButton()->isEnabled());
    none.nextButton()->click();
    EXPECT_EQ(messages.back(), "No File system Entry Found.Process cannot be continue...");

    ParceModeNtfsDlg ntfs(app, VolumeRecord{"ntfs", "0", "16", 2048});
    advanceOptions search(app, ntfs);
    // Pause then resume; the status label shows the last press.
    search.findChild<QAbstractButton*>("pause")->click();
    search.findChild<QAbstractButton*>("resume")->click();
    EXPECT_EQ(search.findChild<QLabel*>("status")->text(), "Resume button pressed");
    if (search.session() == nullptr) {  // a parser without an advanced mode yet: its message, and a way back
        EXPECT_TRUE(search.nextButton()->isEnabled() && search.backButton()->isEnabled()) << messages.back().toStdString();
        return;
    }
    ASSERT_TRUE(waitFor([&] { return !search.searching() && search.nextButton()->isEnabled(); }));
    EXPECT_TRUE(search.backButton()->isEnabled());
    // After the resume no pause is still counted once the worker has ended.
    EXPECT_EQ(search.session()->control().pauseCount(), 0);
    // The entries box has one item for each entry the search collected.
    EXPECT_EQ(search.findChild<QComboBox*>("entries")->count(), static_cast<int>(search.input().lists().entries.size()));
}

TEST_F(Wizard, CustomSettingsGoToRawOrTheRecoveryModes) {
    toScanMode();
    click("next");
    click("addCustom");
    EXPECT_TRUE(get("customSettings")->isChecked());
    // RAW routes Next to the raw recovery page instead of the modes page.
    get<QComboBox>("treatAs")->setCurrentText("RAW");
    click("next");
    EXPECT_EQ(page(), "RawRecoveryDialog");
    click("back");
    // The range 2048..4095 is 4095 - 2048 + 1 = 2048 sectors. At 512 bytes each that is 1 MiB,
    // which is the size text checked below.
    get<QLineEdit>("customEnd")->setText("4095");
    get<QLineEdit>("customStart")->setText("2048");
    get<QComboBox>("treatAs")->setCurrentText("NTFS");
    click("next");
    ASSERT_EQ(page(), "ParceModeNtfsDlg");
    EXPECT_EQ(static_cast<ParceModeNtfsDlg*>(app.currentPage())->volume().volumeSizeText, "1");
}

TEST(CheckControls, TreeDrawsTheTriStateRulesAndListHeaderFollowsRows) {
    CXHtmlTree tree;
    QTreeWidgetItem* folder = tree.insertItem("folder");
    QTreeWidgetItem* a = tree.insertItem("a", folder);
    QTreeWidgetItem* b = tree.insertItem("b", folder);
    // Checking the folder checks each child. Unchecking one child makes the folder partial, and
    // getCheck reports a partial folder as 0.
    folder->setCheckState(0, Qt::Checked);  // as a click on the box does
    EXPECT_EQ(b->checkState(0), Qt::Checked);
    a->setCheckState(0, Qt::Unchecked);
    EXPECT_EQ(folder->checkState(0), Qt::PartiallyChecked);
    EXPECT_EQ(tree.getCheck(folder), 0);
    // After the unchecked child is deleted, all remaining children are checked, so the folder
    // becomes checked again.
    tree.deleteItem(a);
    EXPECT_EQ(folder->checkState(0), Qt::Checked);
    // The call returns an invalid QColor here, while the item's text still turns red.
    EXPECT_FALSE(tree.setItemTextColour(b, Qt::red).isValid());
    EXPECT_EQ(b->foreground(0).color(), QColor(Qt::red));

    CCheckListCtrl list;
    list.setColumnCount(2);
    // The header is checked when clicked on the empty list. Adding unchecked rows clears it.
    list.headerClicked(0);
    EXPECT_TRUE(list.checkHeader()->checked());
    list.addRow({"x", "1"});
    list.addRow({"y", "2"});
    EXPECT_FALSE(list.checkHeader()->checked());
    // The header is checked again only once every row is checked, whether through setRowChecked or
    // through the item's own check state.
    list.setRowChecked(0, true);
    list.topLevelItem(1)->setCheckState(0, Qt::Checked);
    EXPECT_TRUE(list.checkHeader()->checked());
}

// Disks carrying several arrays in their partitions are offered as a set; its volumes, with
// their paths, fill the volume list, and the one chosen is read from its own array.
TEST_F(Wizard, ProposeArrayOffersTheArraysOfADiskSet) {
    click("next");
    // The NAS disks are added out of order.
    for (const char* disk : {"disk2.img", "disk0.img", "disk3.img"}) addFile(std::string(QUENLOW_FIXTURE_DIR) + "/nas/" + disk);
    answer = true;
    click("proposeArray");
    // Accepting the proposal takes the wizard straight on to the scan-mode page.
    ASSERT_TRUE(waitFor([&] { return page() == "DriveParsingModes"; }));
    EXPECT_TRUE(messages.back().startsWith("These disks hold 3 arrays and 1 volume group:")) << messages.back().toStdString();
    click("next");
    ASSERT_EQ(page(), "PopulateDriveDlg");
    auto* volumes = get<QTreeWidget>("volumes");
    ASSERT_EQ(volumes->topLevelItemCount(), 3);
    // Column 4 gives the volume's path through its array and volume group.
    EXPECT_EQ(volumes->topLevelItem(2)->text(4), "md2/vg1000/lv");
    volumes->setCurrentItem(volumes->topLevelItem(2));
    click("next");
    ASSERT_EQ(page(), "ParceModeNtfsDlg");
    // 11 << 20 = 11,534,336 bytes: the virtual disk becomes the chosen volume's own array rather
    // than the whole disk set.
    EXPECT_EQ(app.context().raidDisk->sizeBytes(), 11 << 20);
}
