/*
 * Runs the scan of one chosen volume and lets the user browse its folder tree, search it, save
 * folders or files, and check files for damage. The tree adapter and session come either from the
 * advanced options page or from this page, which opens its own session on the RAID disk. Parse,
 * search, save and check each run one at a time through worker_. state_ records which work is
 * running, and applyState enables the controls from it. feedback_ carries status, detail,
 * progress, messages and questions to the page's widgets. closing stops and joins the worker and
 * mutes feedback before the page goes.
 */
#include "ui/VolumeScanDlg.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QSplitter>
#include <algorithm>

#include "disk/FileReadSeekRaid.h"
#include "recovery/AdvancedInput.h"
#include "recovery/ArrayWarnings.h"
#include "ui/CMadrelApp.h"
#include "ui/Messages.h"
#include "ui/ParceModeNtfsDlg.h"
#include "ui/advanceOptions.h"

namespace quenlow::ui {

using recovery::BrowseState;

namespace {

constexpr const char* kSearchHint = "* Use \"|\" to find multiple file type ";

// Fits 64-bit progress values into QProgressBar's int range, for example -5 gives 0 and
// 5,000,000,000 gives 2,147,483,647.
int clampInt(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, 0, INT32_MAX)); }

// The greyed tree's background: each component of the window colour 10 lower (one below
// 10 stays).
int dimmed(int component) { return component < 10 ? component : component - 10; }

// Appends every item of from to to and copies the current index. Items already in to stay, and a
// null source leaves to as it was.
void copyList(QComboBox* to, const QComboBox* from) {
    if (from == nullptr) return;
    for (int i = 0; i < from->count(); ++i) to->addItem(from->itemText(i));
    to->setCurrentIndex(from->currentIndex());
}

}  // namespace

// With an advanced page, its tree adapter is shared. Without one, the page owns a fresh one.
// buildControls must run before attach because it creates treeView_, and the parse starts last,
// once the tree is attached.
VolumeScanDlg::VolumeScanDlg(CMadrelApp& app, ParceModeNtfsDlg& modes, advanceOptions* advanced)
    : WizardPage(app, "VolumeScanDlg"), advanced_(advanced), feedback_(this) {
    if (advanced_ != nullptr) {
        tree_ = &advanced_->tree();
    } else {
        ownTree_ = std::make_unique<FolderTreeAdapter>();
        tree_ = ownTree_.get();
    }
    buildControls();
    tree_->attach(treeView_);
    startParse(modes);
}

