/*
 * Decodes a tree block's header, then its entries: a leaf's items or a node's key pointers. A
 * failed check returns the node with sound false and the entries decoded up to that point. Only a
 * block passing every check is marked sound.
 */
#include "filesystems/btrfs/BtrfsNode.h"

#include <algorithm>

#include "platform/ByteReader.h"

namespace quenlow::fs {

BtrfsKey BtrfsKey::parse(std::span<const uint8_t> bytes, size_t at) {
    const platform::ByteReader in(bytes);
    return {in.le64(at), in.u8(at + 8), in.le64(at + 9)};
}

BtrfsNode BtrfsNode::parse(std::span<const uint8_t> block) {
    BtrfsNode n;
    const platform::ByteReader in(block);
    // A block shorter than the header gives a node with size 0 and nothing else.
    if (!in.fits(0, kHeaderSize)) return n;
    n.size = static_cast<uint32_t>(block.size());
    std::copy_n(block.begin() + 0x20, 16, n.fsid.begin());
    n.bytenr = in.le64(0x30);
    n.generation = in.le64(0x50);
    n.owner = in.le64(0x58);
    n.count = in.le32(0x60);
    n.level = in.u8(0x64);
    const size_t room = block.size() - kHeaderSize;
    const size_t entry = n.level == 0 ? kItemSize : kKeyPointerSize;
    // Refuses an item count the block cannot hold. This also keeps every entry read below inside
    // the block.
    if (n.count > room / entry) return n;
    using btrfs::load;
    if (n.level == 0) n.items.reserve(n.count);
    else n.pointers.reserve(n.count);
    BtrfsKey previous{};
    for (uint32_t i = 0; i < n.count; ++i) {
        const size_t at = kHeaderSize + i * entry;  // inside the block: the count was bounded
        const uint8_t* p = block.data() + at;
        const BtrfsKey key{load<uint64_t>(p), p[8], load<uint64_t>(p + 9)};
        // Keys must strictly ascend: an equal or smaller key ends decoding.
        if (i > 0 && !(previous < key)) return n;
        previous = key;
        if (n.level == 0) {
            Item item{key, load<uint32_t>(p + 17), load<uint32_t>(p + 21)};
            // Item data lies after the item headers and inside the block.
            const uint64_t start = uint64_t{item.offset} + kHeaderSize;
            // Example: 10 items put their headers at 101 to 351. An item with data offset 200
            // (absolute 301) overlaps the headers and is refused, as is one whose data ends past
            // the block.
            if (start < kHeaderSize + uint64_t{n.count} * kItemSize || start + item.size > block.size()) return n;
            item.offset = static_cast<uint32_t>(start);
            n.items.push_back(item);
        } else {
            n.pointers.push_back({key, load<uint64_t>(p + 17), load<uint64_t>(p + 25)});
        }
    }
    n.sound = true;
    return n;
}

}  // namespace quenlow::fs
