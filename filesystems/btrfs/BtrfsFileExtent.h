#pragma once
// A Btrfs file extent item: inline data kept in the leaf, or a regular or preallocated
// extent (its logical address and length on disk, the offset into it and the number of
// bytes the file takes from it), and how it is compressed. Pure.

#include <cstdint>
#include <span>

namespace quenlow::fs {

struct BtrfsFileExtent {
    static constexpr size_t kInlineStart = 21, kRegularSize = 53;
    enum class Kind : uint8_t { Inline = 0, Regular = 1, Prealloc = 2 };
    enum Compression : uint8_t { kNone = 0, kZlib = 1, kLzo = 2, kZstd = 3 };

    Kind kind = Kind::Regular;
    uint8_t compression = kNone;
    bool encrypted = false;     // encryption or another encoding: not readable
    uint64_t ramBytes = 0;      // the extent's bytes when decompressed
    // Regular and preallocated: where the extent lies and which part of it the file uses.
    uint64_t diskBytenr = 0;    // 0: a hole
    uint64_t diskBytes = 0;
    uint64_t offset = 0;
    uint64_t numBytes = 0;
    // Inline: where its data starts within the item's bytes and how long it is.
    size_t inlineOffset = 0;
    size_t inlineLength = 0;

    static bool parse(std::span<const uint8_t> bytes, BtrfsFileExtent& out);
    // The bytes of the file the item covers from its key's offset on.
    uint64_t fileBytes() const { return kind == Kind::Inline ? ramBytes : numBytes; }
};

}  // namespace quenlow::fs