void VolumeScanDlg::buildControls() {
    // Next is hidden because this page is left only through Back.
    nextButton()->hide();
    auto* title = new QLabel(tr("VOLUME-SCAN"), this);
    title->setObjectName("title");
    body()->addWidget(title);

    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(tr("Volume Data:"), this));
    volumeData_ = new QLineEdit(this);
    volumeData_->setObjectName("volumeData");
    volumeData_->setReadOnly(true);
    top->addWidget(volumeData_, 1);
    pattern_ = new QLineEdit(this);
    pattern_->setObjectName("searchPattern");
    top->addWidget(pattern_, 1);
    search_ = button(tr("Search"), tr("Search"), "search");
    top->addWidget(search_);
    auto* hint = new QLabel(kSearchHint, this);
    hint->setObjectName("searchHint");
    top->addWidget(hint);
    body()->addLayout(top);

    auto* split = new QSplitter(this);
    treeView_ = new CXHtmlTree(split);
    treeView_->setObjectName("tree");
    list_ = new CCheckListCtrl(split);
    list_->setObjectName("fileList");
    list_->setColumnCount(7);
    list_->setHeaderLabels({tr("File(s) List"), tr("Creation Time"), tr("Access Time"), tr("Modification Time"),
                            tr("Size"), tr("Attribute"), tr("Damaged")});
    const int widths[] = {80, 90, 90, 90, 80, 70, 80};
    // Each column gets twice its base width, so the file name column starts at 160 px.
    for (int c = 0; c < 7; ++c) list_->setColumnWidth(c, widths[c] * 2);
    list_->setAllColumnsShowFocus(true);
    // The file list gets twice the tree's share of the splitter's width.
    split->setStretchFactor(1, 2);
    body()->addWidget(split, 1);
    // The tree's own palette is saved once so greyTree can restore it after a search.
    treePalette_ = treeView_->palette();

    auto* run = new QHBoxLayout;
    progress_ = new QProgressBar(this);
    progress_->setObjectName("progress");
    run->addWidget(progress_, 1);
    pause_ = button(tr("Pause"), tr("Pause"), "pause");
    resume_ = button(tr("Resume"), tr("Resume"), "resume");
    stop_ = button(tr("Stop"), tr("Stop"), "stop");
    for (QPushButton* b : {pause_, resume_, stop_}) run->addWidget(b);
    body()->addLayout(run);
    status_ = new QLabel(this);
    status_->setObjectName("status");
    detail_ = new QLabel(this);
    detail_->setObjectName("detail");
    body()->addWidget(status_);
    body()->addWidget(detail_);

    auto* out = new QHBoxLayout;
    out->addWidget(new QLabel(tr("Output folder:"), this));
    output_ = new QLineEdit(this);
    output_->setObjectName("outputFolder");
    out->addWidget(output_, 1);
    chooseFolder_ = new QToolButton(this);
    chooseFolder_->setObjectName("chooseFolder");
    chooseFolder_->setText(QStringLiteral("..."));
    chooseFolder_->setToolTip(tr("Choose the output folder"));
    out->addWidget(chooseFolder_);
    save_ = button(tr("Save"), tr("Save the selected folder's files"), "save");
    out->addWidget(save_);
    check_ = button(tr("Check Damage"),
                    tr("List the selected folder's files whose data cannot all be read, without saving them"),
                    "checkDamage");
    out->addWidget(check_);
    body()->addLayout(out);

    // Advanced mode's choices, kept as the advanced input page made them; never shown.
    auto* hidden = new QFormLayout;
    advEntries_ = new QComboBox(this);
    advEntries_->setObjectName("advancedEntries");
    advSectors_ = new QComboBox(this);
    advSectors_->setObjectName("advancedSectorsPerCluster");
    advHeaps_ = new QComboBox(this);
    advHeaps_->setObjectName("advancedHeaps");
    auto* inputLabel = new QLabel(tr("ADVANCED INPUT :"), this);
    auto* entryLabel = new QLabel(tr("TFS :"), this);
    auto* sectorLabel = new QLabel(tr("Sector Per Cluster :"), this);
    auto* heapLabel = new QLabel(tr("Heap Offset :"), this);
    hidden->addRow(inputLabel);
    hidden->addRow(entryLabel, advEntries_);
    hidden->addRow(sectorLabel, advSectors_);
    hidden->addRow(heapLabel, advHeaps_);
    body()->addLayout(hidden);
    // These widgets are listed together so they can all be kept hidden. They exist only to hold
    // the advanced choices copied in startParse.
    advancedWidgets_ = {advEntries_, advSectors_, advHeaps_, inputLabel, entryLabel, sectorLabel, heapLabel};
    for (QWidget* w : advancedWidgets_) w->hide();

    feedback_.onStatus = [this](const std::string& t) { status_->setText(qs(t)); };
    feedback_.onDetail = [this](const std::string& t) { detail_->setText(qs(t)); };
    // The range is clamped like each position.
    feedback_.onRange = [this](int64_t low, int64_t high) { progress_->setRange(clampInt(low), clampInt(high)); };
    // A position past the bar's maximum is held at the maximum, for example 150 on a 0 to 100 bar
    // shows 100.
    feedback_.onPosition = [this](int64_t p) { progress_->setValue(std::min(clampInt(p), progress_->maximum())); };
    feedback_.onMessage = [this](const std::string& t) { showMessage(this, qs(t)); };
    // The worker's question gets the yes or no answer the user gives.
    feedback_.onAsk = [this](const std::string& q) { return askYesNo(this, qs(q)); };

    // Expanding an item and clicking its label both go through browse and differ only in the step
    // the view takes.
    connect(treeView_, &QTreeWidget::itemExpanded, this,
            [this](QTreeWidgetItem* item) { browse(item, [this](fs::TreeItem i) { view_->expanding(i); }); });
    connect(treeView_, &CXHtmlTree::labelClicked, this,
            [this](QTreeWidgetItem* item) { browse(item, [this](fs::TreeItem i) { view_->labelClick(i); }); });
    connect(treeView_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) { doubleClicked(item); });
    connect(list_, &CCheckListCtrl::rowCheckClicked, this, [this](int row, bool was) { listCheckClicked(row, was); });
    connect(search_, &QPushButton::clicked, this, [this] { startSearch(); });
    connect(save_, &QPushButton::clicked, this, [this] { startSave(); });
    connect(check_, &QPushButton::clicked, this, [this] { startCheck(); });
    connect(chooseFolder_, &QToolButton::clicked, this, [this] {
        const QString folder = chooseFolder(this, tr("Choose the output folder"));
        if (!folder.isEmpty()) output_->setText(folder);
    });
    // Pauses are counted and honoured where the worker polls for Stop, so a paused worker
    // holds nothing the page waits for.
    connect(pause_, &QPushButton::clicked, this, [this] {
        if (!session_ || !worker_.running()) return;
        session_->control().pause();
        status_->setText(recovery::kPausePressedText);
    });
    connect(resume_, &QPushButton::clicked, this, [this] {
        if (!session_ || !worker_.running()) return;
        session_->control().resume();
        status_->setText(recovery::kResumePressedText);
    });
    connect(stop_, &QPushButton::clicked, this, [this] {
        // Stop needs no running worker. A stop set between jobs is cleared when a parse or search
        // starts.
        if (!session_) return;
        session_->control().requestStop();
        status_->setText(recovery::kStopPressedText);
    });
}

