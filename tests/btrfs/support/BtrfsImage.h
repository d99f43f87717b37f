/*
 * Builds a Btrfs volume image byte by byte in a vector, with every integer written little-endian
 * by set(). The constructor writes the superblock and the chunk leaf. leaf() and node() lay out
 * tree blocks at the fixed offsets, and the static helpers build the item payloads they hold.
 * seal() writes the checksums. Because seal() reads the finished bytes, it has to run after every
 * other write, and any byte changed afterwards leaves that block's checksum stale until seal()
 * runs again. sampleBtrfs() puts these together into one complete volume.
 */
#pragma once
// A small Btrfs volume built in memory for the tests and the fuzz target: 4 KiB sectors and
// nodes, one chunk mapping the whole image one to one, a chunk tree, a root tree and file
// trees of one leaf each (more leaves and nodes where a test adds them), blocks sealed with
// their checksums by seal().

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "filesystems/btrfs/BtrfsChecksum.h"
#include "filesystems/btrfs/BtrfsNode.h"

namespace quenlow::test {

class BtrfsImage {
public:
    static constexpr uint32_t kBlock = 4096;
    // Each tree block takes one kBlock between kChunkLeaf and kData. seal() only scans that span,
    // so any added node must sit inside it. For example, kSubLeaf + kBlock = 0x24000 is unused and
    // lies below kData.
    static constexpr uint64_t kSuper = 0x10000, kChunkLeaf = 0x20000, kRootLeaf = 0x21000, kFsLeaf = 0x22000,
                              kSubLeaf = 0x23000, kSumLeaf = 0x25000, kData = 0x30000;
    std::vector<uint8_t> bytes;

    // The image size goes into the superblock and into the single chunk item, whose one stripe
    // starts at device offset 0. That makes a logical address equal to the byte offset in this
    // vector.
    explicit BtrfsImage(uint64_t size = 0x60000) : bytes(size, 0) {
        put(kSuper + 0x40, "_BHRfS_M");
        // The superblock holds its own address at 0x30, the same field header() fills in tree
        // blocks, but seal() checksums the superblock separately.
        put64(kSuper + 0x30, kSuper);
        put64(kSuper + 0x48, 10);  // generation
        put64(kSuper + 0x50, kRootLeaf);
        put64(kSuper + 0x58, kChunkLeaf);
        put64(kSuper + 0x70, size);
        put64(kSuper + 0x88, 1);
        put32(kSuper + 0x90, kBlock), put32(kSuper + 0x94, kBlock);
        put64(kSuper + 0xC9, 1);  // devid
        put64(kSuper + 0xC9 + 8, size);
        // The chunk is written twice, once in the superblock's array (key then item, length at
        // 0xA0) and once in the chunk tree leaf, so either lookup path maps it.
        const std::vector<uint8_t> chunk = chunkItem(size);
        std::vector<uint8_t> array = key(256, fs::btrfs::kChunkItem, 0);
        array.insert(array.end(), chunk.begin(), chunk.end());
        put32(kSuper + 0xA0, static_cast<uint32_t>(array.size()));
        std::memcpy(bytes.data() + kSuper + 0x32B, array.data(), array.size());
        leaf(kChunkLeaf, 3, {{{256, fs::btrfs::kChunkItem, 0}, chunk}});
    }

