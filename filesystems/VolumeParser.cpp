/*
 * Builds the tree's first level for a parser from its entries, through the parser's own virtual
 * name, folder, deletion and children tests.
 */
#include "filesystems/VolumeParser.h"

#include "filesystems/SyntheticEntries.h"

namespace quenlow::fs {

void VolumeParser::fillFirstLevel(FolderTree* tree, TreeItem root, const std::vector<EntryRef>& entries,
                                  bool placeholders) const {
    if (tree == nullptr) return;
    for (EntryRef ref : entries) {
        const bool folder = isFolder(ref);
        TreeItem item = tree->insertItem(root, name(ref), folder, ref);
        if (isDeleted(ref)) tree->setRed(item);
        // The placeholder carries entry 0 and is not a folder.
        if (placeholders && folder && hasChildren(ref)) tree->insertItem(item, kPlaceholderName, false, 0);
    }
    tree->expand(root);
}

}  // namespace quenlow::fs