// With an advanced page, its choices are copied, its session is borrowed and its feedback is
// redirected here. Otherwise, when a RAID disk exists, a session is opened with the mode chosen on
// the modes page. The session pointer is copied into a local so the work lambda captures it by
// value.
void VolumeScanDlg::startParse(ParceModeNtfsDlg& modes) {
    const volumes::VolumeRecord& volume = modes.volume();
    volumeData_->setText(qs(volume.volumeNumber));
    disk::FileReadSeekRaid* raid = app_.context().raidDisk.get();
    if (advanced_ != nullptr) {
        copyList(advEntries_, advanced_->findChild<QComboBox*>("entries"));
        copyList(advSectors_, advanced_->findChild<QComboBox*>("sectorsPerCluster"));
        copyList(advHeaps_, advanced_->findChild<QComboBox*>("heaps"));
        session_ = advanced_->session();
        if (session_ != nullptr) session_->setFeedback(feedback_);
    } else if (raid != nullptr) {
        recovery::VolumeSession::Options options;
        options.mode = modes.choice().mode();
        options.rootLabel = app_.context().rootLabel;
        options.context = &app_.context();
        std::string error;
        ownSession_ = recovery::VolumeSession::open(*raid, volume, *tree_, feedback_, options, error);
        session_ = ownSession_.get();
    }
    if (session_ == nullptr) {
        // No virtual disk: the program has to begin again; otherwise the volume is not one
        // this program reads (the session said so) and Back leads to another choice.
        if (raid == nullptr) showMessage(this, qs(recovery::kRestartText));
        // The restart message is shown only when there is no RAID disk. state_ is told which of
        // the two failures this was.
        state_.failedToStart(raid == nullptr);
        applyState();
        return;
    }
    // The folder view reads the session's parser and the shared tree. Its damage marks come from
    // marks_, which startCheck refills.
    view_ = std::make_unique<recovery::FolderView>(session_->parser(), *tree_);
    view_->setExpandingClearsList(session_->info().expandingClearsList);
    view_->setDamageMarks(&marks_);
    inheritChecks_ = session_->info().checksReachChildren;
    // A stop pressed during the advanced input page's candidate search is not this parse's.
    session_->control().clearStop();
    releasePauses();
    state_.start(BrowseState::Work::Parse);
    applyState();
    showRunControls(true);
    recovery::VolumeSession* session = session_;
    worker_.start(
        this, [this, session] { parseOutcome_ = session->parse(); }, [this] { parseEnded(); });
}

// closing runs first, so no worker is using the session when its feedback is handed back. The
// feedback and the tree are handed back only if they still point at this page, so a newer page
// that took them over keeps them.
VolumeScanDlg::~VolumeScanDlg() {
    closing();
    // A page that went Back is deleted later: a new page may have taken the borrowed session
    // and tree over by then, and keeps them.
    if (advanced_ != nullptr && session_ != nullptr && &session_->feedback() == &feedback_)
        session_->setFeedback(advanced_->feedback());
    if (tree_->view() == treeView_) tree_->attach(nullptr);
}

