#pragma once
// Reader over one drive or image file, opened read-only.

#include "disk/readWriteInterface.h"
#include "platform/ReadOnlyFile.h"

namespace quenlow::disk {

class FileReadSeek : public readWriteInterface {
public:
    explicit FileReadSeek(RecoveryContext* context = nullptr) : readWriteInterface(context) {}

    // Opens the path read-only, learns its size and stores it in the context's totalSectors.
    // Failure: "invalid handle ..." to the user, the reason in lastError().
    bool open(const std::string& path) override;
    // Reads once from the current file position. A short read delivers what came, zero-filled
    // to `count`, and fails; when nothing came the buffer is left untouched.
    bool read(void* buffer, uint32_t count) override;
    // Sets the file position to offset + baseOffset; fails, moving nothing, when negative.
    bool seek(int64_t offset, int32_t method = 0) override;

    ReadReport readAt(int64_t offset, void* out, size_t bytes) const override;
    // One scattered read when the slices lie inside the file and it comes in full.
    ReadReport readSlices(int64_t offset, const Slice* slices, size_t count) const override;
    // One scattered read, nothing read again.
    uint64_t readLeading(int64_t offset, const Slice* slices, size_t count) const override;
    int64_t sizeBytes() const override { return static_cast<int64_t>(file_.size()); }
    // Read with RWF_NOWAIT: what the page cache holds.
    bool readSlicesCached(int64_t offset, const Slice* slices, size_t count) const override;

    // Marks this reader as a missing RAID member.
    void setMissing() { handle_ = kMissingHandle; }
    int64_t filePosition() const { return filePos_; }

private:
    platform::ReadOnlyFile file_;
    int64_t filePos_ = 0;
};

}  // namespace quenlow::disk
