/*
 * A wizard page that lists the volumes of the chosen drive and lets the user pick one, optionally
 * with their own sector range and file-system type, before going on to raw recovery or a
 * recovery-mode page. Rows come from one of three sources: the application's disk set, a
 * partition-table listing done on the UI thread, or an advanced scan on a worker thread. All of
 * them land in `choice_`, and `showRows()` rebuilds the tree from `choice_.rows()`. `feedback_`
 * routes status, progress and messages to the widgets. The worker hands records back through
 * `feedback_.call`, and `closing()` or `leaving()` stop it before the page goes.
 */
#include "ui/PopulateDriveDlg.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QToolButton>
#include <algorithm>

#include "disk/FileReadSeekRaid.h"
#include "ui/CMadrelApp.h"
#include "ui/Messages.h"
#include "ui/ParceModeNtfsDlg.h"
#include "ui/RawRecoveryDialog.h"
#include "volumes/Partition.h"

namespace quenlow::ui {

using recovery::VolumeChoice;

namespace {

constexpr const char* kSelectVolumeStatus = "Select volume and click next button...";

// The progress bar takes `int`: negatives become 0 and, for example, 5000000000 becomes
// 2147483647.
int clampInt(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, 0, INT32_MAX)); }

// An edit with up and down arrows: +1, and -1 but not below 0.
QHBoxLayout* spinEdit(QWidget* parent, QLineEdit* edit, QList<QWidget*>& group) {
    auto* row = new QHBoxLayout;
    row->addWidget(edit);
    group << edit;
    // Both arrows join `group` with the edit, so `setCustomEnabled()` enables or disables them
    // together. Down on 0 stays at `max(0, -1) = 0`.
    for (int step : {1, -1}) {
        auto* arrow = new QToolButton(parent);
        arrow->setArrowType(step > 0 ? Qt::UpArrow : Qt::DownArrow);
        arrow->setObjectName(edit->objectName() + (step > 0 ? "Up" : "Down"));
        QObject::connect(arrow, &QToolButton::clicked, edit, [edit, step] {
            const int64_t v = VolumeChoice::leadingNumber(edit->text().toStdString());
            edit->setText(QString::number(std::max<int64_t>(0, v + step)));
        });
        row->addWidget(arrow);
        group << arrow;
    }
    return row;
}

}  // namespace

