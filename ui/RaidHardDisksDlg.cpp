/*
 * Builds the wizard page where the RAID members are chosen: readable whole disks or image files,
 * each member's partition offset and mapfile, and the level, layout, stripe size and read timeout.
 * Every control writes into members_, and showRows and showSettings redraw the table and controls
 * from it, so members_ holds all of the page's state. Propose Array copies the member names, runs
 * detection through worker_ and reads proposal_ and set_ in the completion callback. A layered
 * disk set found there can jump straight to DriveParsingModes. Next clears the application's disk
 * set and forwards only when members_.next() returns no text.
 */
#include "ui/RaidHardDisksDlg.h"

#include <QButtonGroup>
#include <algorithm>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>

#include "disk/FileReadSeekRaid.h"
#include "disk/ImageFormat.h"
#include "platform/BlockDevices.h"
#include "ui/CMadrelApp.h"
#include "ui/DriveParsingModes.h"
#include "ui/Messages.h"

namespace quenlow::ui {

using recovery::MemberList;

namespace {

// Makes a flat, multi-column list out of a QTreeWidget. Items are only ever top-level, so the root
// decoration is turned off. Clicks select whole rows, and every column gets the same width, for
// example 150 px for each of the three columns of the selected list.
QTreeWidget* listWidget(QWidget* parent, const QStringList& columns, int width, const char* name) {
    auto* list = new QTreeWidget(parent);
    list->setObjectName(name);
    list->setHeaderLabels(columns);
    list->setRootIsDecorated(false);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setAlternatingRowColors(true);
    for (int c = 0; c < columns.size(); ++c) list->setColumnWidth(c, width);
    return list;
}

}  // namespace

// Kind decides what the page offers. Drives lists the machine's readable whole disks and hides Add
// VHD File. Any other kind disables the available list and hides Add>> and Add Image File, so
// members come only from the file choosers and Add Missing Disk.
RaidHardDisksDlg::RaidHardDisksDlg(CMadrelApp& app, MemberList::Kind kind)
    : WizardPage(app, "RaidHardDisksDlg"), members_(kind, app.context()) {
    const bool drives = kind == MemberList::Kind::Drives;
    auto* grid = new QGridLayout;
    // A stretch factor of 1 lets the grid take the body's spare height.
    body()->addLayout(grid, 1);

    grid->addWidget(new QLabel(tr("Available:"), this), 0, 0);
    available_ = listWidget(this, {tr("HardDisk")}, 100, "available");
    // The available list fills column 0 over rows 1 to 4, the buttons sit in column 1 and the
    // selected list spans columns 2 and 3, so the offset row and the level rows below can line up
    // under it.
    grid->addWidget(available_, 1, 0, 4, 1);
    grid->addWidget(new QLabel(tr("Selected:"), this), 0, 2);
    // The first header names the member type: a disk in Drives mode, a VHD file otherwise. The
    // other two columns show the offset and the mapfile that showRows fills in from
    // members_.rows().
    selected_ = listWidget(this, {drives ? tr("HardDisk") : tr("VHD-FILE:"), tr("PARTITION_OFFSET"), tr("MAPFILE")}, 150,
                           "selected");
    grid->addWidget(selected_, 1, 2, 4, 2);

    auto* addDrive = button(tr("Add>>"), tr("Add"), "addDrive");
    auto* addVhd = button(tr("Add VHD File"), tr("Add VHD file"), "addVhd");
    auto* addImage = button(tr("Add Image File"), tr("Add a raw disk image file"), "addImage");
    auto* addMissing = button(tr("Add Missing Disk"), tr("Add Missing Disk"), "addMissing");
    auto* remove = button(tr("Remove"), tr("Remove"), "remove");
    // The array detection reads the members and fills level, layout, stripe, member order
    // and offsets.
    auto* propose = button(tr("Propose Array"),
                           tr("Read the members (in any order, MISSING for one that is gone) and propose the RAID "
                              "level, layout, stripe size, member order and offsets"),
                           "proposeArray");
    auto* column = new QVBoxLayout;
    for (QWidget* w : {static_cast<QWidget*>(addDrive), static_cast<QWidget*>(addVhd), static_cast<QWidget*>(addImage),
                       static_cast<QWidget*>(addMissing), static_cast<QWidget*>(remove), static_cast<QWidget*>(propose)})
        column->addWidget(w);
    // The trailing stretch keeps the buttons packed at the top of the column.
    column->addStretch(1);
    grid->addLayout(column, 1, 1, 4, 1);

    auto* offsetRow = new QHBoxLayout;
    offsetEdit_ = new QLineEdit(this);
    offsetEdit_->setObjectName("offsetEdit");
    auto* change = button(tr("change Partition offset"), tr("Change partition offset of the selected disk"), "changeOffset");
    // A member imaged by GNU ddrescue: what its mapfile does not call copied is unreadable.
    auto* mapfile = button(tr("Mapfile..."),
                           tr("Give the selected member the GNU ddrescue mapfile of its image: the parts ddrescue could "
                              "not copy are read as unreadable, never as the zeros the image holds there"),
                           "chooseMapfile");
    offsetRow->addWidget(offsetEdit_);
    offsetRow->addWidget(change);
    offsetRow->addWidget(mapfile);
    // The offset editor and its two buttons sit under the selected list and act on that list's
    // current row.
    grid->addLayout(offsetRow, 5, 2, 1, 2);

    auto* levels = new QHBoxLayout;
    raid0_ = new QRadioButton(tr("RAID-0"), this);
    raid0_->setObjectName("raid0");
    raid5_ = new QRadioButton(tr("RAID-5"), this);
    raid5_->setObjectName("raid5");
    // The group is exclusive, so checking any level button, fixed or added below, unchecks the
    // others.
    auto* levelGroup = new QButtonGroup(this);
    levelGroup->addButton(raid0_);
    levelGroup->addButton(raid5_);
    levels->addWidget(raid0_);
    levels->addWidget(raid5_);
    // Each (level, name) pair from moreLevels gives one more radio button. A negative level is
    // named "linear" and any other level "raid<n>", so level 6 becomes "raid6". The pair is kept
    // in moreLevels_ so showSettings can check the button whose level equals members_.level().
    for (const auto& [level, name] : MemberList::moreLevels()) {
        auto* button = new QRadioButton(qs(name), this);
        button->setObjectName(level < 0 ? QStringLiteral("linear") : QStringLiteral("raid%1").arg(level));
        levelGroup->addButton(button);
        levels->addWidget(button);
        moreLevels_.emplace_back(level, button);
        connect(button, &QRadioButton::clicked, this, [this, l = level] { chooseLevel(l); });
    }
    // The RAID-10 layout choice stays disabled until level 10 is chosen. chooseLevel and
    // showSettings switch it on and off.
    raid10Layout_ = new QComboBox(this);
    raid10Layout_->setObjectName("raid10Layout");
    raid10Layout_->setToolTip(tr("RAID-10 copies as Linux md lays them out: n near, f far, o offset, and how many"));
    for (const auto& l : MemberList::raid10LayoutEntries()) raid10Layout_->addItem(qs(l));
    raid10Layout_->setEnabled(false);
    levels->addWidget(raid10Layout_);
    levels->addStretch(1);
    levels->addWidget(new QLabel(tr("STRIP_SIZE in sectors:"), this));
    stripe_ = new QComboBox(this);
    stripe_->setObjectName("stripe");
    for (const auto& s : MemberList::stripeEntries()) stripe_->addItem(qs(s));
    stripe_->setCurrentText(qs(members_.stripeText));
    levels->addWidget(stripe_);
    // A disk that stops answering is left after this long and read as missing.
    levels->addWidget(new QLabel(tr("Read timeout in seconds:"), this));
    auto* timeout = new QSpinBox(this);
    timeout->setObjectName("readTimeout");
    // The range runs from 0 to 86400 s, one day. At the minimum, 0, the spin box shows "wait for
    // ever" in place of the number.
    timeout->setRange(0, 86400);
    timeout->setSpecialValueText(tr("wait for ever"));
    timeout->setValue(members_.readTimeoutSeconds);
    timeout->setToolTip(tr("How long one read of a member may last before the member is taken for a disk that stopped "
                           "answering and read as MISSING from then on"));
    levels->addWidget(timeout);
    // A new value goes straight into members_. No other step copies the timeout out of the widget.
    connect(timeout, &QSpinBox::valueChanged, this, [this](int seconds) { members_.readTimeoutSeconds = seconds; });
    grid->addLayout(levels, 6, 0, 1, 4);
    auto* layoutRow = new QHBoxLayout;
    // The three layout boxes map index i to layout number i+1, so layouts_[1] is named "layout2"
    // and calls chooseLayout(2). chooseLayout then checks only the box equal to members_.layout(),
    // so the boxes act as one exclusive choice.
    for (int i = 0; i < 3; ++i) {
        layouts_[i] = new QCheckBox(qs(MemberList::layoutTexts()[i]), this);
        layouts_[i]->setObjectName(QStringLiteral("layout%1").arg(i + 1));
        layouts_[i]->setEnabled(false);
        layoutRow->addWidget(layouts_[i]);
        connect(layouts_[i], &QCheckBox::clicked, this, [this, i] { chooseLayout(i + 1); });
    }
    grid->addLayout(layoutRow, 7, 0, 1, 4);

    // RAID-0 and RAID-5 have fixed levels. The extra levels got their handlers in the loop above.
    connect(raid0_, &QRadioButton::clicked, this, [this] { chooseLevel(0); });
    connect(raid5_, &QRadioButton::clicked, this, [this] { chooseLevel(5); });
    // The stripe and RAID-10 texts are copied into members_ each time they change, so members_
    // never needs to read the combo boxes.
    connect(stripe_, &QComboBox::currentTextChanged, this, [this](const QString& t) { members_.stripeText = t.toStdString(); });
    connect(raid10Layout_, &QComboBox::currentTextChanged, this,
            [this](const QString& t) { members_.raid10LayoutText = t.toStdString(); });
    // Nothing is added when no disk is current or its text is empty.
    connect(addDrive, &QPushButton::clicked, this, [this] {
        auto* item = available_->currentItem();
        if (item != nullptr && !item->text(0).isEmpty()) addMember(item->text(0));
    });
    // addMember ignores an empty path, so a cancelled chooser adds nothing.
    connect(addVhd, &QPushButton::clicked, this, [this] { addMember(chooseFile(this, tr("Add VHD File"))); });
    // Each image's format is told by its content; the filter only helps to find them.
    connect(addImage, &QPushButton::clicked, this, [this] {
        addMember(chooseFile(this, tr("Add Image File"),
                             tr("Disk images (%1);;All files (*)").arg(QString::fromLatin1(disk::imageNamePatterns()))));
    });
    // The new MISSING row is redrawn with row 0 selected.
    connect(addMissing, &QPushButton::clicked, this, [this] {
        members_.addMissing();
        showRows(0);
    });
    // Row is -1 when nothing is selected. A non-empty text from members_.remove is shown and
    // leaves the table as it was. Otherwise the table is redrawn with no row selected.
    connect(remove, &QPushButton::clicked, this, [this] {
        const int row = selected_->currentItem() != nullptr ? selected_->indexOfTopLevelItem(selected_->currentItem()) : -1;
        if (std::string text = members_.remove(row); !text.empty()) showMessage(this, qs(text));
        else showRows(-1);
    });
    connect(propose, &QPushButton::clicked, this, [this] { proposeArray(); });
    // The offset text is passed as typed. Only when members_ accepts it is the table redrawn, with
    // the same row kept selected.
    connect(change, &QPushButton::clicked, this, [this] {
        const int row = selected_->currentItem() != nullptr ? selected_->indexOfTopLevelItem(selected_->currentItem()) : -1;
        if (members_.changeOffset(row, offsetEdit_->text().toStdString())) showRows(row);
    });

    // Without a selected row or a chosen file nothing happens. A warning from setMapfile is shown,
    // but the table is redrawn either way.
    connect(mapfile, &QPushButton::clicked, this, [this] {
        const int row = selected_->currentItem() != nullptr ? selected_->indexOfTopLevelItem(selected_->currentItem()) : -1;
        if (row < 0) return;
        const QString path = chooseFile(this, tr("Mapfile of the selected member"));
        if (path.isEmpty()) return;
        if (std::string text = members_.setMapfile(row, path.toStdString()); !text.empty())
            showMessage(this, qs(text), QMessageBox::Warning);
        showRows(row);
    });

    if (drives) {
        addVhd->hide();
        // The machine's whole disks that can be read, the last one on top. Those that cannot
        // (no root, not in the disk group) are not offered: one note says what to do.
        size_t unreadable = 0;
        // Each readable disk is inserted at index 0, so the one listed last ends on top. The
        // tooltip gives the model and the size in 512-byte sectors, for example 1,000,204,886,016
        // bytes gives 1,953,525,168 sectors.
        for (const auto& d : platform::listWholeDisks()) {
            if (!platform::mayRead(d.path)) {
                ++unreadable;
                continue;
            }
            auto* item = new QTreeWidgetItem(QStringList{qs(d.path)});
            item->setToolTip(0, QStringLiteral("%1 (%2 sectors)").arg(qs(d.model)).arg(d.sizeBytes / 512));
            available_->insertTopLevelItem(0, item);
        }
        // The note appears only when at least one disk was skipped. %n takes that count, so the
        // sentence agrees with one drive or several.
        if (unreadable > 0) {
            auto* note = new QLabel(
                tr("%n drive(s) of this computer cannot be read without administrator rights and are not listed. "
                   "Start the wizard from the menu (it asks for the administrator password), or run "
                   "\"pkexec quenlow-wizard\", or join the \"disk\" group and log in again. Image files can be added "
                   "as they are.",
                   nullptr, static_cast<int>(unreadable)),
                this);
            note->setObjectName("drivesNeedRights");
            note->setWordWrap(true);
            grid->addWidget(note, 8, 0, 1, 4);
        }
    } else {
        available_->setEnabled(false);
        addDrive->hide();
        addImage->hide();
    }
}

// Adds a path as a member. An empty path is ignored. When members_ returns a question about a path
// added again, a No answer stops here. A failed add shows its error only if the error is
// non-empty, so a failure with no text is silent. A successful add redraws with row 0 selected.
void RaidHardDisksDlg::addMember(const QString& path) {
    if (path.isEmpty()) return;
    if (std::string question = members_.addedAgainQuestion(path.toStdString());
        !question.empty() && !askYesNo(this, qs(question)))
        return;
    std::string error;
    if (!members_.add(path.toStdString(), error)) {
        if (!error.empty()) showMessage(this, qs(error), QMessageBox::Warning);
        return;
    }
    showRows(0);
}

// Rebuilds the whole table from members_.rows(). A select that is negative or past the last row
// leaves no current item, for example showRows(-1) after a removal.
void RaidHardDisksDlg::showRows(int select) {
    selected_->clear();
    for (const auto& row : members_.rows()) selected_->addTopLevelItem(new QTreeWidgetItem(QStringList{qs(row.name), qs(row.offset), qs(row.mapfile)}));
    if (select >= 0 && select < selected_->topLevelItemCount()) selected_->setCurrentItem(selected_->topLevelItem(select));
}

// members_ decides which layout boxes are enabled and which one is checked for the new level. The
// page only mirrors that, and enables the RAID-10 layout list only for level 10.
void RaidHardDisksDlg::chooseLevel(int level) {
    members_.chooseLevel(level);
    for (int i = 0; i < 3; ++i) {
        layouts_[i]->setEnabled(members_.layoutsEnabled());
        layouts_[i]->setChecked(members_.layout() == i + 1);
    }
    raid10Layout_->setEnabled(members_.level() == 10);
}

// The boxes are rechecked from members_.layout(), not from the clicked box, so a second click on
// the checked box shows what members_ kept.
void RaidHardDisksDlg::chooseLayout(int layout) {
    members_.chooseLayout(layout);
    for (int i = 0; i < 3; ++i) layouts_[i]->setChecked(members_.layout() == i + 1);
}

// Pushes every setting in members_ back into the controls, as after a proposal is applied. The
// level buttons, the RAID-10 layout and its enabled state, the layout boxes and the stripe text
// all follow members_.
void RaidHardDisksDlg::showSettings() {
    raid0_->setChecked(members_.level() == 0);
    raid5_->setChecked(members_.level() == 5);
    for (const auto& [level, button] : moreLevels_) button->setChecked(members_.level() == level);
    raid10Layout_->setCurrentText(qs(members_.raid10LayoutText));
    raid10Layout_->setEnabled(members_.level() == 10);
    for (int i = 0; i < 3; ++i) {
        layouts_[i]->setEnabled(members_.layoutsEnabled());
        layouts_[i]->setChecked(members_.layout() == i + 1);
    }
    stripe_->setCurrentText(qs(members_.stripeText));
}

// Starts array detection. The page is disabled and shows a wait cursor until the completion
// callback runs. The names and the kind are copied into the work lambda, so the work never reads
// members_.
void RaidHardDisksDlg::proposeArray() {
    if (members_.rows().empty()) {
        showMessage(this, tr("Add the members first: in any order, with Add Missing Disk for one that is gone."));
        return;
    }
    const auto names = members_.memberNames();
    const auto kind = members_.kind();
    setEnabled(false);
    setCursor(Qt::WaitCursor);
    worker_.start(
        this,
        [this, names, kind] {
            proposal_ = MemberList::propose(names, kind);
            // set_ is cleared first, so a set left by an earlier proposal is never offered again.
            // A new set is assembled only for drives, and only when no member is a MISSING name.
            set_.reset();
            if (kind == MemberList::Kind::Drives &&
                std::none_of(names.begin(), names.end(), [](const std::string& n) { return disk::FileReadSeekRaid::isMissingName(n); }))
                set_ = std::make_unique<recovery::DiskSet>(recovery::DiskSet::assemble(names));
        },
        [this] {
            setEnabled(true);
            unsetCursor();
            // A layered disk set the user takes replaces the proposal. An unusable proposal is
            // only reported, and a usable one fills the page only after a Yes.
            if (offerDiskSet()) return;
            if (!proposal_.usable) {
                showMessage(this, qs(proposal_.text), QMessageBox::Warning);
                return;
            }
            if (!askYesNo(this, qs(proposal_.text + "\n\nFill the page with this proposal?"))) return;
            members_.applyProposal(proposal_.proposal);
            showRows(0);
            showSettings();
        });
}

// Returns false when no set was assembled, when the set is not layered, or when the user declines.
// On acceptance the set is moved into the application, which leaves set_ empty, and the page
// forwards to DriveParsingModes.
bool RaidHardDisksDlg::offerDiskSet() {
    if (set_ == nullptr || !recovery::layered(*set_)) return false;
    if (!askYesNo(this, qs(recovery::summary(*set_) +
                           "\n\nUse them? The volume list then shows the volumes of every array and logical volume.")))
        return false;
    app_.diskSet() = std::move(set_);
    app_.forward(this, new DriveParsingModes(app_));
    return true;
}

void RaidHardDisksDlg::onNext() {
    app_.diskSet().reset();  // Next takes the page's own settings
    // members_.next() returns an empty text when it accepts the settings. Any other text is shown
    // and the page stays.
    if (std::string text = members_.next(); !text.empty()) {
        showMessage(this, qs(text));
        return;
    }
    app_.forward(this, new DriveParsingModes(app_));
}

}  // namespace quenlow::ui
