#include "filesystems/ntfs/NtfsLinker.h"

#include "filesystems/ntfs/NtfsRecord.h"

namespace quenlow::fs {

void NtfsLinker::link(int64_t i) {
    NtfsEntry& e = table_.at(i);
    const int64_t p = e.parentRef;
    if (p < 0 || p >= table_.size()) {
        e.orphan = NtfsOrphan::Yes;
    } else if (p == i) {
        // Its own parent: the root folder, or an entry that belongs under the orphan
        // folder. Decided once the root is known; never its own child.
        e.orphan = NtfsOrphan::OwnParent;
    } else if (p < i && !table_.at(p).isFolder()) {
        e.orphan = NtfsOrphan::Yes;
    } else {
        // A parent read later may still turn out to hold a file: arrange() decides.
        e.placed = 1;
    }
}

NtfsLinker::Arrangement NtfsLinker::arrange(EntryTable& rows, const char* orphanName, bool deep) {
    Arrangement a;
    NtfsEntry orphanFolder;
    orphanFolder.signature = kFileSignature;
    orphanFolder.kind = NtfsKind::Folder;
    table_.entries.push_back(orphanFolder);
    a.orphanIndex = table_.size() - 1;
    table_.storeName(a.orphanIndex, orphanName);
    const int64_t n = table_.size();

    // The root is the first entry named ".".
    int64_t root = n;
    for (int64_t i = 0; i < n; ++i) {
        if (table_.nameView(i) == ".") {
            root = i;
            break;
        }
    }
    for (int64_t i = 0; i < n; ++i) {
        NtfsEntry& e = table_.at(i);
        if (e.orphan == NtfsOrphan::OwnParent) e.orphan = i == root ? NtfsOrphan::No : NtfsOrphan::Yes;
    }
    if (root < n) table_.at(root).orphan = NtfsOrphan::No;
    a.rootIndex = root < n ? root : -1;
    if (deep || (root > 0 && root < n)) {
        NtfsEntry& o = table_.at(a.orphanIndex);
        o.parentRef = root < n ? root : 0;
        o.selfIndex = a.orphanIndex;
        o.recordFlags = 1;
    }

    const std::vector<RowIndex> parent = parents(a, deep);
    rows.clear();
    for (int64_t i = 0; i < n; ++i) {
        const NtfsEntry& e = table_.at(i);
        rows.add({std::string(table_.nameView(i)), parent[static_cast<size_t>(i)],
                  e.isFolder() ? EntryKind::Folder : EntryKind::File, (e.recordFlags & 1) == 0,
                  static_cast<uint64_t>(e.size)});
    }
    // Orphans are gathered newest first; deep mode puts every entry at its list's head.
    const RowIndex orphan = static_cast<RowIndex>(a.orphanIndex);
    rows.link({.pushAtHead = deep, .newestFirst = orphan});
    std::vector<RowIndex> starts;
    if (a.rootIndex >= 0) starts.push_back(static_cast<RowIndex>(a.rootIndex));
    starts.push_back(orphan);
    rows.cutRevisits(starts);
    return a;
}

std::vector<RowIndex> NtfsLinker::parents(const Arrangement& a, bool deep) {
    const int64_t n = table_.size();
    std::vector<RowIndex> parent(static_cast<size_t>(n), kNoRow);
    const RowIndex orphan = static_cast<RowIndex>(a.orphanIndex);
    if (deep) {
        // Files met before the first folder stay in the orphan folder's list after it.
        RowIndex current = orphan;
        int64_t folders = 0;
        for (int64_t i = 0; i < n; ++i) {
            if (i == a.orphanIndex) continue;
            NtfsEntry& e = table_.at(i);
            e.parentRef = 0;
            if (i == a.rootIndex || !e.hasName) continue;  // the root's own list is not shown
            if (!e.isFolder() || folders > kDeepFolderLimit) {
                parent[static_cast<size_t>(i)] = current;
                continue;
            }
            parent[static_cast<size_t>(i)] = orphan;
            e.parentRef = a.orphanIndex;
            current = static_cast<RowIndex>(i);
            ++folders;
        }
        return parent;
    }
    if (a.rootIndex > 0) parent[static_cast<size_t>(a.orphanIndex)] = static_cast<RowIndex>(a.rootIndex);
    // Slot 0 ($MFT) is in no list, not even the orphan folder's.
    for (int64_t i = 1; i < n; ++i) {
        NtfsEntry& e = table_.at(i);
        if (i == a.orphanIndex || i == a.rootIndex) {
            // A root below a folder of its own is cut out of that folder's list again.
            if (i == a.rootIndex && e.placed && table_.at(e.parentRef).isFolder())
                parent[static_cast<size_t>(i)] = static_cast<RowIndex>(e.parentRef);
            continue;
        }
        // A parent slot that turned out to hold a file hands its children to the orphan
        // folder; a file's child list is never shown.
        if (e.orphan == NtfsOrphan::No && e.placed && !table_.at(e.parentRef).isFolder()) e.orphan = NtfsOrphan::Yes;
        if (e.orphan != NtfsOrphan::No) parent[static_cast<size_t>(i)] = orphan;
        else if (e.placed) parent[static_cast<size_t>(i)] = static_cast<RowIndex>(e.parentRef);
    }
    return parent;
}

}  // namespace quenlow::fs
