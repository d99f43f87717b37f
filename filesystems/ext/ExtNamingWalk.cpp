/*
 * Finds every name in an ext volume's folders by reading the inode tables group by group, picking
 * out folder inodes and reading their folder blocks. run drives the scan and calls walkFolder for
 * each folder inode. walkFolder maps the folder's blocks, checks the first block's "." entry and
 * hands each readable block to walkBlock, which parses directory entries and passes each to entry.
 * entry tracks the folder being listed through current_ and first_ and appends to named_, which
 * run then sorts and thins so that each key keeps each distinct name once. Stopping, root checks
 * and read failures are kept in members as the scan goes.
 */
#include "filesystems/ext/ExtNamingWalk.h"

#include <algorithm>
#include <cstdio>
#include <tuple>

#include "filesystems/ext/ExtBlockMap.h"
#include "filesystems/ext/ExtDirEntry.h"

namespace quenlow::fs {

namespace {

// Inode 2 is the root folder, so its key is 1.
constexpr uint32_t kRootInode = 2;

std::string counted(const char* format, uint64_t a, uint64_t b) {
    char text[96];
    std::snprintf(text, sizeof text, format, static_cast<unsigned long long>(a), static_cast<unsigned long long>(b));
    return text;
}

}  // namespace

std::vector<ExtNamed> ExtNamingWalk::run() {
    const ExtSuperblock& s = volume_.superblock();
    const size_t groups = volume_.groups().size();
    const uint32_t limit = volume_.inodeLimit();
    const size_t inodeSize = s.inodeSize;
    feedback_.progressRange(0, limit);
    // Inode tables are read in pieces of up to 4 MiB; only the part a group may use.
    const size_t piece = std::max<size_t>(inodeSize, (size_t{4} << 20) / inodeSize * inodeSize);
    std::vector<uint8_t> buffer;
    for (size_t g = 0; g < groups && !stopped_; ++g) {
        // Inode numbers start at 1: group 2 with 8192 inodes per group begins at 16385.
        const uint64_t firstNumber = static_cast<uint64_t>(g) * s.inodesPerGroup + 1;
        if (firstNumber > limit) break;
        // Status and progress are reported for every 64th group and for the last one.
        if (g % 64 == 0 || g + 1 == groups) {
            feedback_.status(counted("parsing group %llu  of %llu ", g + 1, groups));
            feedback_.status(counted("parsing inode entry %llu  of %llu ", firstNumber, limit));
            feedback_.progressPosition(static_cast<int64_t>(firstNumber));
        }
        if (control_.poll()) {
            stopped_ = true;
            break;
        }
        // Only the group's used inodes are read, and never past the volume's inode limit: with a
        // limit of 20000 and a group start of 16385, at most 3616 are read.
        uint64_t used = std::min<uint64_t>(volume_.usedInodes(g), limit - firstNumber + 1);
        int64_t table = volume_.inodeOffset(static_cast<uint32_t>(firstNumber));
        // A group with no used inodes, or whose table has no offset, is passed over.
        if (used == 0 || table < 0) continue;
        for (uint64_t done = 0; done < used * inodeSize && !stopped_; done += piece) {
            size_t n = static_cast<size_t>(std::min<uint64_t>(piece, used * inodeSize - done));
            buffer.assign(n, 0);
            // In the first piece of group 0, the root's inode spans bytes inodeSize to 2 ×
            // inodeSize, so any failed or past-the-end range overlapping that span marks it
            // unreadable.
            const disk::VolumeView::ReadReport report = volume_.view().read(table + static_cast<int64_t>(done), buffer.data(), n);
            // The root's inode, the second of group 0, not read: nothing can be said of it.
            if (g == 0 && done == 0)
                for (const auto& list : {report.failed, report.pastSource})
                    for (const disk::ByteRange& r : list)
                        if (r.offset < 2 * inodeSize && r.end() > inodeSize) rootUnreadable_ = true;
            if (!report.ok() && account_ != nullptr) {
                // Inodes whose sectors failed are passed over (and counted); the rest of the piece is read.
                const uint64_t bs = volume_.blockSize();
                // The last argument is inodes per block: 16 for 4096-byte blocks of 256-byte
                // inodes.
                account_->addFailures(MetadataKind::InodeTables, table + static_cast<int64_t>(done), report, bs, bs / inodeSize);
            }
            for (size_t at = 0; at + inodeSize <= n; at += inodeSize) {
                // Byte 1 is the high byte of the little-endian mode, so its top four bits are the
                // type, and 0x4 there is isFolder's 0x4000.
                std::span<const uint8_t> bytes(buffer.data() + at, inodeSize);
                // Cheap tests first: most inodes are not folders.
                if ((bytes[1] & 0xF0) != 0x40) continue;
                ExtInode inode = ExtInode::parse(bytes);
                // A folder whose first four block-area bytes are all zero has nothing to map and
                // is skipped.
                if (!inode.isFolder() || (inode.blockArea[0] | inode.blockArea[1] | inode.blockArea[2] | inode.blockArea[3]) == 0)
                    continue;
                // The inode number is the group's first number plus the inode's position in the
                // group's table.
                walkFolder(static_cast<uint32_t>(firstNumber + (done + at) / inodeSize), inode);
                // A stop is checked after each folder, which ends the current piece early.
                if (control_.poll()) stopped_ = true;
            }
        }
    }
    feedback_.status(counted("parsed inode entry %llu  of %llu ", limit, limit));
    feedback_.progressPosition(limit);
    // Every name of a key once, the last one given first.
    std::stable_sort(named_.begin(), named_.end(), [](const ExtNamed& a, const ExtNamed& b) { return a.key < b.key; });
    std::vector<ExtNamed> out;
    out.reserve(named_.size());
    auto sameLink = [](const ExtNamed& a, const ExtNamed& b) { return a.parentRef == b.parentRef && a.name == b.name; };
    for (size_t i = 0; i < named_.size();) {
        size_t j = i + 1;
        while (j < named_.size() && named_[j].key == named_[i].key) ++j;
        // The rotation moves the run's last element to its front and shifts the rest back, keeping
        // their order.
        std::rotate(named_.begin() + static_cast<ptrdiff_t>(i), named_.begin() + static_cast<ptrdiff_t>(j - 1),
                    named_.begin() + static_cast<ptrdiff_t>(j));
        // With more than two names, the rest are sorted by parent and name so that repeats lie
        // side by side; two names need no sort.
        if (j - i > 2)
            std::sort(named_.begin() + static_cast<ptrdiff_t>(i + 1), named_.begin() + static_cast<ptrdiff_t>(j),
                      [](const ExtNamed& a, const ExtNamed& b) {
                          return std::tie(a.parentRef, a.name) < std::tie(b.parentRef, b.name);
                      });
        const size_t first = out.size();
        // A name is kept unless it equals the run's first kept name or the one kept just before
        // it: key 11 found as (1, "a"), (5, "b"), (1, "a") becomes (1, "a"), (1, "a"), (5, "b")
        // and keeps (1, "a") and (5, "b").
        for (size_t k = i; k < j; ++k)
            if (k == i || (!sameLink(named_[k], out[first]) && !sameLink(named_[k], out.back())))
                out.push_back(std::move(named_[k]));
        i = j;
    }
    // named_'s storage is released once the list has been built.
    named_.clear();
    named_.shrink_to_fit();
    return out;
}

void ExtNamingWalk::walkFolder(uint32_t number, const ExtInode& inode) {
    if (number == kRootInode) rootWalked_ = true;
    // Folders kept inside the inode carry no blocks to walk.
    if (inode.inlineData()) return;
    // Until the first entry of the walk has been seen, current_ is left for entry to set; after
    // that, each folder's key is number - 1.
    if (!first_) current_ = static_cast<int64_t>(number) - 1;
    const uint64_t bs = volume_.blockSize();
    // The block count is the size rounded up, capped at kMaxFolderBlocks: 4097 bytes in 4096-byte
    // blocks make 2.
    const uint64_t blocks = std::min(inode.size / bs + (inode.size % bs != 0), kMaxFolderBlocks);
    ExtMapping mapping = ExtBlockMap(volume_).map(inode, blocks);
    // Extents are read about 1 MiB at a time: 256 blocks of 4096 bytes, or one block where a block
    // is larger.
    const uint64_t perRead = std::max<uint64_t>(1, (uint64_t{1} << 20) / bs);
    std::vector<uint8_t> buffer;
    for (const ExtMapping::Extent& e : mapping.extents) {
        // Uninitialised extents are not read for entries.
        if (e.uninitialised) continue;
        for (uint64_t done = 0; done < e.count; done += perRead) {
            uint64_t n = std::min(perRead, e.count - done);
            buffer.assign(static_cast<size_t>(n * bs), 0);
            disk::VolumeView::ReadReport report =
                volume_.view().read(static_cast<int64_t>((e.physical + done) * bs), buffer.data(), buffer.size());
            // A directory entry takes 12 bytes at least.
            if (account_ != nullptr)
                account_->addFailures(MetadataKind::FolderBlocks, static_cast<int64_t>((e.physical + done) * bs), report, bs,
                                      bs / 12);
            for (uint64_t b = 0; b < n; ++b) {
                // A block any of whose sectors failed is skipped.
                bool failed = false;
                for (const auto& list : {report.failed, report.pastSource})
                    for (const disk::ByteRange& r : list)
                        if (r.offset < (b + 1) * bs && r.end() > b * bs) failed = true;
                // Only the first block of the first extent is checked, for a "." entry naming this
                // folder's own inode; a mismatch counts the folder as failed.
                if (!failed && done == 0 && b == 0 && &e == &mapping.extents.front()) {
                    const ExtDirEntry dot = ExtDirEntry::parse(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(bs)),
                                                               volume_.superblock().fileTypes());
                    ++foldersChecked_;
                    if (dot.name != "." || dot.inode != number) {
                        ++foldersFailed_;
                        if (number == kRootInode) rootFailed_ = true;
                    }
                } else if (failed && done == 0 && b == 0 && &e == &mapping.extents.front() && number == kRootInode) {
                    // The root's first block could not be read, so its "." entry cannot be
                    // checked.
                    rootUnreadable_ = true;
                }
                // A block whose sectors failed is not walked, but the other blocks of the same
                // read are.
                if (!failed) walkBlock(std::span<const uint8_t>(buffer.data() + b * bs, static_cast<size_t>(bs)));
            }
        }
    }
}

