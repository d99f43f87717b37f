/*
 * Presents a fixed or dynamic VHD file as its virtual disk. open() picks a footer from the file's
 * start or end, then takes the data as lying in place (fixed) or loads the dynamic header's block
 * allocation table. place() is the one translation from a virtual offset to a file offset and run
 * length: the per-sector face (seek(), read()) caches its result in filePos_, runLeft_ and
 * blockAllocated_, while readAt() and held() call it afresh. Unallocated blocks read as zeros, and
 * no file read reaches past dataEnd_.
 */
#include "disk/FileReadSeekVHD.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "disk/PieceRead.h"
#include "disk/RecoveryContext.h"
#include "disk/VhdDynamicHeader.h"
#include "disk/VhdFooter.h"
#include "platform/ByteReader.h"

namespace quenlow::disk {

namespace {

constexpr uint32_t kFooterBytes = VhdFooter::kSize;
constexpr uint32_t kHeaderBytes = VhdDynamicHeader::kSize;
constexpr uint32_t kUnallocated = 0xFFFFFFFFu;
constexpr uint32_t kMaxBlockBytes = 1u << 30;
constexpr uint32_t kMaxTableEntries = 1u << 28;

}  // namespace

// Drops the file, the table and the sizes, so a failed open leaves a closed reader of virtual size
// 0; returns false so callers can return it directly.
bool FileReadSeekVHD::fail(const std::string& detail) {
    file_.close();
    handle_ = -1;
    positioned_ = false;
    blockTable_.clear();
    blockTableCount_ = 0;
    virtualSize_ = 0;
    setLastError(detail);
    return false;
}

// As fail(), and also reported as "not a vhd file"; used where no usable footer exists rather than
// where a read or the table fails.
bool FileReadSeekVHD::notVhd(const std::string& detail) {
    fail(detail);
    reportFailure("not a vhd file", detail);
    return false;
}

// Uses a file of its own and leaves this reader untouched; the end copy is tried before the start
// copy, and either parsing valid is enough.
bool FileReadSeekVHD::carriesFooter(const std::string& path) {
    platform::ReadOnlyFile file;
    if (!file.open(path) || file.size() < kFooterBytes) return false;
    unsigned char footer[kFooterBytes];
    if (file.readAt(footer, kFooterBytes, file.size() - kFooterBytes) == kFooterBytes &&
        VhdFooter::parse(footer).valid())
        return true;
    return file.readAt(footer, kFooterBytes, 0) == kFooterBytes && VhdFooter::parse(footer).valid();
}

// Every field is reset first so a reopen keeps nothing of the last file; openDynamic() replaces
// the block and bitmap sizes set here.
bool FileReadSeekVHD::open(const std::string& path) {
    file_.close();
    handle_ = -1;
    blockTable_.clear();
    blockTableCount_ = 0;
    virtualSize_ = 0;
    dataEnd_ = 0;
    fixed_ = false;
    positioned_ = false;
    clean_ = false;
    blockSectors_ = 4096;
    bitmapBytes_ = 512;
    lastError_.clear();

    if (!file_.open(path)) {
        reportFailure("invalid handle ...", file_.error());
        return false;
    }
    const int64_t size = static_cast<int64_t>(file_.size());
    length_ = size;
    if (size < static_cast<int64_t>(kFooterBytes))
        return notVhd(path + ": not a VHD file (" + std::to_string(size) + " bytes, too small for its footer)");

    unsigned char head[kFooterBytes] = {};
    unsigned char tail[kFooterBytes] = {};
    if (file_.readAt(head, kFooterBytes, 0) != kFooterBytes ||
        file_.readAt(tail, kFooterBytes, static_cast<uint64_t>(size - kFooterBytes)) != kFooterBytes)
        return fail(path + ": cannot read the VHD footer");
    const VhdFooter atStart = VhdFooter::parse(head);
    const VhdFooter atEnd = VhdFooter::parse(tail);

    VhdFooter chosen;
    // A fixed-type end footer wins unless only the start copy's checksum holds; then a fully valid
    // start copy, a valid end copy, and last a copy with just its cookie, start before end. A
    // dynamic disk with both copies valid is thus read by its start copy.
    if (atEnd.cookie && atEnd.diskType == VhdFooter::kFixed && (atEnd.checksum || !atStart.checksum)) {
        chosen = atEnd;
    } else if (atStart.valid()) {
        chosen = atStart;
    } else if (atEnd.valid()) {
        chosen = atEnd;
    } else if (atStart.cookie) {
        chosen = atStart;
    } else if (atEnd.cookie) {
        chosen = atEnd;
    } else {
        return notVhd(path + ": not a VHD file (no \"conectix\" footer at its start or end)");
    }
    // Sector data never runs into a valid footer at the end of the file.
    dataEnd_ = atEnd.cookie ? size - kFooterBytes : size;

    bool ok = false;
    switch (chosen.diskType) {
    case VhdFooter::kFixed:
        ok = openFixed(chosen);
        break;
    case VhdFooter::kDynamic:
        ok = openDynamic(chosen);
        break;
    case VhdFooter::kDifferencing:
        return fail(path + ": a differencing VHD holds only the changes to its parent disk and "
                           "cannot be read on its own");
    default:
        return fail(path + ": unknown VHD disk type " + std::to_string(chosen.diskType));
    }
    // The sub-opener left its reason in lastError_; fail() replaces it with the path-prefixed
    // text.
    if (!ok) {
        std::string why = lastError_;
        return fail(path + ": " + why);
    }
    handle_ = file_.fd();
    if (context_ != nullptr) context_->totalSectors = static_cast<uint64_t>(virtualSize_) / kSectorSize;
    seek(0, 0);
    return true;
}

bool FileReadSeekVHD::openFixed(const VhdFooter& footer) {
    fixed_ = true;
    dataEnd_ = static_cast<int64_t>(file_.size()) - kFooterBytes;
    uint64_t size = footer.currentSize;
    // The footer's size is capped at the bytes before the footer and cut to whole sectors: with
    // 512-byte sectors, a currentSize of 1,000 bytes gives a virtual size of 512.
    virtualSize_ = static_cast<int64_t>(std::min<uint64_t>(size, static_cast<uint64_t>(dataEnd_)));
    virtualSize_ -= virtualSize_ % kSectorSize;
    return true;
}

bool FileReadSeekVHD::openDynamic(const VhdFooter& footer) {
    const uint64_t fileSize = file_.size();
    unsigned char bytes[kHeaderBytes] = {};
    VhdDynamicHeader header;
    auto readHeader = [&](uint64_t at) {
        if (at > fileSize || fileSize - at < kHeaderBytes || file_.readAt(bytes, kHeaderBytes, at) != kHeaderBytes)
            return false;
        header = VhdDynamicHeader::parse(bytes);
        return header.cookie;
    };
    // The header is sought where the footer points, then right after a footer copy at the file's
    // start.
    if (!readHeader(footer.dataOffset) && !readHeader(kFooterBytes)) {
        setLastError("no dynamic disk header (\"cxsparse\")");
        return false;
    }
    const uint64_t tableOffset = header.tableOffset;
    const uint32_t entries = header.maxTableEntries;
    const uint32_t blockBytes = header.blockSize;
    // This keeps blockSectors_ a whole, non-zero count, which place() divides by.
    if (blockBytes < kSectorSize || blockBytes % kSectorSize != 0 || blockBytes > kMaxBlockBytes) {
        setLastError("block size " + std::to_string(blockBytes) + " is not a usable number of sectors");
        return false;
    }
    blockSectors_ = blockBytes / kSectorSize;
    // One bitmap bit per sector, rounded up to bytes and then to whole sectors: 4096 sectors need
    // 512 bytes, kept as 512; 8200 sectors need 1025 bytes, stored as 1536.
    uint32_t bitmap = (blockSectors_ + 7) / 8;
    bitmapBytes_ = (bitmap + kSectorSize - 1) / kSectorSize * kSectorSize;
    if (entries > kMaxTableEntries) {
        setLastError("block allocation table of " + std::to_string(entries) + " entries is implausible");
        return false;
    }
    const uint64_t tableBytes = uint64_t{entries} * 4;
    // With no entries the table stays empty and the virtual size comes out 0.
    if (entries > 0 && (tableOffset > fileSize || fileSize - tableOffset < tableBytes)) {
        setLastError("block allocation table (" + std::to_string(entries) + " entries at byte " +
                     std::to_string(tableOffset) + ") runs past the end of the file (" +
                     std::to_string(fileSize) + " bytes)");
        return false;
    }
    std::vector<unsigned char> raw(static_cast<size_t>(tableBytes));
    if (entries > 0 && file_.readAt(raw.data(), raw.size(), tableOffset) != static_cast<int64_t>(raw.size())) {
        setLastError("cannot read the block allocation table");
        return false;
    }
    blockTable_.resize(entries);
    const platform::ByteReader table(raw.data(), raw.size());
    // Each big-endian entry is the file sector where its block begins, bitmap first; kUnallocated
    // marks a block not in the file.
    for (uint32_t i = 0; i < entries; ++i) blockTable_[i] = table.be32(size_t{i} * 4);
    blockTableCount_ = entries;
    // The table's reach caps the footer's size: 10 entries of 2 MiB blocks cover 20 MiB, so a
    // footer claiming 30 MiB gives a 20 MiB disk.
    const uint64_t capacity = uint64_t{entries} * blockBytes;
    virtualSize_ = static_cast<int64_t>(std::min(footer.currentSize, capacity));
    virtualSize_ -= virtualSize_ % kSectorSize;
    return true;
}

// Only the sector of `offset` counts. runLeft is how many sectors from there keep the same
// translation: the rest of a fixed disk, clamped to 32 bits, or the rest of the block. A dynamic
// disk is bounded by its table, not by virtualSize_.
bool FileReadSeekVHD::place(int64_t offset, Place* out) const {
    if (!file_.isOpen() || offset < 0) return false;
    const int64_t sector = offset / kSectorSize;
    if (fixed_) {
        const int64_t sectors = virtualSize_ / kSectorSize;
        if (sector >= sectors) return false;
        out->allocated = true;
        out->fileOffset = sector * kSectorSize;
        out->runLeft = static_cast<uint32_t>(std::min<int64_t>(sectors - sector, std::numeric_limits<uint32_t>::max()));
        return true;
    }
    const int64_t block = sector / blockSectors_;
    const int64_t within = sector % blockSectors_;
    if (block >= static_cast<int64_t>(blockTable_.size())) return false;
    const uint32_t entry = blockTable_[static_cast<size_t>(block)];
    out->allocated = entry != kUnallocated;
    // With 4096-sector blocks and a 512-byte bitmap, sector 5000 is block 1, sector 904 within it;
    // an entry of 300 places it at 300*512 + 512 + 904*512 bytes.
    out->fileOffset = out->allocated ? static_cast<int64_t>(entry) * kSectorSize + bitmapBytes_ + within * kSectorSize : 0;
    out->runLeft = blockSectors_ - static_cast<uint32_t>(within);
    return true;
}

// The method is ignored. position_ moves even when mapping fails, but positioned_ stays false so
// read() then gives nothing; cleanBase_ lets read() tell whether baseOffset_ changed since.
bool FileReadSeekVHD::seek(int64_t offset, int32_t) {
    position_ = offset;
    positioned_ = false;
    clean_ = true;
    cleanBase_ = baseOffset_;
    Place p;
    int64_t target = 0;
    if (__builtin_add_overflow(offset, baseOffset_, &target) || !place(target, &p)) return false;
    blockAllocated_ = p.allocated ? 1 : 0;
    filePos_ = p.fileOffset;
    runLeft_ = p.runLeft;
    positioned_ = true;
    return true;
}

int64_t FileReadSeekVHD::readFile(void* out, uint64_t bytes, int64_t at) const {
    if (at < 0 || at >= dataEnd_) return 0;
    bytes = std::min<uint64_t>(bytes, static_cast<uint64_t>(dataEnd_ - at));
    return file_.readAt(out, static_cast<size_t>(bytes), static_cast<uint64_t>(at));
}

// Reads at most the rest of the current run; an unallocated block's sectors are zeros, and a short
// file read counts only its whole sectors.
uint32_t FileReadSeekVHD::readHere(unsigned char* out, uint32_t sectors) const {
    sectors = std::min(sectors, runLeft_);
    if (blockAllocated_ == 0) {
        std::memset(out, 0, static_cast<size_t>(sectors) * kSectorSize);
        return sectors;
    }
    int64_t got = readFile(out, static_cast<uint64_t>(sectors) * kSectorSize, filePos_);
    return got <= 0 ? 0 : static_cast<uint32_t>(got / kSectorSize);
}

// After a full sector it seeks to position_ plus one sector, so the cached run follows the
// mapping. A short read keeps the bytes it got, moves filePos_ past them and clears clean_,
// leaving position_ where it was.
bool FileReadSeekVHD::readOneSector(unsigned char* out) {
    if (!positioned_) return false;
    if (blockAllocated_ == 0) {
        std::memset(out, 0, kSectorSize);
    } else {
        unsigned char sector[kSectorSize] = {};
        int64_t got = readFile(sector, kSectorSize, filePos_);
        if (got <= 0) return false;
        std::memcpy(out, sector, kSectorSize);
        filePos_ += got;
        if (got < static_cast<int64_t>(kSectorSize)) {
            clean_ = false;
            return false;
        }
    }
    int64_t next = 0;
    if (__builtin_add_overflow(position_, static_cast<int64_t>(kSectorSize), &next)) {
        positioned_ = false;
    } else {
        seek(next, 0);
    }
    return true;
}

bool FileReadSeekVHD::read(void* buffer, uint32_t count) {
    if (!file_.isOpen()) return false;
    auto* out = static_cast<unsigned char*>(buffer);
    const uint32_t sectors = count / kSectorSize;
    bool result = true;
    uint32_t i = 0;
    while (i < sectors) {
        unsigned char* dest = out + static_cast<size_t>(i) * kSectorSize;
        if (!positioned_) {
            // Every remaining sector fails the same way and nothing moves.
            result = false;
            break;
        }
        // A base offset changed after the seek, or a partial read that left filePos_ inside a
        // sector, means the cached run cannot be trusted, so sectors go one at a time.
        if (!clean_ || baseOffset_ != cleanBase_) {
            result = readOneSector(dest);
            ++i;
            continue;
        }
        const uint32_t run = std::min(sectors - i, runLeft_);
        const uint32_t good = readHere(dest, run);
        if (good > 0) {
            result = true;
            int64_t next = 0;
            if (__builtin_add_overflow(position_, static_cast<int64_t>(good) * kSectorSize, &next))
                positioned_ = false;
            else
                seek(next, 0);
        }
        i += good;
        // The sector where the batch fell short is tried alone so its partial bytes land; i passes
        // it either way.
        if (good < run) {
            result = readOneSector(out + static_cast<size_t>(i) * kSectorSize);
            ++i;
        }
    }
    // A trailing partial sector is zeros in an unallocated block, otherwise read from filePos_;
    // position_ stays, and clean_ is cleared because filePos_ now lies inside a sector.
    const uint32_t rest = count % kSectorSize;
    if (rest != 0) {
        unsigned char* dest = out + static_cast<size_t>(sectors) * kSectorSize;
        if (!positioned_) {
            result = false;
        } else if (blockAllocated_ == 0) {
            std::memset(dest, 0, rest);
            result = true;
        } else {
            unsigned char part[kSectorSize] = {};
            int64_t got = readFile(part, rest, filePos_);
            if (got > 0) {
                std::memcpy(dest, part, rest);
                filePos_ += got;
                clean_ = false;
            }
            result = got == static_cast<int64_t>(rest);
        }
    }
    return result;
}

// Walks the mapping run by run with place(): unallocated runs are zeros, allocated ones come from
// the file; stops at the mapping's end or a short read and returns the leading bytes done.
int64_t FileReadSeekVHD::readTranslated(int64_t at, uint8_t* out, size_t bytes) const {
    size_t done = 0;
    while (done < bytes) {
        Place p;
        if (!place(at + static_cast<int64_t>(done), &p)) break;
        const size_t chunk = std::min<size_t>(bytes - done, static_cast<size_t>(p.runLeft) * kSectorSize);
        if (!p.allocated) {
            std::memset(out + done, 0, chunk);
            done += chunk;
            continue;
        }
        const int64_t got = readFile(out + done, chunk, p.fileOffset);
        if (got > 0) done += static_cast<size_t>(got);
        if (got != static_cast<int64_t>(chunk)) break;
    }
    return static_cast<int64_t>(done);
}

ReadReport FileReadSeekVHD::readAt(int64_t offset, void* out, size_t bytes) const {
    if (!file_.isOpen() || offset < 0) return ReadReport::nothingRead(out, bytes);
    auto* into = static_cast<uint8_t*>(out);
    return readCovering(offset, into, bytes, [this](int64_t at, uint8_t* to, size_t n) {
        return readInPieces(at, to, n, virtualSize_,
                            [this](int64_t a, uint8_t* t, size_t k) { return readTranslated(a, t, k); });
    });
}

// Counts how many sectors from `offset`, up to `limit`, share the first one's state. Held means
// inside the table and, for an allocated block, inside the file, so an unallocated block counts as
// held.
readWriteInterface::Held FileReadSeekVHD::held(int64_t offset, uint64_t limit) const {
    Held result;
    bool decided = false;
    uint64_t done = 0;
    while (done < limit) {
        Place p;
        if (!place(offset + static_cast<int64_t>(done * kSectorSize), &p)) {
            // Past the table nothing is held.
            if (!decided || !result.held) done = limit;
            break;
        }
        const uint64_t run = std::min<uint64_t>(limit - done, p.runLeft);
        // An allocated block holds the leading part of it that lies inside the file.
        uint64_t inFile = run;
        if (p.allocated)
            inFile = p.fileOffset >= dataEnd_ ? 0
                                              : std::min<uint64_t>(run, static_cast<uint64_t>(dataEnd_ - p.fileOffset) / kSectorSize);
        if (!decided) result.held = inFile > 0;
        decided = true;
        if (result.held) {
            done += inFile;
            // A held run ends where an allocated block runs out of file; a lacking run ends at the
            // first sector found held.
            if (inFile < run) break;
        } else {
            if (inFile > 0) break;
            done += run;
        }
    }
    result.sectors = done;
    return result;
}

}  // namespace quenlow::disk
