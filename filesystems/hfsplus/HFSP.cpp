/*
 * Parses an HFS+ volume into the entry table and the folder tree. parse reads the volume header,
 * then the extents-overflow file into overflow_ (later extent lists are completed from it), then
 * the catalog's leaf nodes: through the catalog B-tree in standard mode, or by scanning every
 * block in any other mode. HfsCatalog collects entries from those nodes, fillTable turns them into
 * rows, and fillTree puts the first level into the tree. entryTexts, times and openData later
 * answer per-entry requests from catalog_ and header_, so they find nothing until a parse has
 * filled them.
 */
#include "filesystems/hfsplus/HFSP.h"

#include <algorithm>
#include <cstdio>

#include "filesystems/EntryFormat.h"
#include "filesystems/ParserRegistry.h"
#include "filesystems/hfsplus/HfsBTreeFile.h"
#include "filesystems/hfsplus/HfsDataStream.h"
#include "filesystems/hfsplus/HfsNodeScan.h"

namespace quenlow::fs {

namespace {

// The catalog file's ID in HFS+, under which the overflow file keys the catalog's extents beyond
// the header's eight.
constexpr uint32_t kCatalogFileId = 4;

// The volume's size as its record gives it, in bytes.
uint64_t sizeFromRecord(const volumes::VolumeRecord& volume) {
    // A negative record size becomes 0, so later mins and divisions see an empty volume instead of
    // a wrapped unsigned count.
    return static_cast<uint64_t>(std::max<int64_t>(0, volumes::recordSizeBytes(volume)));
}

platform::UnixTime unixOf(uint32_t date) { return {static_cast<int64_t>(date) - kHfsEpochToUnix, 0}; }

// The extents up to the first empty one.
std::vector<HfsExtent> used(const HfsExtents& extents) {
    std::vector<HfsExtent> out;
    for (const HfsExtent& e : extents) {
        // A zero-length extent ends the list: for {A of 5 blocks, empty, C of 3} only A is kept.
        if (e.blockCount == 0) break;
        out.push_back(e);
    }
    return out;
}

}  // namespace

ParserInfo hfsPlusParserInfo() {
    ParserInfo info;
    info.name = "HFS+";
    info.kind = FileSystemKind::HfsPlus;
    info.typeNames = {"HFS+", "hfsplus"};
    info.modes = {Mode::Standard, Mode::Deep};
    info.selectedStatus = kHfsSelectedText;
    info.expandingClearsList = true;
    info.caseInsensitiveNames = true;
    info.refusalHidesRunControls = true;
    info.create = [](const ParserSetup& setup) { return std::make_unique<HFSP>(setup); };
    return info;
}

HFSP::HFSP(const ParserSetup& setup) : setup_(setup) {}

HFSP::~HFSP() = default;

uint64_t HFSP::volumeBlocks() const {
    // Example for the fallback below: no header count, a 1 GiB record and 4096-byte blocks give
    // 262144 blocks; a zero block size gives 0 instead of a division by zero.
    if (header_.totalBlocks != 0) return header_.totalBlocks;
    return header_.blockSize == 0 ? 0 : std::min<uint64_t>(sizeFromRecord(setup_.volume) / header_.blockSize, UINT32_MAX);
}

ParseOutcome HFSP::abort(Feedback& feedback, const std::string& reason) {
    feedback.status(kHfsAbortedText);
    return {Status::failure(reason), false};
}

ParseOutcome HFSP::parse(WorkControl& control, Feedback& feedback, Mode mode) {
    // Earlier results are cleared first, so a second parse does not add to the rows of the first.
    catalog_ = HfsCatalog();
    entryTable_.clear();
    scanMode_ = mode != Mode::Standard;
    rootItem_ = insertRootItem(setup_);
    std::vector<uint8_t> bytes(HfsVolumeHeader::kSize);
    setup_.view.readQuiet(HfsVolumeHeader::kVolumeOffset, bytes.data(), bytes.size());
    header_ = HfsVolumeHeader::parse(bytes);
    const uint32_t blockSize = header_.blockSize;
    // The block size is checked before anything else is read, because every later offset is a
    // block number times it.
    if (!header_.blockSizeValid()) {
        if (scanMode_) feedback.status(kHfsBlockSizeText);
        return abort(feedback, "the volume header's block size (" + std::to_string(blockSize) +
                                   ") is not one of an HFS+ volume");
    }
    // The overflow file is read first: the next step looks up the catalog's extents past the
    // header's eight in it.
    if (!readExtentsOverflow(control, feedback)) return abort(feedback, "the extents-overflow file cannot be read");

    // The catalog along all its extents: the eight of the header, then the overflow file's.
    HfsBTreeFile catalogFile(setup_.view, blockSize, volumeBlocks(),
                             overflow_.complete(kCatalogFileId, header_.catalogFile.extents, header_.catalogFile.totalBlocks),
                             header_.catalogFile.logicalSize);
    if (!catalogFile.open()) {
        if (scanMode_) feedback.status(kHfsBlockSizeText);
        return abort(feedback, "the catalog file's header node cannot be read");
    }
    auto addLeaf = [&](auto, std::span<const uint8_t> node) { catalog_.addLeaf(node); };
    // Health starts from what the overflow read found; the catalog adds its unreadable nodes and
    // record counts only in standard mode.
    VolumeHealth health = overflowHealth_;
    if (!scanMode_) {
        catalogFile.reportTo(&health.unreadable, MetadataKind::CatalogNodes, &health.consistency);
        catalogFile.forEachNode(control, feedback, addLeaf);
    } else {
        // Every block of the volume as its record gives it, up to the end of the source.
        uint64_t bytesToScan = sizeFromRecord(setup_.volume);
        // A negative source length leaves the record's size as the limit. Example: a 10 GiB record
        // on an 8 GiB source with 4096-byte blocks scans 2097152 blocks.
        if (int64_t source = setup_.view.sourceLength(); source >= 0)
            bytesToScan = std::min(bytesToScan, static_cast<uint64_t>(source));
        const uint64_t blocks = std::min<uint64_t>(bytesToScan / blockSize, UINT32_MAX);  // HFS+ counts blocks in 32 bits
        if (blocks == 0 || catalogFile.nodeSize() < blockSize) {
            feedback.status(kHfsBlockSizeText);
            return abort(feedback, "the volume is too small for a catalog node or its node size is below its block size");
        }
        HfsNodeScan(setup_.view, blockSize, catalogFile.nodeSize(), blocks).scan(control, feedback, addLeaf);
    }
    catalog_.finish();
    if (scanMode_) {
        // The result of addOrphanFolder tells fillTable whether the catalog's last entry is an
        // orphan folder.
        fillTable(catalog_.addOrphanFolder());
    } else {
        feedback.status(kHfsLinkingText);
        feedback.progressRange(0, static_cast<int64_t>(catalog_.size()));
        fillTable(false);
        // The linking is already done when this shows, so the text names the full count twice and
        // the bar is set to its end.
        char text[96];
        std::snprintf(text, sizeof text, "Maintaining Parent Child for record %zu of %zu....", catalog_.size(),
                      catalog_.size());
        feedback.status(text);
        feedback.progressPosition(static_cast<int64_t>(catalog_.size()));
    }
    fillTree(feedback);
    feedback.status(kHfsDoneText);
    // The HFS+ worker has its own ending: no completion sequence follows.
    ParseOutcome outcome{Status::success(), false};
    health.consistency.entries = catalog_.size();
    outcome.health = health;
    return outcome;
}

bool HFSP::readExtentsOverflow(WorkControl& control, Feedback& feedback) {
    const HfsForkData& fork = header_.extentsFile;
    overflowHealth_ = {};
    if (fork.logicalSize == 0) return true;  // no overflow records
    // The extents file's own extents are all in the header.
    HfsBTreeFile file(setup_.view, header_.blockSize, volumeBlocks(), used(fork.extents), fork.logicalSize);
    if (!file.open()) return false;
    // No consistency counter: the overflow nodes report unreadable ranges but are not counted as
    // records.
    if (!scanMode_) file.reportTo(&overflowHealth_.unreadable, MetadataKind::ExtentsNodes, nullptr);
    file.forEachNode(control, feedback, [&](uint32_t, std::span<const uint8_t> node) { overflow_.addLeaf(node); });
    return true;
}

void HFSP::fillTable(bool orphanFolder) {
    const std::vector<HfsCatalogEntry>& entries = catalog_.entries();
    // orphan is the last entry's index only when an orphan folder was added; otherwise kNoRow
    // leaves scan-mode rows without a parent.
    const RowIndex orphan = orphanFolder ? static_cast<RowIndex>(entries.size() - 1) : kNoRow;
    RowIndex lastFolder = orphan;
    std::vector<RowIndex> firstLevel;
    for (RowIndex i = 0; i < entries.size(); ++i) {
        const HfsCatalogEntry& e = entries[i];
        EntryRow row{e.name, kNoRow, e.isFolder() ? EntryKind::Folder : EntryKind::File};
        // Clamped so the size fits a signed 64-bit value.
        if (e.isFile()) row.size = std::min<uint64_t>(e.logicalSize, INT64_MAX);
        // Scan mode: entries [folder A, file 1, folder B, file 2, orphan] give A and B below the
        // orphan, 1 below A and 2 below B; a file before any folder goes below the orphan.
        if (scanMode_) {
            if (orphan != kNoRow && i != orphan) row.parent = e.isFolder() ? orphan : lastFolder;
            if (e.isFolder() && i != orphan) lastFolder = i;
        } else if (const HfsCatalogEntry* p = e.parentRef == 0 ? nullptr : catalog_.find(e.parentRef);
                   p != nullptr && p->isFolder() && p->id != e.id) {
            // The parent is the entry with ID parentRef, used only if it is a folder other than
            // the entry itself; rows are added in entry order, so its position in entries is its
            // row.
            row.parent = static_cast<RowIndex>(p - entries.data());
        }
        // First-level rows are chosen by parentRef in both modes, even where scan mode set the
        // orphan as parent.
        if (e.parentRef == kHfsRootFolderId) firstLevel.push_back(i);
        entryTable_.add(std::move(row));
    }
    std::vector<EntryRef> ids;
    ids.reserve(entries.size());
    for (const HfsCatalogEntry& e : entries) ids.push_back(e.id);
    // Rows are keyed by catalog IDs in row order, the same keys catalog_.find takes for the refs
    // passed in later.
    entryTable_.keyRows(std::move(ids));
    // Scan-mode parents cannot form a loop: folders hang below the orphan, whose own row gets no
    // parent.
    if (!scanMode_) entryTable_.leaveLoopsOut();
    entryTable_.link({.pushAtHead = true});
    entryTable_.showRows(firstLevel);
}

void HFSP::fillTree(Feedback& feedback) {
    const std::vector<EntryRef>& refs = entryTable_.firstLevel();
    for (size_t i = 0; i < refs.size(); ++i) {
        // A status every 4096 entries and at the last one: 10000 refs report at 1, 4097, 8193 and
        // 10000. The loop only reports; the tree is filled afterwards in one call.
        if (i % 4096 == 0 || i + 1 == refs.size()) {
            char text[64];
            std::snprintf(text, sizeof text, isFolder(refs[i]) ? "found folder at Node %zu" : "found file at Node %zu", i + 1);
            feedback.status(text);
        }
    }
    // HFS+ gives its first-level folders their placeholders itself: no completion follows.
    fillFirstLevel(setup_.tree, rootItem_, refs, true);
}

// ---------------------------------------------------------------------------------------
// Entries as the browse and save steps see them

EntryTexts HFSP::entryTexts(EntryRef entry) {
    EntryTexts texts;
    const HfsCatalogEntry* e = catalog_.find(entry);
    // Unknown refs and synthetic entries get empty texts: no dates and no attributes.
    if (e == nullptr || e->synthetic) return texts;
    texts.created = dateTextFromUnix(unixOf(e->createDate).seconds);
    texts.accessed = dateTextFromUnix(unixOf(e->accessDate).seconds);
    texts.modified = dateTextFromUnix(unixOf(e->contentModDate).seconds);
    static const struct {
        uint16_t bit;
        const char* marker;
    } kMarkers[] = {{0x40, "-Owner:X"}, {0x80, "-Owner:W"}, {0x100, "-Owner:R"}, {0x1, "-OX"}, {0x2, "-OW"},
                    {0x4, "-OR"},       {0x8, "-GX"},       {0x10, "-GW"},       {0x20, "-GR"}};
    // Markers follow the array's order, not the bits': mode 0x1A4 sets 0x100, 0x80, 0x20 and 0x4
    // and gives "-Owner:W-Owner:R-OR-GR".
    for (const auto& m : kMarkers)
        if (e->fileMode & m.bit) texts.attributes += m.marker;
    return texts;
}

EntryTimes HFSP::times(EntryRef entry) {
    EntryTimes t;
    const HfsCatalogEntry* e = catalog_.find(entry);
    if (e == nullptr || e->synthetic) return t;
    t.created = unixOf(e->createDate);
    t.accessed = unixOf(e->accessDate);
    t.modified = unixOf(e->contentModDate);  // the date the list shows as the modification time
    t.changed = unixOf(e->attributeModDate);
    return t;
}

std::vector<HfsExtent> HFSP::dataExtents(const HfsCatalogEntry& e) const {
    const uint64_t blockSize = header_.blockSize;
    // A zero block size would divide by zero below.
    if (blockSize == 0) return {};
    const uint64_t size = std::min<uint64_t>(e.logicalSize, volumeBlocks() * blockSize);
    const uint64_t owner = e.dataId != HfsCatalogEntry::kNone ? e.dataId : e.id;  // a hard link's: its node's
    // The size is capped at the volume's bytes and rounded up to blocks: 10000 bytes with
    // 4096-byte blocks ask complete for 3 blocks.
    return overflow_.complete(static_cast<uint32_t>(owner), e.extents, size / blockSize + (size % blockSize != 0));
}

Result<EntryData> HFSP::openData(EntryRef entry, Feedback&) {
    const HfsCatalogEntry* e = catalog_.find(entry);
    if (e == nullptr) return Status::failure("not an entry of this volume");
    EntryData data;
    data.times = times(entry);
    if (e->isFile())
        data.stream = HfsDataStream::open(setup_.view, header_.blockSize, volumeBlocks(), dataExtents(*e), e->logicalSize);
    else
        data.stream = std::make_unique<MemoryStream>(std::vector<uint8_t>{});
    data.size = data.stream->size();
    return data;
}

}  // namespace quenlow::fs