void ExtNamingWalk::walkBlock(std::span<const uint8_t> block) {
    const bool fileTypes = volume_.superblock().fileTypes();
    const uint32_t limit = volume_.inodeLimit();
    size_t at = 0;
    // Entries are read one after another while a whole header still fits in the block.
    while (at + ExtDirEntry::kHeaderSize <= block.size()) {
        ExtDirEntry e = ExtDirEntry::parse(block.subspan(at), fileTypes);
        if (fileTypes) {
            // With file types, a zero name or record length, or an inode above the limit, ends the
            // block; without them, a name longer than 1024 bytes does so too, and the inode bound
            // is not tested.
            if (e.nameLen == 0 || e.recLen == 0 || e.inode > limit) break;
        } else if (e.nameLen == 0 || e.nameLen > 1024 || e.recLen == 0) {
            break;
        }
        // A name that runs past the block ends the block's walk.
        if (e.nameCut) break;
        // Only folders and regular files take a type from the entry; every other type, and every
        // entry on a volume without file types, gets 0.
        uint16_t typeMode = 0;
        if (fileTypes && e.fileType == ExtDirEntry::Directory) typeMode = 0x4000;
        if (fileTypes && e.fileType == ExtDirEntry::RegularFile) typeMode = 0x8000;
        entry(e.inode, e.name, typeMode);
        at += fileTypes ? e.advance() : e.recLen;
    }
}

void ExtNamingWalk::entry(uint32_t inode, std::string_view name, uint16_t typeMode) {
    const bool dot = name == ".", dotdot = name == "..";
    // Dot and dot-dot entries are recorded only as the very first entry of the walk, whose inode
    // then becomes current_.
    if ((!dot && !dotdot) || first_) {
        if (first_) current_ = inode;
        first_ = false;
        // Inode 0 and numbers above the limit are not recorded; a recorded name gets key inode -
        // 1, with the current folder as its parent.
        if (inode > 0 && inode <= volume_.inodeLimit())
            named_.push_back({static_cast<int32_t>(inode - 1), static_cast<int32_t>(current_), typeMode, std::string(name)});
    } else if (dot) {
        // A later "." sets the folder being listed to its own key.
        current_ = static_cast<int64_t>(inode) - 1;
    }
}

}  // namespace quenlow::fs