// Stop is requested only while work runs. Muting feedback_ stops calls into this page's widgets,
// and join waits for the worker to end.
void VolumeScanDlg::closing() {
    if (worker_.running()) {
        if (session_) session_->control().requestStop();
        status_->setText(recovery::kAllStoppedText);
    }
    feedback_.mute();
    worker_.join();
}

bool VolumeScanDlg::leaving() {
    // Back is held while work runs; a press that comes anyway waits for nothing: the page
    // stays until its worker has ended.
    return !worker_.running() && state_.backEnabled();
}

void VolumeScanDlg::releasePauses() {
    // Pauses pressed for an earlier worker are not this one's.
    if (session_)
        while (session_->control().resume()) {
        }
}

void VolumeScanDlg::parseEnded() {
    // Items the parse added to the tree are flushed before the state changes and the buttons are
    // enabled again.
    tree_->flush();
    state_.finish();
    // A parse that stopped at its boot-sector check leaves the bar and its buttons shown.
    if (parseOutcome_.complete || parseOutcome_.status.ok() || session_->info().refusalHidesRunControls)
        showRunControls(false);
    applyState();
    // What the parse could not read, or a volume that does not read as one file system, is
    // told once, after the parse.
    if (const std::string health = recovery::parseHealthText(parseOutcome_.health); !health.empty())
        showMessage(this, qs(health));
}

// Sets the enabled state of each control from state_. During a search the tree's state is left to
// greyTree. Save and Check are disabled during a search, a save or a check, but not during a
// parse. The output folder can be changed except while saving or checking.
void VolumeScanDlg::applyState() {
    const BrowseState::Work work = state_.work();
    backButton()->setEnabled(state_.backEnabled());
    if (work != BrowseState::Work::Search) treeView_->setEnabled(state_.browsable());
    search_->setEnabled(state_.browsable());
    // Save stays pressable during the parse: it says what the page waits for.
    const bool saving = work == BrowseState::Work::Save || work == BrowseState::Work::Check;
    save_->setEnabled(work != BrowseState::Work::Search && !saving);
    check_->setEnabled(work != BrowseState::Work::Search && !saving);
    output_->setEnabled(!saving);
    chooseFolder_->setEnabled(!saving);
}

void VolumeScanDlg::showRunControls(bool shown) {
    for (QWidget* w : std::initializer_list<QWidget*>{progress_, pause_, resume_, stop_}) w->setVisible(shown);
}

// Grey copies the saved palette, lowers each base colour component by 10 through dimmed and takes
// the disabled text colour, in all three colour groups. White, 255,255,255, becomes 245,245,245.
// Ungrey restores the saved palette and enables the tree only when state_ allows browsing.
void VolumeScanDlg::greyTree(bool grey) {
    if (!grey) {
        treeView_->setPalette(treePalette_);
        treeView_->setEnabled(state_.browsable());
        return;
    }
    QPalette p = treePalette_;
    const QColor window = p.color(QPalette::Active, QPalette::Base);
    const QColor background(dimmed(window.red()), dimmed(window.green()), dimmed(window.blue()));
    const QColor text = p.color(QPalette::Disabled, QPalette::Text);
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(g, QPalette::Base, background);
        p.setColor(g, QPalette::Text, text);
    }
    treeView_->setPalette(p);
    treeView_->setEnabled(false);
}

// Ignored when browsing is not allowed, when there is no view, or when the widget item maps to no
// tree item. The check state and the first child are read before the step, so a changed first
// child shows that new children appeared under a checked folder. The list is then redrawn.
void VolumeScanDlg::browse(QTreeWidgetItem* item, const std::function<void(fs::TreeItem)>& step) {
    if (!state_.browsable() || !view_ || item == nullptr) return;
    const fs::TreeItem id = tree_->itemOf(item);
    if (id == fs::kNoItem) return;
    const bool checked = treeView_->getCheck(item) == 1;
    const fs::TreeItem firstBefore = tree_->firstChild(id);
    step(id);
    tree_->flush();
    // Children shown now take the check of their folder.
    if (inheritChecks_ && checked && tree_->firstChild(id) != firstBefore) treeView_->setCheck(item, true);
    drawRows();
}

