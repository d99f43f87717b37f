/*
 * Turns an XFS volume into the program's entry table. parse finds the superblock, collects the
 * inode chunks from the groups' B+trees, and reads and checks every in-use inode into known_,
 * which is kept sorted by number for listed. In deep mode it then scans every block for inode
 * chunks to add freed inodes. Finally it walks folders breadth first from the root, adding one row
 * and one Record for each name. Rows find their Record by position, which entryTexts, times and
 * openData rely on; a file's data is read only when openData reads its inode again.
 */
#include "filesystems/xfs/XfsParser.h"

#include <algorithm>
#include <bit>

#include "filesystems/EntryFormat.h"
#include "filesystems/ParserRegistry.h"
#include "filesystems/SyntheticEntries.h"
#include "filesystems/ext/ext2Class.h"
#include "filesystems/xfs/XfsDataStream.h"

namespace quenlow::fs {

namespace {

// A directory's data lies below 32 GiB of its logical space; its leaf and free blocks above.
constexpr uint64_t kFolderDataLimit = uint64_t{32} << 30;
// The inode type a directory entry's file type names.
constexpr uint16_t kTypeOfFileType[] = {0, 0x8000, 0x4000, 0x2000, 0x6000, 0x1000, 0xC000, 0xA000};

// The most deleted inodes deep mode keeps (memory stays bounded on a volume that has seen
// many millions of files come and go).
constexpr size_t kMostFree = size_t{1} << 22;

// Whether a byte of [offset, offset + length) of a read could not be read.
bool lost(const disk::VolumeView::ReadReport& report, size_t offset, size_t length) {
    // An overlap test of half-open ranges against both the failed and the past-the-source parts of
    // the report.
    for (const std::vector<disk::ByteRange>* list : {&report.failed, &report.pastSource})
        for (const disk::ByteRange& r : *list)
            if (r.offset < offset + length && r.end() > offset) return true;
    return false;
}

}  // namespace

ParserInfo xfsParserInfo() {
    ParserInfo info;
    info.name = "XFS";
    info.kind = FileSystemKind::Xfs;
    info.typeNames = {"XFS"};
    info.modes = {Mode::Standard, Mode::Deep};
    info.create = [](const ParserSetup& setup) { return std::make_unique<XfsParser>(setup); };
    return info;
}

XfsParser::XfsParser(const ParserSetup& setup) : setup_(setup), volume_(setup.view) {}

void XfsParser::fault(std::string text) {
    // Only the first 10 messages are kept; the counter keeps going so parse can report how many
    // were left out.
    if (faultCount_++ < 10) faults_.push_back(std::move(text));
}

ParseOutcome XfsParser::parse(WorkControl& control, Feedback& feedback, Mode mode) {
    // All state is reset, so parse may run again on the same parser.
    records_.clear();
    entryTable_.clear();
    known_.clear();
    strays_.clear();
    faults_.clear();
    faultCount_ = 0;
    rootItem_ = insertRootItem(setup_);
    const int64_t volumeBytes = volumes::recordSizeBytes(setup_.volume);
    if (volumeBytes == 0) return {Status::failure("the volume's size is 0: nothing to read"), true};
    std::string note;
    if (!volume_.findSuperblock(volumeBytes, control, note))
        return {Status::failure("no sound XFS superblock was found on the volume"), true};
    if (!note.empty()) feedback.message(note);
    // Health counts start only once a superblock has been found.
    health_ = {};
    feedback.status("reading the inode B+trees....");
    std::vector<std::string> treeFaults;
    const std::vector<XfsGroupChunk> chunks = volume_.inodeChunks(control, health_, treeFaults);
    for (std::string& f : treeFaults) fault(std::move(f));
    readChunks(chunks, control, feedback);
    // deep_ must be set before walk, because descend asks listFolder for removed names only in
    // deep mode.
    deep_ = mode == Mode::Deep;
    if (deep_) scanChunks(control, feedback);
    walk(control, feedback, deep_);
    for (const std::string& f : faults_) feedback.message(f);
    if (faultCount_ > faults_.size())
        feedback.message("and " + std::to_string(faultCount_ - faults_.size()) + " more damaged structures");
    entryTable_.showChildrenOf(0);
    fillFirstLevel(setup_.tree, rootItem_, entryTable_.firstLevel());
    ParseOutcome outcome;
    outcome.health = health_;
    return outcome;
}

// The chunks are read in pieces of whole four-inode units (a sparse chunk's holes are not
// read), pieces that follow each other on the volume joined into reads of up to 1 MiB. An
// inode is kept when it is sound, passes its CRC and (version 3) names itself.
void XfsParser::readChunks(const std::vector<XfsGroupChunk>& chunks, WorkControl& control, Feedback& feedback) {
    const size_t inodeSize = volume_.superblock().inodeSize;
    struct Piece {
        int64_t at;
        uint64_t first;  // its first inode's number
        uint32_t count;
        const XfsInodeChunk* chunk;
        uint32_t index;  // its first inode's place in the chunk
    };
    std::vector<Piece> pieces;
    size_t inUse = 0;
    // This count only sizes the reserve; sparse holes are counted as in use here.
    for (const XfsGroupChunk& gc : chunks) inUse += static_cast<size_t>(std::popcount(~gc.chunk.freeMask));
    known_.reserve(inUse);
    for (const XfsGroupChunk& gc : chunks) {
        const uint64_t first = volume_.inodeNumber(gc.group, gc.chunk.firstInode);
        const int64_t at = volume_.inodeOffset(first);
        // A chunk whose first or last inode falls outside the volume is skipped and counted as a
        // failed record.
        if (at < 0 || volume_.inodeOffset(first + XfsInodeChunk::kInodes - 1) < 0) {
            ++health_.consistency.failedRecords;
            continue;
        }
        for (uint32_t i = 0; i < XfsInodeChunk::kInodes; i += 4) {
            if (gc.chunk.hole(i)) continue;
            const int64_t from = at + static_cast<int64_t>(i * inodeSize);
            Piece* last = pieces.empty() ? nullptr : &pieces.back();
            // Four-inode units are joined only within one chunk, and only when they follow each
            // other on the volume, so a hole ends a piece. For example, a chunk missing inodes 4-7
            // gives a piece of 4 at index 0 and a piece of 56 at index 8.
            if (last != nullptr && last->chunk == &gc.chunk && last->at + static_cast<int64_t>(last->count * inodeSize) == from)
                last->count += 4;
            else
                pieces.push_back({from, first + i, 4, &gc.chunk, i});
        }
    }
    constexpr size_t kMostRead = size_t{1} << 20;
    std::vector<uint8_t> buffer;
    feedback.progressRange(0, static_cast<int64_t>(pieces.size()));
    for (size_t p = 0; p < pieces.size();) {
        feedback.progressPosition(static_cast<int64_t>(p));
        if (control.poll()) break;
        size_t q = p + 1;
        size_t bytes = pieces[p].count * inodeSize;
        // Pieces of different chunks share one read when they adjoin on the volume, up to
        // kMostRead bytes.
        while (q < pieces.size() && pieces[q].at == pieces[p].at + static_cast<int64_t>(bytes) &&
               bytes + pieces[q].count * inodeSize <= kMostRead)
            bytes += pieces[q++].count * inodeSize;
        buffer.resize(bytes);
        const int64_t from = pieces[p].at;
        const disk::VolumeView::ReadReport report = volume_.read(from, buffer.data(), bytes);
        health_.unreadable.addFailures(MetadataKind::InodeTables, from, report, inodeSize, 1);
        for (; p < q; ++p) {
            const Piece& piece = pieces[p];
            const size_t base = static_cast<size_t>(piece.at - from);
            for (uint32_t k = 0; k < piece.count; ++k) {
                // Free inodes and sparse holes are not parsed.
                if (!piece.chunk->inUse(piece.index + k)) continue;
                const size_t offset = base + k * inodeSize;
                // An inode with any unreadable byte is left out without being counted as damaged.
                if (lost(report, offset, inodeSize)) continue;
                keep(piece.first + k, std::span<const uint8_t>(buffer.data() + offset, inodeSize));
            }
        }
    }
    // The trees give the chunks in order already, unless one is damaged.
    auto byNumber = [](const Known& a, const Known& b) { return a.number < b.number; };
    if (!std::is_sorted(known_.begin(), known_.end(), byNumber)) std::sort(known_.begin(), known_.end(), byNumber);
}

void XfsParser::keep(uint64_t number, std::span<const uint8_t> bytes) {
    Known k;
    k.number = number;
    k.inode = XfsInode::parse(bytes);
    ++health_.consistency.records;
    // A version 3 inode must carry its own number, so bytes read from the wrong place are refused.
    if (!k.inode.sound() || !k.inode.crcValid(bytes) || (k.inode.version >= 3 && k.inode.number != number)) {
        ++health_.consistency.failedRecords;
        fault("inode " + std::to_string(number) +
              (k.inode.sound() && !k.inode.crcValid(bytes) ? " fails its CRC" : " is damaged"));
        return;
    }
    // Only folders keep their bytes, for listFolder; openData reads a file's inode again.
    if (k.inode.isFolder()) k.bytes.assign(bytes.begin(), bytes.end());
    known_.push_back(std::move(k));
}

// Every block of the groups is read; one whose inode slots all begin with the inode magic
// and a known version is taken for a block of an inode chunk (chunks freed whole included).
void XfsParser::scanChunks(WorkControl& control, Feedback& feedback) {
    const XfsSuperblock& s = volume_.superblock();
    const size_t bs = s.blockSize, inodeSize = s.inodeSize;
    // The number of blocks in a 1 MiB read, for example 256 with 4096-byte blocks.
    const uint64_t step = (uint64_t{1} << 20) / bs;
    std::vector<uint8_t> buffer(step * bs);
    const size_t before = known_.size();
    feedback.status("searching the allocation groups for inode chunks....");
    feedback.progressRange(0, static_cast<int64_t>(s.dataBlocks / step + 1));
    bool stop = false;
    for (uint32_t g = 0; g < s.agCount && !stop; ++g) {
        // The last group may be shorter than agBlocks.
        const uint64_t groupBlocks = volume_.blocksInGroup(uint64_t{g} << s.agBlockLog, s.agBlocks);
        for (uint64_t b = 0; b < groupBlocks && !stop; b += step) {
            feedback.progressPosition(static_cast<int64_t>((uint64_t{g} * s.agBlocks + b) / step));
            stop = control.poll();
            // known_.size() - before is the count of freed inodes found so far.
            if (!stop && known_.size() - before >= kMostFree) {
                feedback.message("the search for deleted inodes stopped at " + std::to_string(kMostFree) +
                                 " of them, in allocation group " + std::to_string(g));
                stop = true;
            }
            if (stop) break;
            const uint64_t n = std::min(step, groupBlocks - b);
            const disk::VolumeView::ReadReport report =
                volume_.read(volume_.blockOffset((uint64_t{g} << s.agBlockLog) | b), buffer.data(), n * bs);
            for (uint64_t k = 0; k < n; ++k) {
                const uint8_t* block = buffer.data() + k * bs;
                bool inodes = !lost(report, k * bs, bs);
                // Every slot of the block must begin with the inode magic and a version byte from
                // 1 to 3. A single failing slot, or any unreadable byte, rejects the whole block.
                for (size_t i = 0; inodes && i < s.inodesPerBlock; ++i) {
                    const uint8_t* at = block + i * inodeSize;
                    inodes = at[0] == 'I' && at[1] == 'N' && at[4] >= 1 && at[4] <= 3;
                }
                if (!inodes) continue;
                for (uint32_t i = 0; i < s.inodesPerBlock; ++i) {
                    // The group-relative inode number: the block within the group, shifted by
                    // inodesPerBlockLog, with the slot in the low bits.
                    const uint64_t number = volume_.inodeNumber(g, static_cast<uint32_t>(((b + k) << s.inodesPerBlockLog) | i));
                    // Only the first `before` entries, the ones from the trees, are sorted.
                    // Entries added by this scan follow them unsorted, so the search stops short
                    // of them.
                    const auto inUse = known_.begin() + static_cast<std::ptrdiff_t>(before);  // sorted
                    const auto it = std::lower_bound(known_.begin(), inUse, number,
                                                     [](const Known& c, uint64_t x) { return c.number < x; });
                    // An inode the trees list as in use is not taken again as free.
                    if (it == inUse || it->number != number) keepFree(number, std::span(block + i * inodeSize, inodeSize));
                }
            }
        }
    }
    // Restores the order that listed() needs.
    if (known_.size() != before)
        std::sort(known_.begin(), known_.end(), [](const Known& a, const Known& b) { return a.number < b.number; });
}

// An inode the trees do not list in use, kept when it was used once: a version 3 one only
// when its CRC, its number and the volume's identity hold. One whose type was cleared is
// read as a file of what its data fork still maps (nothing, as XFS mostly leaves it).
void XfsParser::keepFree(uint64_t number, std::span<const uint8_t> bytes) {
    Known k;
    k.number = number;
    k.inode = XfsInode::parse(bytes);
    const XfsInode& inode = k.inode;
    // A never-used inode holds nothing to recover. A v3 inode must also pass its CRC, name its own
    // number and carry the volume's metadata UUID, which refuses inode bytes from another volume.
    if (!inode.everUsed || (inode.version >= 3 && (!inode.crcValid(bytes) || inode.number != number ||
                                                   inode.uuid != volume_.superblock().metadataUuid)))
        return;
    k.free = true;
    k.wiped = inode.mode == 0;
    if (k.wiped) {
        // Only a fork that maps blocks can give a wiped inode any data.
        if (inode.format != XfsInode::Extents && inode.format != XfsInode::Btree) return;
        // The inode is taken as a regular file, so mapDataFork, addRow and openData treat it as
        // one.
        k.inode.mode = 0x8000;
        const XfsMapping map = volume_.mapDataFork(bytes, k.inode);
        uint64_t end = 0;
        for (const XfsExtent& e : map.extents) end = std::max<uint64_t>(end, e.logical + e.count);
        // The size then comes from the highest mapped logical block, capped at the volume's data
        // blocks. For example, extents at 0 (3 blocks) and at 10 (2 blocks) give 12 blocks; with
        // no extents the size is 0.
        if (k.inode.size == 0 || map.extents.empty())
            k.inode.size = std::min(end, volume_.superblock().dataBlocks) * volume_.blockSize();
    } else if (!inode.sound()) {
        return;
    }
    if (k.inode.isFolder()) k.bytes.assign(bytes.begin(), bytes.end());
    known_.push_back(std::move(k));
}

const XfsParser::Known* XfsParser::listed(uint64_t number) const {
    // Binary search: known_ must be sorted by number, as readChunks and scanChunks leave it.
    auto it = std::lower_bound(known_.begin(), known_.end(), number,
                               [](const Known& k, uint64_t n) { return k.number < n; });
    return it != known_.end() && it->number == number ? &*it : nullptr;
}

const XfsParser::Known* XfsParser::known(uint64_t number) {
    if (const Known* k = listed(number)) return k;
    for (const Known& k : strays_)
        if (k.number == number) return &k;
    // Named but not listed by the trees (a damaged tree): read on its own, once.
    if (strays_.size() >= 4096) return nullptr;
    std::optional<std::vector<uint8_t>> bytes = volume_.readInode(number);
    if (!bytes) return nullptr;
    Known k;
    k.number = number;
    k.inode = XfsInode::parse(*bytes);
    // The same checks as keep, but a failure here is not reported as a fault.
    if (!k.inode.sound() || !k.inode.crcValid(*bytes) || (k.inode.version >= 3 && k.inode.number != number))
        return nullptr;
    k.bytes = std::move(*bytes);
    strays_.push_back(std::move(k));
    return &strays_.back();
}

std::vector<XfsDirEntry> XfsParser::listFolder(const Known& folder, std::vector<XfsDirEntry>* freed) {
    const XfsSuperblock& s = volume_.superblock();
    std::vector<XfsDirEntry> entries;
    const XfsInode& inode = folder.inode;
    const std::string which = "folder inode " + std::to_string(folder.number);
    ++health_.consistency.records;
    if (inode.format == XfsInode::Local) {
        const size_t literal = inode.literalOffset();
        uint64_t parent = 0;
        // The parent number is not used, because the walk gives each folder its parent row.
        if (!XfsDirectory::parseShortForm(std::span(folder.bytes).subspan(literal, inode.dataForkBytes(folder.bytes.size())),
                                          s.fileTypes(), entries, parent)) {
            ++health_.consistency.failedRecords;
            fault("the short-form entries of " + which + " are damaged");
        }
        return entries;
    }
    std::string problem;
    std::unique_ptr<DataStream> data =
        XfsDataStream::open(volume_, folder.bytes, inode, std::min(inode.size, kFolderDataLimit), problem);
    if (!problem.empty()) {
        ++health_.consistency.failedRecords;
        fault(which + ": " + problem);
    }
    // The data in reads of up to 1 MiB of whole directory blocks, holes passed over.
    const uint64_t unit = s.dirBlockSize();
    // The largest multiple of the directory block size that is not over 1 MiB, and never less than
    // one block. For example, that is 256 blocks of 4096 bytes, or 16 blocks of 64 KiB.
    const uint64_t most = std::max<uint64_t>(unit, (uint64_t{1} << 20) / unit * unit);
    std::vector<DataStream::SourcePiece> where;
    disk::VolumeView view = volume_.view();
    // Kept to map the logical offsets of unreadable blocks back to volume offsets below.
    data->sourcePieces(where, view);
    std::vector<uint8_t> buffer;
    for (uint64_t at = 0; at < data->size();) {
        const DataStream::Extent piece = data->extentAt(at);
        if (piece.length == 0) break;
        if (piece.hole) {
            // Skips the hole and rounds up to the next directory block. For example, a 5000-byte
            // hole at 0 with 4096-byte blocks resumes at 8192.
            at = (at + piece.length + unit - 1) / unit * unit;
            continue;
        }
        // Reads the piece's whole blocks, at least one and at most `most`; a piece shorter than a
        // block is still read as a full block.
        const uint64_t n = std::min(most, std::max(unit, piece.length / unit * unit));
        // Zero-filled, so bytes the read does not reach stay zero.
        buffer.assign(n, 0);
        // Damage entries past this index come from this read; earlier ones belong to earlier
        // reads.
        const size_t lost = data->damaged().size();
        data->read(at, buffer.data(), n);
        for (uint64_t b = 0; b < n; b += unit) {
            const uint64_t logical = at + b;
            bool unreadable = false;
            for (size_t d = lost; d < data->damaged().size(); ++d)
                unreadable |= data->damaged()[d].offset < logical + unit && data->damaged()[d].end() > logical;
            // An unreadable block is charged to the volume offset of the run holding it, and is
            // skipped instead of parsed.
            if (unreadable) {
                for (const DataStream::SourcePiece& w : where)
                    if (w.logical <= logical && logical < w.logical + w.length)
                        health_.unreadable.add(MetadataKind::FolderBlocks, static_cast<uint64_t>(w.volumeOffset) + (logical - w.logical),
                                               unit, 1, unit / 16);
                continue;
            }
            ++health_.consistency.records;
            const XfsDirectory::Outcome outcome = XfsDirectory::parseDataBlock(
                std::span<const uint8_t>(buffer.data() + b, unit), s.v5(), s.fileTypes(), entries, freed);
            if (outcome != XfsDirectory::Outcome::Ok) {
                ++health_.consistency.failedRecords;
                fault("the directory block at " + std::to_string(logical) + " of " + which +
                      (outcome == XfsDirectory::Outcome::BadCrc ? " fails its CRC" : " is damaged"));
            }
        }
        at += n;
    }
    return entries;
}

// Breadth first from the root folder; a folder is walked once however many names it has.
// In deep mode the inodes in use that no folder names follow in the made-up folder
// ORPHAN_ENTRY under their numbers ("inode_N"): folders first, with all they hold, then the
// rest. An inode whose link count is 0 (unlinked while still open) is shown as deleted.
void XfsParser::walk(WorkControl& control, Feedback& feedback, bool orphans) {
    feedback.status("reading folders....");
    const uint64_t rootNumber = volume_.superblock().rootInode;
    // The two extra slots are for ROOT and the orphan folder, which have no inode.
    records_.reserve(known_.size() + 2);
    // Row 0 has no inode: its record holds inode 0, which inodeOf reports as no entry.
    addRow("ROOT", kNoRow, nullptr);
    const Known* rootInode = known(rootNumber);
    if (rootInode == nullptr || !rootInode->inode.isFolder()) {
        fault("the root folder's inode " + std::to_string(rootNumber) + " cannot be read");
    } else {
        // Marked first, so no entry naming the root adds it as a child again or walks it a second
        // time.
        rootInode->named = rootInode->walked = true;
        descend({{rootInode, 0}}, control);
    }
    if (orphans) {
        const RowIndex orphanFolder = addRow(kOrphanFolderName, 0, nullptr);
        // Folders go first, so the files they hold are named by descend and are not listed again
        // as orphans.
        for (bool folders : {true, false})
            for (size_t i = 0; i < known_.size(); ++i) {
                const Known& k = known_[i];
                // Skips inodes already named, inodes of the other pass's kind and the volume's own
                // metadata inodes.
                if (k.inode.isFolder() != folders || k.named || volume_.superblock().metadataInode(k.number)) continue;
                k.named = true;
                const RowIndex row = addRow("inode_" + std::to_string(k.number), orphanFolder, &k);
                if (folders && !k.walked) {
                    k.walked = true;
                    descend({{&k, row}}, control);
                }
            }
    }
    entryTable_.link({});
}

RowIndex XfsParser::addRow(std::string name, RowIndex parent, const Known* k) {
    EntryRow row;
    row.name = std::move(name);
    row.parent = parent;
    row.kind = EntryKind::Folder;
    if (k == nullptr) {
        records_.push_back({});
        return entryTable_.add(std::move(row));
    }
    const XfsInode& inode = k->inode;
    // Symbolic links count as files; openData gives their target as the data.
    row.kind = inode.isFolder() ? EntryKind::Folder : inode.isRegular() || inode.isSymlink() ? EntryKind::File : EntryKind::Other;
    // Clamped to INT64_MAX; folders and other kinds get 0.
    row.size = row.kind == EntryKind::File ? std::min<uint64_t>(inode.size, INT64_MAX) : 0;
    // A row is deleted when no link to the inode remains, or when the scan found it free and no
    // live name has claimed it.
    row.deleted = inode.linkCount == 0 || k->free;
    records_.push_back({k->number, inode.mode, inode.accessed, inode.modified, inode.changed, inode.created,
                        inode.hasCreated, k->wiped});
    return entryTable_.add(std::move(row));
}

void XfsParser::descend(std::vector<std::pair<const Known*, RowIndex>> queue, WorkControl& control) {
    // Marks the inode named, adds its row and queues a folder only once. The queue grows while the
    // loop below reads it, so the loop uses an index, not an iterator.
    auto name = [&](const Known* k, std::string text, RowIndex parent) {
        k->named = true;
        const RowIndex index = addRow(std::move(text), parent, k);
        if (k->inode.isFolder() && !k->walked) {
            k->walked = true;
            queue.emplace_back(k, index);
        }
    };
    for (size_t q = 0; q < queue.size(); ++q) {
        // Cancellation is checked every 64 folders.
        if (q % 64 == 0 && control.poll()) break;
        const Known* folder = queue[q].first;
        const RowIndex parent = queue[q].second;
        std::vector<XfsDirEntry> freed;
        for (XfsDirEntry& e : listFolder(*folder, deep_ ? &freed : nullptr)) {
            ++health_.consistency.entries;
            const Known* k = known(e.inode);
            // A name whose inode cannot be read is counted as damage and left out.
            if (k == nullptr) {
                ++health_.consistency.failedRecords;
                continue;
            }
            // A file type that disagrees with the inode's type counts as damage, but the name is
            // still added.
            if (e.fileType < std::size(kTypeOfFileType) && e.fileType != 0 && kTypeOfFileType[e.fileType] != k->inode.type())
                ++health_.consistency.failedRecords;
            // A live name for an inode the scan took as free shows that the inode is in use.
            if (!k->wiped && k->inode.linkCount > 0) k->free = false;
            name(k, std::move(e.name), parent);
        }
        // A removed name stands for a free inode the search found, the first such name only
        // (a name whose inode is in use again was renamed, or its inode reused).
        for (const XfsDirEntry& e : freed) {
            const Known* k = listed(e.inode);
            // Only inodes the scan found free and not yet named qualify; strays are not searched
            // here.
            if (k != nullptr && k->free && !k->named) name(k, e.name, parent);
        }
    }
}

uint64_t XfsParser::inodeOf(EntryRef ref) const {
    // Refs are 1-based positions in records_; 0 means no inode, as for ROOT and the orphan folder.
    return ref == kNoEntry || ref > records_.size() ? 0 : records_[ref - 1].inode;
}

EntryTexts XfsParser::entryTexts(EntryRef ref) {
    EntryTexts texts;
    if (inodeOf(ref) == 0) return texts;
    const Record& r = records_[ref - 1];
    // Inodes before version 3 have no creation time, so the change time stands in.
    texts.created = dateTextFromUnix(r.hasCreated ? r.created.seconds : r.changed.seconds);
    texts.accessed = dateTextFromUnix(r.accessed.seconds);
    texts.modified = dateTextFromUnix(r.modified.seconds);
    texts.attributes = ext2Class::permissionText(r.mode);
    return texts;
}

EntryTimes XfsParser::times(EntryRef ref) {
    EntryTimes t;
    if (inodeOf(ref) == 0) return t;
    const Record& r = records_[ref - 1];
    t.created = r.hasCreated ? r.created : r.changed;
    t.changed = r.changed;
    t.accessed = r.accessed;
    t.modified = r.modified;
    // XFS times carry nanoseconds.
    t.fractionDigits = 9;
    return t;
}

Result<EntryData> XfsParser::openData(EntryRef ref, Feedback& feedback) {
    const EntryRow* row = entryTable_.row(ref);
    if (row == nullptr) return Status::failure("not an entry of this volume");
    EntryData data;
    data.times = times(ref);
    if (row->kind != EntryKind::File) {
        // Folders and other kinds get an empty stream.
        data.stream = std::make_unique<MemoryStream>(std::vector<uint8_t>{});
        return data;
    }
    const uint64_t number = inodeOf(ref);
    // A file's inode bytes are not kept during the walk, so the inode is read again here.
    std::optional<std::vector<uint8_t>> bytes = volume_.readInode(number);
    if (!bytes) return Status::failure("the inode of this file cannot be read");
    XfsInode inode = XfsInode::parse(*bytes);
    const bool wiped = records_[ref - 1].wiped;
    // A wiped inode is taken as a regular file again, as keepFree did, provided its magic still
    // holds.
    if (wiped && inode.magic == XfsInode::kMagic && inode.mode == 0) inode.mode = 0x8000;
    // Only the type, version and own number are checked here; the CRC is not tested again.
    if (!inode.sound() || (inode.version >= 3 && inode.number != number))
        return Status::failure("the inode of this file is damaged");
    // A deleted file whose inode maps no block: XFS let go of its extents when it was freed.
    if (row->deleted && (row->size > 0 || wiped) && inode.dataExtents == 0 && inode.format != XfsInode::Local)
        return Status::failure("deleted, and its inode no longer maps any of its data: it cannot be recovered");
    std::string problem;
    // A wiped inode's size is the one keepFree derived from its extents.
    data.stream = XfsDataStream::open(volume_, *bytes, inode, wiped ? row->size : inode.size, problem);
    if (!problem.empty()) feedback.message(row->name + ": " + problem);
    data.size = data.stream->size();
    return data;
}

}  // namespace quenlow::fs