PopulateDriveDlg::PopulateDriveDlg(CMadrelApp& app, const recovery::ScanSettings& settings)
    : WizardPage(app, "PopulateDriveDlg"),
      settings_(settings),
      choice_(settings.mode == 2 ? VolumeChoice::ScanMode::Advanced : VolumeChoice::ScanMode::Standard),
      feedback_(this) {
    list_ = new QTreeWidget(this);
    list_->setObjectName("volumes");
    // The last column: a GPT entry's own name (the user's label of the partition).
    list_->setHeaderLabels({tr("VOLUME"), tr("FILE_SYSTEM"), tr("VOLUME_SIZE"), tr("START_SECTOR"), tr("GPT_NAME")});
    list_->setRootIsDecorated(false);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Columns 0-2 get width 80 and the start-sector column gets 100. The GPT name column keeps its
    // default width.
    for (int c = 0; c < 4; ++c) list_->setColumnWidth(c, c == 3 ? 100 : 80);
    body()->addWidget(list_, 1);

    auto* actions = new QHBoxLayout;
    filter_ = button(tr("Filter Entries"), tr("Filter volume entries."), "filter");
    addCustom_ = button(tr("Add Custom Volume"), tr("Add Custom Volume entry."), "addCustom");
    stop_ = button(tr("Stop"), tr("Stop"), "stop");
    actions->addWidget(filter_);
    actions->addWidget(addCustom_);
    actions->addStretch(1);
    actions->addWidget(stop_);
    body()->addLayout(actions);

    custom_ = new QCheckBox(tr("Custom Settings For Selected Volume "), this);
    custom_->setObjectName("customSettings");
    body()->addWidget(custom_);
    auto* form = new QFormLayout;
    selectedLabel_ = new QLabel(this);
    selectedLabel_->setObjectName("selectedVolume");
    start_ = new QLineEdit(QStringLiteral("0"), this);
    start_->setObjectName("customStart");
    end_ = new QLineEdit(QStringLiteral("0"), this);
    end_->setObjectName("customEnd");
    fileSystem_ = new QComboBox(this);
    fileSystem_->setObjectName("treatAs");
    for (const auto& e : VolumeChoice::fileSystemEntries()) fileSystem_->addItem(qs(e));
    // No entry is chosen at first, so `onNext()` sends an empty file-system entry unless the user
    // picks one.
    fileSystem_->setCurrentIndex(-1);
    customGroup_ << selectedLabel_ << fileSystem_;
    form->addRow(tr("Selected Volume :"), selectedLabel_);
    form->addRow(tr("Start Sector:"), spinEdit(this, start_, customGroup_));
    form->addRow(tr("End Sector :"), spinEdit(this, end_, customGroup_));
    form->addRow(tr("Treat file system as:"), fileSystem_);
    body()->addLayout(form);

    progress_ = new QProgressBar(this);
    progress_->setObjectName("progress");
    progress_->setRange(0, 1000);
    status_ = new QLabel(this);
    status_->setObjectName("status");
    body()->addWidget(progress_);
    body()->addWidget(status_);

    // Set before the listing or scan below runs, because both report through `feedback_` at once.
    feedback_.onStatus = [this](const std::string& t) { status_->setText(qs(t)); };
    feedback_.onRange = [this](int64_t low, int64_t high) { progress_->setRange(clampInt(low), clampInt(high)); };
    feedback_.onPosition = [this](int64_t p) { progress_->setValue(clampInt(p)); };
    feedback_.onMessage = [this](const std::string& t) { showMessage(this, qs(t)); };

    // Custom settings and Add Custom stay off until a listing or scan has run.
    custom_->setEnabled(false);
    addCustom_->setEnabled(false);
    setCustomEnabled(false);
    connect(custom_, &QCheckBox::toggled, this, [this](bool on) { setCustomEnabled(on); });
    // `showRows()` clears and refills the tree, which emits `currentItemChanged`. The `filling_`
    // guard keeps those signals from reaching `choice_`. A user click goes through `clickRow`,
    // other current-item changes through `selectRow`.
    connect(list_, &QTreeWidget::currentItemChanged, this, [this] { if (!filling_) showSelection(false); });
    connect(list_, &QTreeWidget::itemClicked, this, [this] { showSelection(true); });
    // Back is enabled at once, before the worker has ended; `leaving()` handles Back pressed in
    // that window.
    connect(stop_, &QPushButton::clicked, this, [this] {
        control_.requestStop();
        backButton()->setEnabled(true);
    });
    connect(filter_, &QPushButton::clicked, this, [this] {
        choice_.filter();
        showRows();
    });
    // The new entry starts with range 0-0 and the custom fields on, and Next is allowed even when
    // nothing was listed before.
    connect(addCustom_, &QPushButton::clicked, this, [this] {
        choice_.addCustomVolume();
        custom_->setEnabled(true);
        custom_->setChecked(true);
        setCustomEnabled(true);
        showRows();
        start_->setText(QStringLiteral("0"));
        end_->setText(QStringLiteral("0"));
        nextButton()->setEnabled(true);
    });

    // The advanced scan returns at once and ends in `scanEnded()`. The standard listing runs here,
    // and the bar is set to full afterwards.
    if (settings_.mode == 2) {
        scanAdvanced();
    } else {
        feedback_.progressRange(0, 1000);
        listStandard();
        feedback_.progressPosition(1000);
    }
}

PopulateDriveDlg::~PopulateDriveDlg() { closing(); }

// Muting first keeps the worker's later reports off widgets being destroyed. Stop is then
// requested so that `join()` does not wait for a whole scan.
void PopulateDriveDlg::closing() {
    feedback_.mute();
    control_.requestStop();
    worker_.join();
}

// Fails with "file not opened.." (plus the disk's last error when it has one) both when the disk
// won't open and when there is no RAID disk at all.
bool PopulateDriveDlg::openDisk() {
    disk::FileReadSeekRaid* raid = app_.context().raidDisk.get();
    if (raid != nullptr && raid->open(settings_.driveLabel)) return true;
    QString text = QStringLiteral("file not opened..");
    if (raid != nullptr && !raid->lastError().empty()) text += "\n" + qs(raid->lastError());
    showMessage(this, text);
    return false;
}

