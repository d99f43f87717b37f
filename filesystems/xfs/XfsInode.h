#pragma once
// One XFS on-disk inode: the core (type and mode, size, times, fork formats and extent
// counts) and where its two forks lie in the inode's own bytes. Version 3 inodes (volumes
// with CRCs) add a creation time, a CRC-32C over the inode and the inode's own number.

#include <array>
#include <cstdint>
#include <span>

#include "platform/LocalTime.h"

namespace quenlow::fs {

struct XfsInode {
    static constexpr uint16_t kMagic = 0x494E;  // "IN"
    static constexpr size_t kCrcOffset = 100;
    static constexpr uint64_t kFlags2BigTime = 1u << 3;
    static constexpr uint64_t kFlags2LargeExtentCounts = 1u << 4;

    // Data fork formats.
    enum Format : uint8_t { Device = 0, Local = 1, Extents = 2, Btree = 3 };

    uint16_t magic = 0;
    uint16_t mode = 0;
    uint8_t version = 0;
    uint8_t format = 0;
    uint32_t linkCount = 0;
    uint64_t size = 0;
    uint64_t dataExtents = 0;
    uint8_t forkOffset = 0;  // the attribute fork's start in 8-byte units from the literal area; 0: none
    uint64_t flags2 = 0;
    uint32_t storedCrc = 0;
    uint64_t number = 0;  // version 3: the inode's own number
    std::array<uint8_t, 16> uuid{};  // version 3: the volume's metadata UUID
    bool everUsed = false;  // a change (or creation) time was stamped: not left as its chunk was made
    platform::UnixTime accessed, modified, changed, created;
    bool hasCreated = false;

    // The core of `bytes` (a whole inode). Nothing is checked here.
    static XfsInode parse(std::span<const uint8_t> bytes);
    // The magic, a version of 1-3 and a fork format that fits the type.
    bool sound() const;
    // A version 3 inode's CRC over `bytes` (the whole inode); true for older versions.
    bool crcValid(std::span<const uint8_t> bytes) const;

    uint16_t type() const { return mode & 0xF000; }
    bool isFolder() const { return type() == 0x4000; }
    bool isRegular() const { return type() == 0x8000; }
    bool isSymlink() const { return type() == 0xA000; }
    // Where the data fork lies in the inode's bytes, and its length.
    size_t literalOffset() const { return version >= 3 ? 176 : 100; }
    size_t dataForkBytes(size_t inodeSize) const;
};

}  // namespace quenlow::fs
