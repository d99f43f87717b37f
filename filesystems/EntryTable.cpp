#include "filesystems/EntryTable.h"

namespace quenlow::fs {

void EntryTable::clear() {
    rows_.clear();
    firstLevel_.clear();
}

bool EntryTable::moveUnder(RowIndex row, RowIndex folder) {
    if (row >= rows_.size() || folder >= rows_.size()) return false;
    RowIndex n = folder;
    for (size_t steps = 0; steps <= rows_.size(); ++steps) {
        if (n == row) return false;
        if (n >= rows_.size()) break;
        RowIndex up = rows_[n].parent;
        if (up == n) break;
        n = up;
    }
    rows_[row].parent = folder;
    return true;
}

void EntryTable::link(SiblingOrder order) {
    for (EntryRow& r : rows_) r.firstChild = r.nextSibling = kNoRow;
    // Appending keeps each list's last row, so that linking stays linear.
    std::vector<RowIndex> last(order.pushAtHead ? 0 : rows_.size(), kNoRow);
    for (RowIndex i = 0; i < rows_.size(); ++i) {
        const RowIndex p = rows_[i].parent;
        if (p >= rows_.size() || p == i || (order.parentsFirst && p > i)) continue;
        if (order.pushAtHead) {
            rows_[i].nextSibling = rows_[p].firstChild;
            rows_[p].firstChild = i;
            continue;
        }
        if (last[p] == kNoRow)
            rows_[p].firstChild = i;
        else
            rows_[last[p]].nextSibling = i;
        last[p] = i;
    }
}

EntryRef EntryTable::firstChild(EntryRef folder) const {
    const EntryRow* r = row(folder);
    return r == nullptr || r->firstChild >= rows_.size() ? kNoEntry : refOf(r->firstChild);
}

EntryRef EntryTable::nextSibling(EntryRef entry) const {
    const EntryRow* r = row(entry);
    return r == nullptr || r->nextSibling >= rows_.size() ? kNoEntry : refOf(r->nextSibling);
}

void EntryTable::showChildrenOf(RowIndex folder, RowIndex also) {
    firstLevel_.clear();
    bool alsoShown = false;
    if (folder < rows_.size()) {
        for (EntryRef c = firstChild(refOf(folder)); c != kNoEntry; c = nextSibling(c)) {
            if (rows_[c - 1].kind == EntryKind::Other) continue;
            firstLevel_.push_back(c);
            alsoShown = alsoShown || c == refOf(also);
        }
    }
    if (!alsoShown && also < rows_.size()) firstLevel_.push_back(refOf(also));
}

}  // namespace quenlow::fs