// `addCustom_` is hidden for every source. A disk set gives its volumes with no scan and returns
// early, leaving Filter in its constructor state. With no RAID disk the page shows only a message.
void PopulateDriveDlg::listStandard() {
    addCustom_->hide();
    if (const auto& set = app_.diskSet()) {
        // The volumes of every disk, array and logical volume, the path of each in the last column.
        choice_.clear();
        for (const auto& v : set->volumes) {
            choice_.volumes().push_back(v.record);
            // Reuses the GPT-name field, so the last column shows each set volume's path.
            choice_.volumes().back().tableName = v.path;
        }
        choice_.showListing();
        showRows();
        custom_->setEnabled(!choice_.rows().empty());
        progress_->hide();
        stop_->hide();
        feedback_.status(kSelectVolumeStatus);
        nextButton()->setEnabled(!choice_.rows().empty());
        return;
    }
    if (!app_.context().raidDisk) {
        showMessage(this, QStringLiteral("information lost ..go back and parse again"));
        return;
    }
    if (openDisk()) {
        choice_.clear();
        volumes::Partition finder(*app_.context().raidDisk, choice_.volumes(), feedback_, &control_);
        // The finder takes an int flag, 1 for GPT and 0 otherwise.
        finder.gptFormat = settings_.gptFormat ? 1 : 0;
        finder.listPartitions();
        choice_.showListing();
        showRows();
        custom_->setEnabled(!choice_.rows().empty());
    }
    addCustom_->setEnabled(true);
    filter_->setEnabled(true);
    feedback_.status("Finished Scanning.");
    progress_->hide();
    stop_->hide();
    feedback_.status(kSelectVolumeStatus);
    nextButton()->setEnabled(!choice_.rows().empty());
}

// Add Custom, Filter, Next and (once the disk opens) Back stay off until `scanEnded()` or Stop. If
// the disk cannot be opened, only Next is turned back on and the list stays empty.
void PopulateDriveDlg::scanAdvanced() {
    if (app_.diskSet()) {
        showMessage(this, QStringLiteral("The volumes of a disk set come from its metadata: they are listed, not scanned."));
        listStandard();
        return;
    }
    addCustom_->setEnabled(false);
    filter_->setEnabled(false);  // the list changes under the scan
    nextButton()->setEnabled(false);
    disk::FileReadSeekRaid* raid = app_.context().raidDisk.get();
    if (raid == nullptr || !openDisk()) {
        nextButton()->setEnabled(true);
        return;
    }
    choice_.clear();
    list_->clear();
    backButton()->setEnabled(false);
    // A copy, so the worker never reads the page's member settings while the UI thread runs.
    const recovery::ScanSettings s = settings_;
    worker_.start(
        this,
        [this, raid, s] {
            // The finder fills its own list; each record is handed to the page's list on the
            // UI thread, so the two threads never share one.
            std::vector<volumes::VolumeRecord> found;
            volumes::Partition finder(*raid, found, feedback_, &control_);
            finder.skipVolumeSize = s.doNotSkipVolumeSize ? 0 : 1;
            finder.customStartSector = s.customStart;
            finder.customEndSector = s.customEnd;
            finder.totalSectors = raid->totalSectors();
            // Each record is captured by value into the queued call, so the finder's `found` list
            // can change afterwards.
            finder.onScanRecord = [this](const volumes::VolumeRecord& r) {
                feedback_.call([this, r] {
                    choice_.volumes().push_back(r);
                    choice_.addScannedRow(r);
                    showRows();
                });
            };
            finder.scanVolumes();
            // Sectors that could not be read were scanned as zeros: say which.
            if (!finder.unscanned().empty()) feedback_.message(finder.warnings().back());
        },
        [this] { scanEnded(); });
}

// Runs after the worker's job returns, including after a stop. While leaving, the "populated" box
// is skipped so Back is not held up by it.
void PopulateDriveDlg::scanEnded() {
    backButton()->setEnabled(true);
    feedback_.status("Scanned Partitions");
    if (!leaving_) showMessage(this, QStringLiteral("populated partitions...."));
    feedback_.status("Finished Scanning.");
    custom_->setEnabled(!choice_.volumes().empty());
    addCustom_->setEnabled(true);
    filter_->setEnabled(true);
    nextButton()->setEnabled(true);
    progress_->hide();
    stop_->hide();
    feedback_.status(kSelectVolumeStatus);
}

