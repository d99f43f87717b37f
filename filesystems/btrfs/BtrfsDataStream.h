#pragma once
// A file's data on a Btrfs volume, from its file extent items: plain extents (the part of
// a possibly shared extent the file uses) as runs of the volume, holes and preallocated
// extents as holes, inline data from the leaf, and compressed extents decompressed one
// at a time as they are read. Bytes that cannot be read or decompressed are zeros and
// reported damaged; where the volume keeps data checksums, a sector whose checksum fails is
// reported damaged too (its bytes are still delivered as read).

#include <cstdint>
#include <memory>
#include <vector>

#include "filesystems/DataStream.h"
#include "filesystems/btrfs/BtrfsFileExtent.h"
#include "filesystems/btrfs/BtrfsVolume.h"

namespace quenlow::fs {

// One file extent item as the stream takes it: its key's offset and, for inline data, the
// item's bytes.
struct BtrfsExtentRecord {
    uint64_t fileOffset = 0;
    BtrfsFileExtent extent;
    std::vector<uint8_t> inlineBytes;
};

class BtrfsDataStream : public DataStream {
public:
    // The data of a file of `size` bytes from its extent records (in key order), its
    // sectors checked against the volume's data checksums with `verify`. A file that holds
    // only plain extents and holes, none of them checked, is served as runs of the volume.
    static std::unique_ptr<DataStream> open(const BtrfsVolume& volume, std::vector<BtrfsExtentRecord> records,
                                            uint64_t size, bool verify = false);

    uint64_t size() const override { return size_; }
    size_t read(uint64_t offset, void* out, size_t length) override;
    Extent extentAt(uint64_t offset) const override;

    // The largest decompressed extent taken (Btrfs writes at most 128 KiB).
    static constexpr uint64_t kMaxDecompressed = uint64_t{1} << 20;

private:
    struct Piece {
        uint64_t fileOffset = 0, length = 0;
        enum class Kind : uint8_t { Hole, Plain, Packed } kind = Kind::Hole;
        uint64_t logical = 0;     // Plain: where its first byte lies; Packed: the bytes of its item skipped
        size_t record = 0;        // Packed: the record it comes from
    };
    BtrfsDataStream(const BtrfsVolume& volume, std::vector<BtrfsExtentRecord> records, std::vector<Piece> pieces,
                    uint64_t size)
        : volume_(volume), records_(std::move(records)), pieces_(std::move(pieces)), size_(size) {}
    size_t pieceAt(uint64_t offset) const;
    // The decompressed (or inline) bytes of record `r`; damage noted against `piece`.
    const std::vector<uint8_t>& unpacked(size_t r, const Piece& piece);
    // Whether the sectors read from logical `logical` hold their checksums: the offsets
    // (from `logical`, a sector's start) of those that do not.
    std::vector<uint64_t> failingSectors(uint64_t logical, const uint8_t* bytes, size_t length) const;
    void readPlain(const Piece& p, uint64_t within, uint8_t* out, size_t n);

    const BtrfsVolume& volume_;
    std::vector<BtrfsExtentRecord> records_;
    std::vector<Piece> pieces_;
    uint64_t size_ = 0;
    BtrfsVolume::SectorSums sums_;
    size_t cachedRecord_ = SIZE_MAX;
    std::vector<uint8_t> cache_;
};

}  // namespace quenlow::fs