// A folder is browsed with the view's double-click step. A file is saved to the output folder
// through runSave. Any other entry does nothing.
void VolumeScanDlg::doubleClicked(QTreeWidgetItem* item) {
    if (!state_.browsable() || !view_ || item == nullptr) return;
    const fs::TreeItem id = tree_->itemOf(item);
    const fs::EntryRef entry = tree_->data(id);
    if (entry == fs::kNoEntry) return;
    fs::VolumeParser& parser = session_->parser();
    if (parser.isFolder(entry)) {
        browse(item, [this](fs::TreeItem i) { view_->doubleClick(i, {}, silentFeedback(), session_->control()); });
        return;
    }
    if (!parser.isFile(entry)) return;
    const std::string out = output_->text().toStdString();
    const std::string name = parser.name(entry);
    runSave([this, entry, out] { return output::FolderSaver(session_->parser(), feedback_, session_->control(), session_->volumeBytes()).saveFile(entry, out); },
            [this, out, name](const output::SaveReport& report) {
                const std::string text = recovery::singleFileText(report, out, name);
                if (text.empty()) return;
                status_->setText(qs(text));
                // Some file systems tell a clean save on the status line only; a file that
                // could not be saved, or only in part, is told on every file system.
                const bool clean = report.written != 0 && report.failures.empty() && report.damaged.empty();
                if (!clean || !session_->info().quietCleanSave) showMessage(this, qs(text));
            });
}

// Redraws only when the view's rows revision has changed since the last draw. Each row keeps its
// tree item id under Qt::UserRole in column 0 for listCheckClicked.
void VolumeScanDlg::drawRows() {
    if (view_->rowsRevision() == drawnRevision_) return;
    drawnRevision_ = view_->rowsRevision();
    list_->removeAllRows();
    for (const recovery::ListRow& row : view_->rows()) {
        QTreeWidgetItem* r = list_->addRow({qs(row.name), qs(row.texts.created), qs(row.texts.accessed),
                                            qs(row.texts.modified), qs(row.size), qs(row.texts.attributes),
                                            qs(row.damaged)});
        r->setData(0, Qt::UserRole, QVariant::fromValue<qint64>(row.item));
    }
}

void VolumeScanDlg::listCheckClicked(int row, bool wasChecked) {
    QTreeWidgetItem* r = list_->topLevelItem(row);
    if (r == nullptr || !view_) return;
    // Rows without stored data, such as the search rows added in startSearch, give kNoItem.
    // mirrorListCheck decides whether anything is mirrored into the tree.
    const fs::TreeItem item = r->data(0, Qt::UserRole).isValid() ? r->data(0, Qt::UserRole).toLongLong() : fs::kNoItem;
    const auto mirror = recovery::mirrorListCheck(view_->searchResultsShown(), item, wasChecked);
    if (!mirror) return;
    if (QTreeWidgetItem* w = tree_->widgetItem(mirror->item)) treeView_->setCheck(w, mirror->checked);
}

// The list is cleared and drawnRevision_ is set to the view's current revision, so drawRows does
// not draw folder rows over the results. The pattern and the root label are read before the work
// starts, so the work reads no widget itself.
void VolumeScanDlg::startSearch() {
    if (!state_.browsable() || !session_) return;
    list_->removeAllRows();
    view_->setSearchResultsShown(true);
    drawnRevision_ = view_->rowsRevision();  // the list now shows search results
    const std::string pattern = pattern_->text().toStdString();
    const std::string rootLabel = tree_->text(tree_->root());
    // A stop pressed during earlier work must not cut this search short.
    session_->control().clearStop();
    releasePauses();
    state_.start(BrowseState::Work::Search);
    greyTree(true);
    applyState();
    showRunControls(true);
    recovery::VolumeSession* session = session_;
    worker_.start(
        this,
        [this, session, pattern, rootLabel] {
            // Each result goes through feedback_.call rather than straight to the list. Search
            // rows store no tree item, unlike the rows from drawRows.
            session->search(pattern, feedback_, [this, &rootLabel](const recovery::SearchRow& row) {
                feedback_.call([&] {
                    list_->addRow({qs(row.shownPath(rootLabel)), qs(row.texts.created), qs(row.texts.accessed),
                                   qs(row.texts.modified), qs(row.sizeText), qs(row.texts.attributes)});
                });
            });
        },
        [this] {
            state_.finish();
            greyTree(false);
            showRunControls(false);
            applyState();
        });
}

