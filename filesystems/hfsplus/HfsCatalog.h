#pragma once
// The records of an HFS+ volume: every folder and file record of the catalog leaves read,
// one entry per ID ordered by ID (the first record read of an ID stays), and in scan mode
// the folder that holds them all.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "filesystems/SyntheticEntries.h"
#include "filesystems/hfsplus/HfsCatalogEntry.h"

namespace quenlow::fs {

inline constexpr uint64_t kHfsRootFolderId = 2;
inline constexpr const char* kHfsOrphanName = kOrphanFolderName;

class HfsCatalog {
public:
    // Takes the folder and file records of one leaf node: names of 1-255 units, folder
    // IDs other than 0, file IDs of 1 and more; records that run past the node are left out.
    void addLeaf(std::span<const uint8_t> node);
    // Orders the entries by ID, keeping the first one read of each ID, and gives each file
    // hard link the data fork, dates and mode of its indirect node.
    void finish();

    // Scan mode: appends an "ORPHAN_ENTRY" folder (ID one above the largest, parent the
    // root) and makes it every folder's parent; files keep the parent they were read with.
    // False (nothing added) when the table holds no entry above ID 1.
    bool addOrphanFolder();

    const HfsCatalogEntry* find(uint64_t id) const;
    const std::vector<HfsCatalogEntry>& entries() const { return entries_; }
    size_t size() const { return entries_.size(); }

    // The folder of the root that holds the indirect nodes of file hard links.
    static const std::string& privateDataName();

private:
    void resolveHardLinks();
    std::vector<HfsCatalogEntry> entries_;
};

}  // namespace quenlow::fs