    struct Item {
        fs::BtrfsKey key;
        std::vector<uint8_t> data;
    };
    // A leaf at `at` of tree `owner` holding `items` (in the order given).
    void leaf(uint64_t at, uint64_t owner, const std::vector<Item>& items) {
        // header() zeroes the whole block first, so rewriting a leaf leaves none of the previous
        // items behind.
        header(at, owner, static_cast<uint32_t>(items.size()), 0);
        // Item data offsets count from the end of the 101-byte header, and payloads are packed
        // downward from the block's end. For a first payload of 160 bytes, end = 4096 - 101 - 160
        // = 3835, stored at at + 101 + 3835.
        uint32_t end = kBlock - 101;
        for (size_t i = 0; i < items.size(); ++i) {
            end -= static_cast<uint32_t>(items[i].data.size());
            // Each item header is 25 bytes: a 17-byte key, a 4-byte data offset at +17 and a
            // 4-byte size at +21. No sorting is done, so callers must pass keys in ascending order
            // for a valid leaf.
            const uint64_t h = at + 101 + i * 25;
            putKey(h, items[i].key);
            put32(h + 17, end), put32(h + 21, static_cast<uint32_t>(items[i].data.size()));
            std::memcpy(bytes.data() + at + 101 + end, items[i].data.data(), items[i].data.size());
        }
    }
    // An internal node at `at` of `level` pointing at `children` (key, block).
    void node(uint64_t at, uint64_t owner, uint8_t level, const std::vector<std::pair<fs::BtrfsKey, uint64_t>>& children) {
        // Each child pointer is 33 bytes: the key, the child's block address at +17 and generation
        // 10 at +25, matching the superblock's generation.
        header(at, owner, static_cast<uint32_t>(children.size()), level);
        for (size_t i = 0; i < children.size(); ++i) {
            putKey(at + 101 + i * 33, children[i].first);
            put64(at + 101 + i * 33 + 17, children[i].second);
            put64(at + 101 + i * 33 + 25, 10);
        }
    }
    // Checksums of the superblock and of every block with a header.
    void seal() {
        // The checksum covers everything after the 32-byte checksum field. Only its first four
        // bytes are written.
        put32(kSuper, fs::crc32c({bytes.data() + kSuper + 32, 4096 - 32}));
        // A block is sealed only if its self-address field matches its position, which is true of
        // blocks written by header(). Zeroed or unused blocks are skipped, and the data area is
        // never touched because the loop stops at kData.
        for (uint64_t at = kChunkLeaf; at + kBlock <= kData; at += kBlock)
            if (get64(at + 0x30) == at) put32(at, fs::crc32c({bytes.data() + at + 32, kBlock - 32}));
    }

    // Key layout is objectid in bytes 0 to 7, type in byte 8 and offset in bytes 9 to 16, all
    // little-endian.
    static std::vector<uint8_t> key(uint64_t objectid, uint8_t type, uint64_t offset) {
        std::vector<uint8_t> k(17);
        for (int i = 0; i < 8; ++i) k[i] = static_cast<uint8_t>(objectid >> (8 * i)), k[9 + i] = static_cast<uint8_t>(offset >> (8 * i));
        k[8] = type;
        return k;
    }
    // The 160-byte payload holds size at 16, the value 1 at 40 and mode at 52. The loop writes
    // four 12-byte times at 112, 124, 136 and 148, each as seconds then nanoseconds. The
    // nanoseconds value 123456789 is the one the parse test reads back for the link.
    static std::vector<uint8_t> inode(uint32_t mode, uint64_t size, uint64_t seconds) {
        std::vector<uint8_t> b(160);
        set(b, 16, size, 8), set(b, 40, 1, 4), set(b, 52, mode, 4);
        for (size_t t = 112; t < 160; t += 12) set(b, t, seconds, 8), set(b, t + 8, 123456789, 4);
        return b;
    }
    // The location key fills bytes 0 to 16, bytes 17 to 26 stay zero, the name length goes at 27
    // (2 bytes) and the type at 29, with the name right after byte 30.
    static std::vector<uint8_t> dirEntry(fs::BtrfsKey location, uint8_t type, const std::string& name) {
        std::vector<uint8_t> b = key(location.objectid, location.type, location.offset);
        b.resize(30);
        set(b, 27, name.size(), 2);
        b[29] = type;
        b.insert(b.end(), name.begin(), name.end());
        return b;
    }
    // Fields are RAM size at 8, compression at 16, kind at 20, then disk address, disk length,
    // offset into the extent and byte count. In sampleBtrfs, plain.bin's second extent takes
    // offset 4096 and length 4096 of an 8192-byte extent at kData + 8192, so it reads kData +
    // 12288 to kData + 16384.
    static std::vector<uint8_t> extent(uint8_t compression, uint64_t disk, uint64_t diskBytes, uint64_t offset,
                                       uint64_t bytes, uint64_t ram, uint8_t kind = 1) {
        std::vector<uint8_t> b(53);
        set(b, 8, ram, 8), b[16] = compression, b[20] = kind;  // 1 regular, 2 preallocated
        set(b, 21, disk, 8), set(b, 29, diskBytes, 8), set(b, 37, offset, 8), set(b, 45, bytes, 8);
        return b;
    }
    // A 21-byte header holds the length at 8, with compression and kind left zero, and the data
    // follows it directly.
    static std::vector<uint8_t> inlineExtent(const std::string& data) {
        std::vector<uint8_t> b(21);
        set(b, 8, data.size(), 8);
        b.insert(b.end(), data.begin(), data.end());
        return b;
    }
    // The 439-byte payload gets the folder mode 0x41ED, stored low byte first at 52. It then has
    // 10 at 160, 256 at 168 and the tree's block at 176. Byte 238, 62 bytes past the block field,
    // stays zero, which the broken-tree test overwrites with a node's level.
    static std::vector<uint8_t> rootItem(uint64_t block) {
        std::vector<uint8_t> b(439);
        b[52] = 0xED, b[53] = 0x41;  // its inode item: a folder
        set(b, 160, 10, 8), set(b, 168, 256, 8), set(b, 176, block, 8);
        return b;
    }

