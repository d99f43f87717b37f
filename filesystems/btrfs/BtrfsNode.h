#pragma once
// One Btrfs tree block: its header, and either the items of a leaf (key, where its data
// lies in the block, how long it is) or the key pointers of an internal node (key, the
// logical address and generation of the child). Pure: decoded from bytes, every item
// checked to lie inside the block and the keys checked to ascend.

#include <array>
#include <bit>
#include <cstring>
#include <compare>
#include <cstdint>
#include <span>
#include <vector>

namespace quenlow::fs {

namespace btrfs {
// A little-endian integer at `p`, which the caller has checked lies inside its bytes
// (the walks decode millions of fields: one load each instead of a byte at a time).
template <typename T>
inline T load(const uint8_t* p) {
    T v = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&v, p, sizeof v);
    } else {
        for (size_t i = sizeof v; i-- > 0;) v = static_cast<T>(v << 8 | p[i]);
    }
    return v;
}
}  // namespace btrfs

struct BtrfsKey {
    uint64_t objectid = 0;
    uint8_t type = 0;
    uint64_t offset = 0;
    auto operator<=>(const BtrfsKey&) const = default;

    static constexpr BtrfsKey max() { return {UINT64_MAX, 0xFF, UINT64_MAX}; }
    static BtrfsKey parse(std::span<const uint8_t> bytes, size_t at);
    static constexpr size_t kSize = 17;
};

// Item types and tree ids the walks use.
namespace btrfs {
inline constexpr uint8_t kInodeItem = 1, kInodeRef = 12, kDirItem = 84, kDirIndex = 96, kExtentData = 108,
                         kRootItem = 132, kRootRef = 156, kChunkItem = 228, kExtentCsum = 128;
inline constexpr uint64_t kRootTree = 1, kChunkTree = 3, kFsTree = 5, kCsumTree = 7,
                          kExtentCsumObjectid = UINT64_MAX - 9, kFirstFreeObjectid = 256,
                          kLastFreeObjectid = UINT64_MAX - 256, kFirstChunkTreeObjectid = 256;
inline constexpr int kMaxLevel = 8;
}  // namespace btrfs

struct BtrfsNode {
    static constexpr size_t kHeaderSize = 101;
    static constexpr size_t kItemSize = 25;      // key, data offset, data size
    static constexpr size_t kKeyPointerSize = 33;  // key, block pointer, generation

    struct Item {
        BtrfsKey key;
        uint32_t offset = 0;  // from the block's start (the header included)
        uint32_t size = 0;
    };
    struct Pointer {
        BtrfsKey key;
        uint64_t blockptr = 0;
        uint64_t generation = 0;
    };

    std::array<uint8_t, 16> fsid{};
    uint64_t bytenr = 0;
    uint64_t generation = 0;
    uint64_t owner = 0;
    uint32_t count = 0;   // as the header says
    uint8_t level = 0;
    uint32_t size = 0;    // the block's byte count
    bool sound = false;   // every item inside the block, keys in ascending order
    std::vector<Item> items;        // a leaf's
    std::vector<Pointer> pointers;  // a node's

    // Decodes the block (of the volume's node size). A block whose item count, item places
    // or key order do not hold is not sound (the walks do not take it).
    static BtrfsNode parse(std::span<const uint8_t> block);
    bool leaf() const { return level == 0; }
};

}  // namespace quenlow::fs
