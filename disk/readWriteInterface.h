#pragma once
// The one way anything reads a source. A sector is always 512 bytes; readers only read.
//
// Two faces. The core, readAt(), takes a byte offset and a length, keeps no position, is
// const and may be called from several threads at once; it returns what it could not
// deliver. Everything that reads a volume (VolumeView), the volume finder, dump and the
// RAID virtual disk's own member reads go through it. The per-sector face, seek() then
// read(), is the classic positioned interface: a position, a base offset added to every
// seek, reads of whole sectors; one user at a time, as any positioned reader.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "disk/ReadReport.h"

namespace quenlow::disk {

struct RecoveryContext;

inline constexpr uint32_t kSectorSize = 512;
// A RAID member whose handle holds this value is missing and is never read.
inline constexpr int64_t kMissingHandle = 99999999;
// The member name that stands for a missing member (compared without regard to case).
inline constexpr const char* kMissingDiskName = "MISSING DISK";

class readWriteInterface {
public:
    explicit readWriteInterface(RecoveryContext* context = nullptr) : context_(context) {}
    virtual ~readWriteInterface() = default;
    readWriteInterface(const readWriteInterface&) = delete;
    readWriteInterface& operator=(const readWriteInterface&) = delete;

    // ---- The core.

    // Reads `bytes` at byte `offset` of the source (no base offset, no position). Bytes at
    // and past the end of the source (sizeBytes(), when known) are zeros reported as
    // pastSource; bytes of sectors that fail are reported failed. Results are those of a
    // seek and a read of 512 bytes for each 512-byte piece from `offset` on. The default
    // does exactly that through seek() and read() under a lock, for readers that only
    // have the per-sector face.
    virtual ReadReport readAt(int64_t offset, void* out, size_t bytes) const;

    // A piece of a scattered read.
    struct Slice {
        void* data;
        size_t bytes;
    };
    // Reads the source's bytes from `offset` on into the slices one after another; the
    // report is of the slices taken as one buffer. The default reads each slice on its own.
    virtual ReadReport readSlices(int64_t offset, const Slice* slices, size_t count) const;
    // Reads the source's bytes from `offset` on into the slices in one request, as far as it
    // goes, and says how many leading bytes came in full; what follows them is unspecified.
    // Nothing is tried again piece by piece: on a failing disk this costs one error, where
    // readAt() and readSlices() pay one for every bad sector. The default is readSlices()
    // and the part its report delivered.
    virtual uint64_t readLeading(int64_t offset, const Slice* slices, size_t count) const;
    // readSlices() only from what the system holds in memory, never waiting for a disk: true
    // when every slice came in full that way and holds the source's bytes; false (the
    // slices' bytes unspecified) when the read must be made the usual way. The default
    // is false.
    virtual bool readSlicesCached(int64_t offset, const Slice* slices, size_t count) const;

    // Size of the source in bytes as far as it is known (0 when unknown).
    virtual int64_t sizeBytes() const { return length_; }

    // Whether the source has the sector at byte `offset` in full (inside an image file;
    // inside a VHD's table and, for an allocated block, inside the file), and for how many
    // sectors from there on, up to `limit` (at least one when `limit` is not 0), that stays
    // the same. The default: the sectors that lie wholly inside sizeBytes().
    struct Held {
        bool held = false;
        uint64_t sectors = 0;
    };
    virtual Held held(int64_t offset, uint64_t limit) const;

    // ---- The per-sector face.

    virtual bool open(const std::string& path) = 0;
    // Reads `count` bytes at the current position. The default reads nothing and succeeds.
    virtual bool read(void* buffer, uint32_t count);
    // Positions at `offset` + baseOffset(). Only method 0 (from the beginning) is used.
    virtual bool seek(int64_t offset, int32_t method = 0);
    // Moves the first member to the end (RAID only); `windowText` receives the new first
    // member's name. The default does nothing and succeeds.
    virtual bool rotate(std::string* windowText);

    // Added to every offset given to seek(); 0 after construction.
    int64_t baseOffset() const { return baseOffset_; }
    void setBaseOffset(int64_t offset) { baseOffset_ = offset; }
    // The offset last given to seek() (RAID and VHD readers).
    int64_t position() const { return position_; }

    // How many of `sectors` whole sectors from `offset` + baseOffset() on read in full, as
    // seek() and read() of each would say; their bytes are in `buffer` (the rest is what the
    // core read left). Moves nothing.
    uint32_t readRun(int64_t offset, void* buffer, uint32_t sectors) const;

    bool isMissing() const { return handle_ == kMissingHandle; }
    // The open descriptor, kMissingHandle for a missing member, -1 when not open.
    int64_t handle() const { return handle_; }
    // The reason of the last failure, in words a user understands, naming the path.
    const std::string& lastError() const { return lastError_; }
    RecoveryContext* context() const { return context_; }

protected:
    // Records the failure and shows `userText` (when not empty) through the context's feedback.
    void reportFailure(const std::string& userText, const std::string& detail);
    void setLastError(const std::string& detail) { lastError_ = detail; }

    int64_t baseOffset_ = 0;
    int64_t position_ = 0;
    int64_t length_ = 0;   // length of the underlying file when known
    int64_t handle_ = -1;
    RecoveryContext* context_ = nullptr;
    std::string lastError_;

private:
    // Held by the default core: it moves this reader's position.
    mutable std::mutex faceMutex_;
};

}  // namespace quenlow::disk
