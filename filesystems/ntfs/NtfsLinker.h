#pragma once
// Places an NTFS entry table into folders. While the table is parsed each FILE_NAME says
// whether its entry goes below the parent it names (link); afterwards arrange() finds the
// root, adds the orphan folder as the root's last child, sends every entry without a usable
// parent below it, and hands the entries to the entry table as rows, which links and cuts
// the lists.

#include <cstdint>

#include "filesystems/EntryTable.h"
#include "filesystems/ntfs/NtfsTable.h"

namespace quenlow::fs {

class NtfsLinker {
public:
    explicit NtfsLinker(NtfsTable& table) : table_(table) {}

    // Entry `index` goes below the parent its FILE_NAME names, or is an orphan.
    void link(int64_t index);

    struct Arrangement {
        int64_t rootIndex = -1;    // -1 when no root was found
        int64_t orphanIndex = -1;  // the synthetic "ORPHAN_ENTRY" folder
    };
    // Appends the orphan folder named `orphanName` to the table, arranges the tree and
    // fills `rows` with one row per entry. In `deep` mode (a table of records gathered from
    // anywhere on the volume, whose parent references mean nothing) every folder goes
    // directly below the orphan folder, newest first, and every file below the folder found
    // last before it.
    Arrangement arrange(EntryTable& rows, const char* orphanName, bool deep);
    // Deep mode: folders placed directly below the orphan folder; later ones go below the
    // last of them.
    static constexpr int64_t kDeepFolderLimit = 100000;

private:
    // The folder each entry goes below; kNoRow for none.
    std::vector<RowIndex> parents(const Arrangement& a, bool deep);

    NtfsTable& table_;
};

}  // namespace quenlow::fs
