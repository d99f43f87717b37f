/*
 * Decodes the inode item fields the listing uses, after checking only that the item is at least an
 * inode item long.
 */
#include "filesystems/btrfs/BtrfsInode.h"

#include "filesystems/btrfs/BtrfsNode.h"
#include "platform/ByteReader.h"

namespace quenlow::fs {

namespace {

platform::UnixTime timeAt(const uint8_t* p) {
    const uint64_t seconds = btrfs::load<uint64_t>(p);
    const uint32_t ns = btrfs::load<uint32_t>(p + 8);
    // A timestamp is 8 bytes of seconds and then 4 of nanoseconds. Nanosecond values of a billion
    // or more are taken as 0.
    return {static_cast<int64_t>(seconds), ns < 1000000000u ? static_cast<int64_t>(ns) : 0};
}

}  // namespace

bool BtrfsInode::parse(std::span<const uint8_t> bytes, BtrfsInode& out) {
    const platform::ByteReader in(bytes);
    if (!in.fits(0, kSize)) return false;
    using btrfs::load;
    const uint8_t* p = bytes.data();
    out.size = load<uint64_t>(p + 16);
    out.nlink = load<uint32_t>(p + 40);
    out.mode = load<uint32_t>(p + 52);
    out.rdev = load<uint64_t>(p + 56);
    out.flags = load<uint64_t>(p + 64);
    out.accessed = timeAt(p + 112);
    out.changed = timeAt(p + 124);
    out.modified = timeAt(p + 136);
    out.created = timeAt(p + 148);
    return true;
}

}  // namespace quenlow::fs
