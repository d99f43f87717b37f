#pragma once
// A Btrfs inode item (160 bytes): size, mode, device number and the four times with
// nanoseconds (access, change, modification, creation). Pure.

#include <cstdint>
#include <span>

#include "platform/LocalTime.h"

namespace quenlow::fs {

struct BtrfsInode {
    static constexpr size_t kSize = 160;
    uint64_t size = 0;
    uint32_t nlink = 0;
    uint32_t mode = 0;
    uint64_t rdev = 0;
    uint64_t flags = 0;
    platform::UnixTime accessed, changed, modified, created;

    // Nothing sound when the item is shorter than an inode item.
    static bool parse(std::span<const uint8_t> bytes, BtrfsInode& out);
    bool isFolder() const { return (mode & 0xF000) == 0x4000; }
    bool isRegular() const { return (mode & 0xF000) == 0x8000; }
    bool isSymlink() const { return (mode & 0xF000) == 0xA000; }
    static constexpr uint64_t kNoDataChecksums = 1;  // BTRFS_INODE_NODATASUM
};

}  // namespace quenlow::fs
