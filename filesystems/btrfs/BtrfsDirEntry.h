#pragma once
// A Btrfs directory item (as kept under DIR_INDEX and DIR_ITEM keys): the key of what it
// names (an inode of the same tree, or the root item of a subvolume), the file type, and
// the name. Pure.

#include <cstdint>
#include <span>
#include <string>

#include "filesystems/btrfs/BtrfsNode.h"

namespace quenlow::fs {

struct BtrfsDirEntry {
    static constexpr size_t kHeaderSize = 30;
    BtrfsKey location;
    uint8_t type = 0;  // 1 file, 2 folder, 3 character device, 4 block device, 5 pipe, 6 socket, 7 symlink
    std::string name;

    // The first directory item of `bytes` (an index item holds one); false when its name
    // does not fit or is empty.
    static bool parse(std::span<const uint8_t> bytes, BtrfsDirEntry& out);
    bool namesSubvolume() const { return location.type == btrfs::kRootItem; }
};

}  // namespace quenlow::fs