    void put(uint64_t at, const std::string& s) { std::memcpy(bytes.data() + at, s.data(), s.size()); }
    void put32(uint64_t at, uint32_t v) { set(bytes, at, v, 4); }
    void put64(uint64_t at, uint64_t v) { set(bytes, at, v, 8); }
    uint64_t get64(uint64_t at) const {
        uint64_t v = 0;
        // Assembles the value from the highest byte down, the inverse of set().
        for (int i = 7; i >= 0; --i) v = (v << 8) | bytes[at + i];
        return v;
    }

private:
    // Writes the low n bytes of v little-endian. Any higher bits are dropped.
    static void set(std::vector<uint8_t>& b, uint64_t at, uint64_t v, int n) {
        for (int i = 0; i < n; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    static std::vector<uint8_t> chunkItem(uint64_t size) {
        // 80 bytes is a 48-byte chunk body followed by one 32-byte stripe. The stripe's device
        // offset at 56 stays zero.
        std::vector<uint8_t> b(48 + 32);
        set(b, 0, size, 8), set(b, 8, 2, 8), set(b, 16, 65536, 8), set(b, 24, 7, 8);  // data, system, metadata
        set(b, 44, 1, 2), set(b, 48, 1, 8);  // one stripe on device 1 at 0
        return b;
    }
    void header(uint64_t at, uint64_t owner, uint32_t count, uint8_t level) {
        std::memset(bytes.data() + at, 0, kBlock);
        // Header fields are the block's own address at 0x30, generation at 0x50, owning tree at
        // 0x58, item count at 0x60 and level at 0x64.
        put64(at + 0x30, at), put64(at + 0x50, 10), put64(at + 0x58, owner);
        put32(at + 0x60, count);
        bytes[at + 0x64] = level;
    }
    void putKey(uint64_t at, const fs::BtrfsKey& k) {
        const std::vector<uint8_t> b = key(k.objectid, k.type, k.offset);
        std::memcpy(bytes.data() + at, b.data(), b.size());
    }
};

// The volume the fuzz target and the damage tests start from: a folder, a file of two plain
// extents around a hole (their sectors with data checksums), one of each compression, an
// inline file, a preallocated one, a symbolic link, a device, and a subvolume with one file.
inline BtrfsImage sampleBtrfs() {
    using fs::BtrfsKey;
    namespace b = fs::btrfs;
    BtrfsImage img;
    // Every entry is a directory index item of folder 256. "sub" passes a root item key type, so
    // its entry points at tree 256 instead of an inode.
    auto dir = [](uint64_t index, uint64_t ino, uint8_t type, const std::string& name, uint8_t keyType = b::kInodeItem) {
        return BtrfsImage::Item{{256, b::kDirIndex, index}, BtrfsImage::dirEntry({ino, keyType, 0}, type, name)};
    };
    // The root tree lists trees 5, 7 and 256 in ascending key order, each pointing at its one-leaf
    // block.
    img.leaf(BtrfsImage::kRootLeaf, 1,
             {{{5, b::kRootItem, 0}, BtrfsImage::rootItem(BtrfsImage::kFsLeaf)},
              {{7, b::kRootItem, 0}, BtrfsImage::rootItem(BtrfsImage::kSumLeaf)},
              {{256, b::kRootItem, 0}, BtrfsImage::rootItem(BtrfsImage::kSubLeaf)}});
    const uint64_t d = BtrfsImage::kData;
    // Adding the sector number (i >> 12) keeps sectors from repeating. For example, i = 4096 gives
    // 28672 + 1, a low byte of 1, where sector 0 starts with 0.
    for (uint64_t i = 0; i < 0x7000; ++i) img.bytes[d + i] = static_cast<uint8_t>(i * 7 + (i >> 12));
    // Data checksums for the four sectors of plain.bin's extents.
    std::vector<uint8_t> sums;
    // Four sectors, kData to kData + 0x4000, cover both plain.bin extents (8192 bytes each). That
    // gives 16 bytes of checksums under one key at kData.
    for (uint64_t at = d; at < d + 0x4000; at += 4096) {
        const uint32_t c = fs::crc32c({img.bytes.data() + at, 4096});
        for (int i = 0; i < 4; ++i) sums.push_back(static_cast<uint8_t>(c >> (8 * i)));
    }
    img.leaf(BtrfsImage::kSumLeaf, 7, {{{b::kExtentCsumObjectid, b::kExtentCsum, d}, sums}});
    // The size of 257 (20000) runs past its last extent's end (12288 + 4096 = 16384), which leaves
    // a hole to the end of the file. The size of 258 is exactly 16384, the end of its four
    // 4096-byte extents.
    img.leaf(BtrfsImage::kFsLeaf, 5,
             {{{256, b::kInodeItem, 0}, BtrfsImage::inode(0x41ED, 0, 1600000000)},
              dir(2, 257, 1, "plain.bin"), dir(3, 258, 1, "packed.bin"), dir(4, 259, 1, "inline.txt"),
              dir(5, 260, 7, "link"), dir(6, 261, 3, "tty"), dir(7, 256, 2, "sub", b::kRootItem),
              {{257, b::kInodeItem, 0}, BtrfsImage::inode(0x81A4, 20000, 1600000001)},
              {{257, b::kExtentData, 0}, BtrfsImage::extent(0, d, 8192, 0, 8192, 8192)},
              {{257, b::kExtentData, 12288}, BtrfsImage::extent(0, d + 8192, 8192, 4096, 4096, 8192)},
              {{258, b::kInodeItem, 0}, BtrfsImage::inode(0x81A4, 12288 + 4096, 1600000002)},
              {{258, b::kExtentData, 0}, BtrfsImage::extent(1, d + 0x4000, 4096, 0, 4096, 4096)},
              {{258, b::kExtentData, 4096}, BtrfsImage::extent(2, d + 0x5000, 4096, 0, 4096, 4096)},
              {{258, b::kExtentData, 8192}, BtrfsImage::extent(3, d + 0x6000, 4096, 0, 4096, 4096)},
              {{258, b::kExtentData, 12288}, BtrfsImage::extent(0, d + 0x6000, 4096, 0, 4096, 4096, 2)},
              {{259, b::kInodeItem, 0}, BtrfsImage::inode(0x81A4, 11, 1600000003)},
              {{259, b::kExtentData, 0}, BtrfsImage::inlineExtent("inline data")},
              {{260, b::kInodeItem, 0}, BtrfsImage::inode(0xA1FF, 9, 1600000004)},
              {{260, b::kExtentData, 0}, BtrfsImage::inlineExtent("plain.bin")},
              {{261, b::kInodeItem, 0}, BtrfsImage::inode(0x21A4, 0, 1600000005)}});
    // The leaf's owner 256 matches the root item that points here, and its own folder inode is
    // again 256.
    img.leaf(BtrfsImage::kSubLeaf, 256,
             {{{256, b::kInodeItem, 0}, BtrfsImage::inode(0x41ED, 0, 1600000006)},
              {{256, b::kDirIndex, 2}, BtrfsImage::dirEntry({257, b::kInodeItem, 0}, 1, "inner.txt")},
              {{257, b::kInodeItem, 0}, BtrfsImage::inode(0x81A4, 5, 1600000007)},
              {{257, b::kExtentData, 0}, BtrfsImage::inlineExtent("inner")}});
    // Sealing comes last, so it covers every block written above.
    img.seal();
    return img;
}

}  // namespace quenlow::test