// The tree's rows follow the order of `choice_.rows()`, so a tree index is a row index. The
// selection is reapplied after `filling_` is cleared, so the custom fields show the selected row's
// values.
void PopulateDriveDlg::showRows() {
    filling_ = true;
    list_->clear();
    for (const auto& row : choice_.rows())
        list_->addTopLevelItem(new QTreeWidgetItem(
            QStringList{qs(row.volume), qs(row.fileSystem), qs(row.volumeSize), qs(row.startSector),
                        qs(row.record.tableName)}));
    const int selected = choice_.selectedRow();
    if (selected >= 0 && selected < list_->topLevelItemCount()) list_->setCurrentItem(list_->topLevelItem(selected));
    filling_ = false;
    if (selected >= 0) showSelection(false);
}

// The combo's text goes into `choice_` before `clickRow`/`selectRow`, which may replace it along
// with the range. When they refuse, the fields keep their old contents.
void PopulateDriveDlg::showSelection(bool clicked) {
    auto* item = list_->currentItem();
    if (item == nullptr) return;
    const int row = list_->indexOfTopLevelItem(item);
    choice_.fileSystemEntry = fileSystem_->currentText().toStdString();
    if (clicked ? !choice_.clickRow(row) : !choice_.selectRow(row)) return;
    selectedLabel_->setText(qs(choice_.rows()[row].volume));
    start_->setText(qs(choice_.startText));
    end_->setText(qs(choice_.endText));
    // The combo follows `choice_` only on a click and only when it holds a non-empty entry.
    if (clicked && !choice_.fileSystemEntry.empty()) fileSystem_->setCurrentText(qs(choice_.fileSystemEntry));
}

void PopulateDriveDlg::setCustomEnabled(bool on) {
    for (QWidget* w : customGroup_) w->setEnabled(on);
}

void PopulateDriveDlg::onNext() {
    choice_.customSettings = custom_->isChecked();
    choice_.startText = start_->text().toStdString();
    choice_.endText = end_->text().toStdString();
    // Index -1 means nothing was chosen; then an empty entry is sent, not the combo's text.
    choice_.fileSystemEntry = fileSystem_->currentIndex() >= 0 ? fileSystem_->currentText().toStdString() : "";
    // The selected row is used as an index into the set's volumes, bounded by their count.
    if (const auto& set = app_.diskSet(); set && choice_.selectedRow() >= 0 &&
                                          static_cast<size_t>(choice_.selectedRow()) < set->volumes.size()) {
        // The volume's disk (an array, a logical volume) becomes the disk the next pages read.
        std::string why;
        auto disk = set->openContainer(set->volumes[static_cast<size_t>(choice_.selectedRow())].container, &app_.context(), &why);
        if (!disk) {
            showMessage(this, qs("file not opened..\n" + why));
            return;
        }
        // Moving into the `unique_ptr` releases whichever disk the context held before. If opening
        // fails, the page stays and the old disk is kept.
        app_.context().raidDisk = std::move(disk);
    }
    // `Stay` keeps the page with `next()`'s message. The other outcomes hand the selected volume
    // to the page they name.
    const VolumeChoice::NextResult result = choice_.next();
    switch (result.outcome) {
        case VolumeChoice::Outcome::Stay:
            showMessage(this, qs(result.message));
            return;
        case VolumeChoice::Outcome::RawRecovery:
            app_.forward(this, new RawRecoveryDialog(app_, *choice_.selectedVolume()));
            return;
        case VolumeChoice::Outcome::RecoveryMode:
            app_.forward(this, new ParceModeNtfsDlg(app_, *choice_.selectedVolume()));
            return;
    }
}

// Always lets Back proceed. Only a running worker sets `leaving_` (which silences `scanEnded()`'s
// box), gets a stop request and has `finishServing()` called before this returns.
bool PopulateDriveDlg::leaving() {
    // Back is enabled again by Stop while the scan is still ending: let it end first.
    if (worker_.running()) {
        leaving_ = true;
        control_.requestStop();
        worker_.finishServing();
    }
    return true;
}

}  // namespace quenlow::ui
