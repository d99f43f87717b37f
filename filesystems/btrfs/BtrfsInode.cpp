#include "filesystems/btrfs/BtrfsInode.h"

#include "platform/ByteReader.h"

namespace quenlow::fs {

namespace {

platform::UnixTime timeAt(const platform::ByteReader& in, size_t at) {
    const uint64_t seconds = in.le64(at);
    const uint32_t ns = in.le32(at + 8);
    return {static_cast<int64_t>(seconds), ns < 1000000000u ? static_cast<int64_t>(ns) : 0};
}

}  // namespace

bool BtrfsInode::parse(std::span<const uint8_t> bytes, BtrfsInode& out) {
    const platform::ByteReader in(bytes);
    if (!in.fits(0, kSize)) return false;
    out.size = in.le64(16);
    out.nlink = in.le32(40);
    out.mode = in.le32(52);
    out.rdev = in.le64(56);
    out.flags = in.le64(64);
    out.accessed = timeAt(in, 112);
    out.changed = timeAt(in, 124);
    out.modified = timeAt(in, 136);
    out.created = timeAt(in, 148);
    return true;
}

}  // namespace quenlow::fs