// Refuses with state_'s text, or with a request for a folder when the cleaned output path is
// empty. The current tree item's entry must qualify as a save folder, otherwise nothing happens.
// Only a report whose outcome is Saved is shown, with one read line per RAID member appended when
// a RAID disk exists.
void VolumeScanDlg::startSave() {
    if (const std::string refusal = state_.saveRefusal(); !refusal.empty()) {
        showMessage(this, qs(refusal));
        return;
    }
    const std::string out = output_->text().toStdString();
    if (output::FolderSaver::cleanOutputFolder(out).empty()) {
        showMessage(this, QStringLiteral("select output folder"));
        return;
    }
    // The selected item decides what is saved (the check boxes play no part).
    const fs::EntryRef folder = tree_->data(tree_->itemOf(treeView_->currentItem()));
    if (folder == fs::kNoEntry || !session_->parser().qualifiesAsSaveFolder(folder)) return;
    runSave([this, folder, out] { return output::FolderSaver(session_->parser(), feedback_, session_->control(), session_->volumeBytes()).saveFolder(folder, out); },
            [this, out](const output::SaveReport& report) {
                if (report.outcome != output::SaveReport::Outcome::Saved) return;
                status_->setText(qs(recovery::saveSummaryLine(report, parseOutcome_.health)));
                std::string text = recovery::saveSummaryText(report, out, parseOutcome_.health);
                if (const disk::FileReadSeekRaid* raid = app_.context().raidDisk.get(); raid != nullptr)
                    for (const std::string& line : recovery::memberReadLines(raid->readCounts(), raid->health()))
                        text += "\n" + line;
                showReport(this, tr("Save summary"), qs(text));
            });
}

// The root item checks everything from the first level with an empty base path. Any other item
// must be a qualifying folder or a file, otherwise nothing happens. Found files are collected in
// checkFound_ during the work. Only at the end are marks_ rebuilt, the view's damage refreshed and
// the rows redrawn.
void VolumeScanDlg::startCheck() {
    if (const std::string refusal = state_.saveRefusal(); !refusal.empty()) {
        showMessage(this, qs(refusal));
        return;
    }
    // The selected folder, the selected file, or with the root item everything.
    const fs::TreeItem item = tree_->itemOf(treeView_->currentItem());
    const fs::EntryRef entry = tree_->data(item);
    fs::VolumeParser& parser = session_->parser();
    const bool everything = item != fs::kNoItem && item == tree_->root();
    if (!everything && (entry == fs::kNoEntry || !(parser.qualifiesAsSaveFolder(entry) || parser.isFile(entry)))) return;
    const std::string base = everything ? std::string() : tree_->text(item);
    releasePauses();
    state_.start(BrowseState::Work::Check);
    applyState();
    treeView_->setEnabled(false);
    showRunControls(true);
    checkFound_.clear();
    worker_.start(
        this,
        [this, entry, base, everything] {
            fs::VolumeParser& p = session_->parser();
            output::DamageCheck check(p, feedback_, session_->control());
            auto found = [this](const output::DamagedFile& f) { checkFound_.push_back(f); };
            lastCheck_ = everything         ? check.checkEntries(p.firstLevel(), base, found)
                         : p.isFolder(entry) ? check.checkFolder(entry, base, found)
                                             : check.checkFile(entry, base, found);
        },
        [this] {
            state_.finish();
            detail_->clear();
            showRunControls(false);
            applyState();
            marks_.clear();
            for (const output::DamagedFile& f : checkFound_) marks_.mark(f);
            view_->refreshDamage();
            drawRows();
            status_->setText(qs(recovery::damageSummaryLine(lastCheck_)));
            showReport(this, tr("Damage check"), qs(recovery::damageSummaryText(lastCheck_, checkFound_)));
        });
}

// Serves both the single-file save and the folder save. The save function's report is kept in
// lastSave_ and passed to after once the work has ended and the controls are enabled again.
void VolumeScanDlg::runSave(const std::function<output::SaveReport()>& save,
                            const std::function<void(const output::SaveReport&)>& after) {
    releasePauses();
    state_.start(BrowseState::Work::Save);
    applyState();
    treeView_->setEnabled(false);
    showRunControls(true);
    worker_.start(
        this, [this, save] { lastSave_ = save(); },
        [this, after] {
            state_.finish();
            detail_->clear();
            showRunControls(false);
            applyState();
            after(lastSave_);
        });
}

}  // namespace quenlow::ui
