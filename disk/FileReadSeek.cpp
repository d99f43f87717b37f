/*
 * Reads a drive or image file through platform::ReadOnlyFile. It offers the stream calls (open,
 * seek, read around the position filePos_) and the positional calls that readWriteInterface
 * declares. The positional calls neither use nor move filePos_. readSlices and readSlicesCached
 * turn Slices into ReadOnlyFile targets through the local helper inside, and only when the whole
 * run lies within the file.
 */
#include "disk/FileReadSeek.h"

#include <cstring>
#include <vector>

#include "disk/PieceRead.h"
#include "disk/RecoveryContext.h"

namespace quenlow::disk {

bool FileReadSeek::open(const std::string& path) {
    if (!file_.open(path)) {
        handle_ = -1;
        reportFailure("invalid handle ...", file_.error());
        return false;
    }
    handle_ = file_.fd();
    length_ = static_cast<int64_t>(file_.size());
    filePos_ = 0;
    // Counts whole sectors only; a partial last sector is not counted.
    if (context_ != nullptr) context_->totalSectors = file_.size() / kSectorSize;
    return true;
}

bool FileReadSeek::read(void* buffer, uint32_t count) {
    if (!file_.isOpen()) return false;
    if (count == 0) return true;
    // Reads into a zeroed scratch buffer, so a short read copies zeros for the missing tail.
    std::vector<unsigned char> block(count, 0);
    int64_t got = file_.readAt(block.data(), count, static_cast<uint64_t>(filePos_));
    // When nothing came or the read failed, the buffer and the position are left unchanged.
    if (got <= 0) return false;
    std::memcpy(buffer, block.data(), count);
    // The position moves by what came, even when the call then reports failure.
    filePos_ += got;
    return got == static_cast<int64_t>(count);
}

bool FileReadSeek::seek(int64_t offset, int32_t) {
    int64_t target = 0;
    // The method argument is not used, so every seek is taken from baseOffset_; an overflowing or
    // negative sum moves nothing.
    if (__builtin_add_overflow(offset, baseOffset_, &target) || target < 0) return false;
    filePos_ = target;
    return true;
}

ReadReport FileReadSeek::readAt(int64_t offset, void* out, size_t bytes) const {
    if (!file_.isOpen() || offset < 0) return ReadReport::nothingRead(out, bytes);
    auto* into = static_cast<uint8_t*>(out);
    // readInPieces gets the file size as the end and a callback doing positional reads; the report
    // it builds is returned as is.
    return readInPieces(offset, into, bytes, static_cast<int64_t>(file_.size()),
                        [this](int64_t at, uint8_t* to, size_t n) { return file_.readAt(to, n, static_cast<uint64_t>(at)); });
}

namespace {

// The slices as the file's targets when they lie inside the file.
bool inside(const platform::ReadOnlyFile& file, int64_t offset, const readWriteInterface::Slice* slices, size_t count,
            std::vector<platform::ReadOnlyFile::Target>& targets, uint64_t& total) {
    total = 0;
    for (size_t i = 0; i < count; ++i) total += slices[i].bytes;
    // Offset is compared with size minus total, rather than offset plus total with size, so the
    // test itself cannot overflow.
    if (!file.isOpen() || offset < 0 || total > file.size() || static_cast<uint64_t>(offset) > file.size() - total)
        return false;
    targets.resize(count);
    for (size_t i = 0; i < count; ++i) targets[i] = {slices[i].data, slices[i].bytes};
    return true;
}

}  // namespace

ReadReport FileReadSeek::readSlices(int64_t offset, const Slice* slices, size_t count) const {
    std::vector<platform::ReadOnlyFile::Target> targets;
    uint64_t total = 0;
    // The empty report stands for success, and only a scattered read that delivers every byte
    // counts.
    if (inside(file_, offset, slices, count, targets, total) &&
        file_.readScattered(targets.data(), count, static_cast<uint64_t>(offset)) == static_cast<int64_t>(total))
        return {};
    // Something failed or lies past the end: each slice as readAt says.
    return readWriteInterface::readSlices(offset, slices, count);
}

bool FileReadSeek::readSlicesCached(int64_t offset, const Slice* slices, size_t count) const {
    std::vector<platform::ReadOnlyFile::Target> targets;
    uint64_t total = 0;
    // False when the run leaves the file or the page cache cannot supply it; there is no fallback
    // to a blocking read.
    return inside(file_, offset, slices, count, targets, total) &&
           file_.readScatteredCached(targets.data(), count, static_cast<uint64_t>(offset));
}

uint64_t FileReadSeek::readLeading(int64_t offset, const Slice* slices, size_t count) const {
    if (!file_.isOpen() || offset < 0) return 0;
    // There is no bounds check here: a read past the end just returns fewer bytes, and an error
    // returns 0.
    std::vector<platform::ReadOnlyFile::Target> targets(count);
    for (size_t i = 0; i < count; ++i) targets[i] = {slices[i].data, slices[i].bytes};
    const int64_t got = file_.readScattered(targets.data(), count, static_cast<uint64_t>(offset));
    return got > 0 ? static_cast<uint64_t>(got) : 0;
}

}  // namespace quenlow::disk
