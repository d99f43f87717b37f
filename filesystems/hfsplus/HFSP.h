#pragma once
// The HFS+ parser: the volume header, the extents-overflow file's data-fork records, the
// catalog's leaf nodes (standard mode: the catalog file along all its extents; deep mode:
// a scan of the whole volume for leaf nodes), one entry per folder and file record
// (HfsCatalog) handed to the entry table as a row keyed by its ID with the folder it goes
// below, the list's texts with the stored UTC dates, and each file's data fork as a stream
// (HfsDataStream).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "filesystems/FolderTree.h"
#include "filesystems/VolumeParser.h"
#include "filesystems/hfsplus/HfsCatalog.h"
#include "filesystems/hfsplus/HfsExtentsIndex.h"
#include "filesystems/hfsplus/HfsVolumeHeader.h"

namespace quenlow::fs {

inline constexpr const char* kHfsSelectedText = "HFS+ partition selected....";
inline constexpr const char* kHfsDoneText = "Work Done.";
inline constexpr const char* kHfsAbortedText = "Work Aborted....";
inline constexpr const char* kHfsBlockSizeText = "BlockSize not valid .Aborting..";
inline constexpr const char* kHfsLinkingText = "Maintaining Parent Child....";

class HFSP : public VolumeParser {
public:
    explicit HFSP(const ParserSetup& setup);
    ~HFSP() override;

    ParseOutcome parse(WorkControl& control, Feedback& feedback, Mode mode) override;

    EntryTexts entryTexts(EntryRef entry) override;
    EntryTimes times(EntryRef entry) override;
    Result<EntryData> openData(EntryRef entry, Feedback& feedback) override;

    const HfsCatalog& catalog() const { return catalog_; }
    const HfsVolumeHeader& header() const { return header_; }
    bool scanned() const { return scanMode_; }
    // The data fork's extents in order, completed from the extents-overflow file.
    std::vector<HfsExtent> dataExtents(const HfsCatalogEntry& entry) const;

private:
    ParseOutcome abort(Feedback& feedback, const std::string& reason);
    bool readExtentsOverflow(WorkControl& control, Feedback& feedback);
    // The table's rows, one per catalog entry: standard mode puts each below the folder
    // its key names (a loop of folders is left out), scan mode every folder below the
    // orphan folder and each file below the folder with the nearest lower ID.
    void fillTable(bool orphanFolder);
    void fillTree(Feedback& feedback);
    // Blocks the volume is taken to have: the header's count, or the record's size.
    uint64_t volumeBlocks() const;

    ParserSetup setup_;
    HfsVolumeHeader header_;
    HfsExtentsIndex overflow_;
    HfsCatalog catalog_;
    bool scanMode_ = false;
    TreeItem rootItem_ = kNoItem;
    VolumeHealth overflowHealth_;  // what the extents-overflow file could not give
};

}  // namespace quenlow::fs
