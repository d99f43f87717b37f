#pragma once
// Readers over the image formats the forensic and virtualisation tools write, each through
// the library that reads it: EWF (.E01 and its further segments), VHDX, VMDK (descriptors
// with flat or sparse extents, sparse and stream-optimised files) and QCOW (versions 1 to 3,
// compressed clusters, backing files). All read only.
//
// A library handle reads one request at a time: every reader keeps one handle under a
// mutex, so the core, readAt(), is safe from several threads as every reader's is. A read
// the library fails is retried sector by sector, and the sectors that still fail are
// reported failed, as a disk's bad sectors are.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "disk/CoreReader.h"
#include "platform/ReadOnlyFile.h"
#include "disk/ReadReport.h"

namespace quenlow::disk {

// What the readers over a library share: the handle's lock, the size, the per-sector face.
class LibraryImageReader : public CoreReader {
public:
    using CoreReader::CoreReader;

    ReadReport readAt(int64_t offset, void* out, size_t bytes) const override;
    int64_t sizeBytes() const override { return size_; }

protected:
    // Reads `bytes` at `offset` of the image with the handle (the lock held); returns the
    // bytes read, or -1.
    virtual int64_t readLocked(int64_t offset, uint8_t* out, size_t bytes) const = 0;
    // Adds what the format itself records as unreadable in [offset, offset + bytes) to
    // `report` and zeroes those bytes (the lock held). None by default.
    virtual void recordedFailures(int64_t, uint8_t*, size_t, ReadReport&) const {}
    // Records the failure for lastError() and the context's messages; returns false.
    bool refuse(const std::string& detail);
    void opened(int64_t size);

    mutable std::mutex mutex_;
    int64_t size_ = 0;
};

// An EWF image: the segment files beside the first are found by name (.E01, .E02 … .EAA …).
// The sectors the acquisition could not read, as the image records them, and the chunks
// whose checksum does not match, as reads find them, fail.
class FileReadSeekEWF : public LibraryImageReader {
public:
    using LibraryImageReader::LibraryImageReader;
    ~FileReadSeekEWF() override;
    bool open(const std::string& path) override;
    // The ranges known to fail so far (sorted, joined).
    std::vector<ByteRange> failing() const;

protected:
    int64_t readLocked(int64_t offset, uint8_t* out, size_t bytes) const override;
    void recordedFailures(int64_t offset, uint8_t* out, size_t bytes, ReadReport& report) const override;

private:
    void close();
    // Adds the checksum errors the library found since the last look.
    void takeChecksumErrors() const;
    void* image_ = nullptr;
    mutable std::vector<ByteRange> failing_;
    mutable uint32_t checksumErrorsSeen_ = 0;
};

// A VHDX file (fixed or dynamic). Differencing disks are refused: part of their data lies in
// a parent disk.
class FileReadSeekVHDX : public LibraryImageReader {
public:
    using LibraryImageReader::LibraryImageReader;
    ~FileReadSeekVHDX() override;
    bool open(const std::string& path) override;

protected:
    int64_t readLocked(int64_t offset, uint8_t* out, size_t bytes) const override;

private:
    void* image_ = nullptr;
};

// A VMDK disk: a text descriptor and the extents it names (beside it), or a sparse file
// that carries its own descriptor. Delta disks (with a parent) are refused.
class FileReadSeekVMDK : public LibraryImageReader {
public:
    using LibraryImageReader::LibraryImageReader;
    ~FileReadSeekVMDK() override;
    bool open(const std::string& path) override;

protected:
    int64_t readLocked(int64_t offset, uint8_t* out, size_t bytes) const override;

private:
    void* image_ = nullptr;
};

// A QCOW image with its chain of backing files. A backing file is followed only inside the
// folder of the image given (a name leading elsewhere is refused: a name written inside an
// image file must not send the reader anywhere on the machine), and must be a QCOW image
// itself. Encrypted images are refused, and so are the version 3 features the library does
// not read (an external data file, zstd compression, extended L2 entries).
//
// The library reads a version 3 cluster marked as zeros (which qemu-img writes for zero
// runs over a backing file) from wherever its entry points, often the file's header: such
// clusters are looked up in the images' own tables and served as the zeros they are.
class FileReadSeekQCOW : public LibraryImageReader {
public:
    using LibraryImageReader::LibraryImageReader;
    ~FileReadSeekQCOW() override;
    bool open(const std::string& path) override;

    // Backing files followed at most this deep.
    static constexpr int kMaxChain = 16;

protected:
    int64_t readLocked(int64_t offset, uint8_t* out, size_t bytes) const override;

private:
    // One image of the chain as its own tables say.
    struct Level {
        std::shared_ptr<platform::ReadOnlyFile> file;
        uint32_t clusterBits = 16;
        bool mapped = false;     // its tables are read (version 2 and later)
        bool zeroFlags = false;  // version 3: an entry may mark its cluster as zeros
        std::vector<uint64_t> l1;
    };
    void close();
    // Reads the header and L1 table of `path` into a level; an empty text, or the refusal.
    static std::string readLevel(const std::string& path, Level& level);
    // The L2 entry of the cluster holding guest byte `offset` in `level` (0: unallocated).
    static uint64_t entry(const Level& level, uint64_t offset);
    // Zeroes the clusters of [offset, offset + bytes) the chain marks as zeros.
    void zeroMarked(uint64_t offset, uint8_t* out, size_t bytes) const;

    std::vector<void*> chain_;  // the image first, then its backing files
    std::vector<Level> levels_;
    bool zeroFlags_ = false;    // any level is of version 3
    uint32_t stepBits_ = 16;    // the smallest cluster of the chain
};

}  // namespace quenlow::disk
