#pragma once
// The member page: the machine's disks, the members chosen (newest on top), their partition
// offsets, the RAID level, the RAID-5 parity layout and the stripe size. Next writes them
// into the RAID virtual disk.

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTreeWidget>
#include <array>
#include <utility>
#include <vector>

#include "recovery/DiskSet.h"
#include "recovery/MemberList.h"
#include "ui/WizardPage.h"
#include "ui/Worker.h"

namespace quenlow::ui {

class RaidHardDisksDlg : public WizardPage {
    Q_OBJECT
public:
    RaidHardDisksDlg(CMadrelApp& app, recovery::MemberList::Kind kind);
    recovery::MemberList& members() { return members_; }
    void closing() override { worker_.join(); }

protected:
    void onNext() override;

private:
    void addMember(const QString& path);
    void showRows(int select);
    void chooseLevel(int level);
    void chooseLayout(int layout);
    // Runs the array detection over the members on a worker and offers its proposal; a set
    // of several arrays (or arrays in partitions, or logical volumes) is offered as it is.
    void proposeArray();
    // Offers the disk set found; true when the user takes it (the next page then shows).
    bool offerDiskSet();
    void showSettings();

    recovery::MemberList members_;
    QTreeWidget* available_;
    QTreeWidget* selected_;
    QLineEdit* offsetEdit_;
    QRadioButton* raid0_;
    QRadioButton* raid5_;
    std::vector<std::pair<int, QRadioButton*>> moreLevels_;  // RAID-1, RAID-6, RAID-10, linear
    QComboBox* raid10Layout_;
    std::array<QCheckBox*, 3> layouts_{};
    QComboBox* stripe_;
    recovery::MemberList::ProposalOutcome proposal_;  // written by the worker, so declared before it
    std::unique_ptr<recovery::DiskSet> set_;          // likewise
    Worker worker_;
};

}  // namespace quenlow::ui
