/*
 * FolderView fills a folder tree lazily from a volume parser and keeps a list of rows for what the
 * user picks in it. Each tree item carries a parser entry as its data; a folder with children
 * first gets one placeholder child, which populate swaps for the real children when needed.
 * Clicking a folder's label or double-clicking it lists its children in rows, while
 * double-clicking a file saves it. Each change to the rows bumps rowsRevision_ so a view can tell
 * the list changed.
 */
#include "recovery/FolderView.h"

#include "recovery/BrowseRules.h"
#include "recovery/ParseCompletion.h"

namespace quenlow::recovery {

FolderView::FolderView(fs::VolumeParser& parser, fs::FolderTree& tree) : parser_(parser), tree_(tree) {}

void FolderView::clearRows() {
    rows_.clear();
    ++rowsRevision_;
}

bool FolderView::isFolderEntry(uint64_t entry) const {
    return entry != fs::kNoEntry && parser_.isFolder(entry);
}

bool FolderView::populate(fs::TreeItem item, bool forLabelClick) {
    uint64_t entry = tree_.data(item);
    if (!isFolderEntry(entry)) return false;
    fs::TreeItem first = tree_.firstChild(item);
    if (first != fs::kNoItem) {
        // Any first child other than the placeholder (its text with data 0) means the item is
        // filled already; returning false keeps its children from being added twice.
        if (tree_.text(first) != kPlaceholderText || tree_.data(first) != 0) return false;
        tree_.deleteItem(first);
    }
    for (fs::EntryRef child : output::FolderSaver::childrenOf(parser_, entry)) {
        bool folder = parser_.isFolder(child);
        fs::TreeItem added = tree_.insertItem(item, parser_.name(child), folder, child);
        // The placeholder makes the child show as expandable without reading its own children yet.
        if (folder && parser_.hasChildren(child)) tree_.insertItem(added, kPlaceholderText, false, 0);
        if (forLabelClick && parser_.isDeleted(child)) tree_.setRed(added);
    }
    return true;
}

void FolderView::expanding(fs::TreeItem item) {
    populate(item, false);
    // Rows are cleared only when the option is set and the folder turned out to have children.
    if (expandingClearsList_ && tree_.firstChild(item) != fs::kNoItem) clearRows();
}

ListRow FolderView::rowFor(fs::TreeItem item, bool textsToo) {
    ListRow row;
    row.name = tree_.text(item);
    row.item = item;
    if (textsToo) {
        uint64_t entry = tree_.data(item);
        row.texts = parser_.entryTexts(entry);
        row.size = parser_.sizeText(entry);
    }
    if (marks_ != nullptr) row.damaged = marks_->text(tree_.data(item));
    return row;
}

void FolderView::refreshDamage() {
    // With no marks set, every row's damage text becomes empty.
    for (ListRow& row : rows_) row.damaged = marks_ != nullptr ? marks_->text(tree_.data(row.item)) : std::string();
    ++rowsRevision_;
}

void FolderView::labelClick(fs::TreeItem item) {
    uint64_t entry = tree_.data(item);
    if (entry == fs::kNoEntry) return;
    if (parser_.isFolder(entry)) {
        populate(item, true);
        if (tree_.firstChild(item) == fs::kNoItem) return;
        clearRows();
        searchResultsShown_ = false;
        for (fs::TreeItem c = tree_.firstChild(item); c != fs::kNoItem; c = tree_.nextSibling(c)) {
            uint64_t childEntry = tree_.data(c);
            // Only file entries become rows; subfolders stay in the tree only.
            if (childEntry != fs::kNoEntry && !parser_.isFolder(childEntry) && parser_.isFile(childEntry))
                rows_.push_back(rowFor(c, true));
        }
    } else if (parser_.isFile(entry)) {
        clearRows();
        searchResultsShown_ = false;
        rows_.push_back(rowFor(item, true));
    }
}

output::SaveReport FolderView::doubleClick(fs::TreeItem item, const std::string& outputFolder, Feedback& feedback,
                                           WorkControl& control) {
    uint64_t entry = tree_.data(item);
    if (entry == fs::kNoEntry) return {};
    if (parser_.isFolder(entry)) {
        populate(item, false);
        if (tree_.firstChild(item) != fs::kNoItem) {
            clearRows();
            // These rows get no entry texts or size, and searchResultsShown_ is left as it was.
            for (fs::TreeItem c = tree_.firstChild(item); c != fs::kNoItem; c = tree_.nextSibling(c))
                if (!tree_.isFolderItem(c)) rows_.push_back(rowFor(c, false));
        }
        return {};
    }
    output::FolderSaver saver(parser_, feedback, control);
    return saver.saveFile(entry, outputFolder);
}

}  // namespace quenlow::recovery
