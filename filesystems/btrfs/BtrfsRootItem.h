#pragma once
// A Btrfs root item: what the root tree keeps of each tree (where its root block lies, its
// level, the first folder of a file tree). Pure.

#include <cstdint>
#include <span>

namespace quenlow::fs {

struct BtrfsRootItem {
    static constexpr size_t kMinimumSize = 239;
    uint64_t generation = 0;
    uint64_t rootDirid = 0;
    uint64_t bytenr = 0;
    uint8_t level = 0;

    static bool parse(std::span<const uint8_t> bytes, BtrfsRootItem& out);
};

}  // namespace quenlow::fs
