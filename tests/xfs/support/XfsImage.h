#pragma once
// A small version 5 XFS volume built in memory for the tests and the fuzz target: 1 KiB
// blocks, 512-byte inodes, two groups of 64 blocks. Group 0 holds the inode B+tree (one
// leaf, block 2) and one chunk at blocks 8-39 (inodes 16-79, 16-23 in use): the root
// folder (short form), sub/ (a single-block folder at block 40), file (blocks 41-42),
// frag (a B-tree fork: its leaf at block 43, extents at 44, 45 and an unwritten one at 46),
// link (kept in the inode), dev (a character device), long (a link whose target is in block
// 47), sub/a.txt (block 48). fixCrcs() gives every checked structure (and every inode with
// the inode magic) its CRC again.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Crc32c.h"

namespace quenlow::test {

class XfsImage {
public:
    static constexpr uint32_t kBlock = 1024, kInode = 512, kGroupBlocks = 64;
    std::vector<uint8_t> bytes = std::vector<uint8_t>(2 * kGroupBlocks * kBlock);

    void be(size_t at, uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i, v >>= 8) bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v);
    }
    void text(size_t at, const std::string& s) { std::memcpy(bytes.data() + at, s.data(), s.size()); }
    static size_t block(uint64_t b) { return static_cast<size_t>(b) * kBlock; }
    static size_t inodeAt(uint64_t number) { return block(8) + static_cast<size_t>(number - 16) * kInode; }
    void extent(size_t at, uint64_t logical, uint64_t physical, uint32_t count, bool unwritten = false) {
        be(at, (uint64_t{unwritten} << 63) | (logical << 9) | (physical >> 43), 8);
        be(at + 8, (physical << 21) | count, 8);
    }
    // An inode's core; its fork is written by the caller at inodeAt(n) + 176.
    void inode(uint64_t n, uint16_t mode, uint8_t format, uint64_t size, uint32_t extents = 0) {
        const size_t at = inodeAt(n);
        text(at, "IN");
        be(at + 2, mode, 2), bytes[at + 4] = 3, bytes[at + 5] = format;
        be(at + 16, 1, 4);
        for (size_t t = 32; t <= 48; t += 8) be(at + t, (uint64_t{1} << 31) * 1000000000u + n * 1000000000u + 7, 8);
        be(at + 144, (uint64_t{1} << 31) * 1000000000u + 5000000000u, 8);
        be(at + 56, size, 8), be(at + 76, extents, 4);
        be(at + 120, 1u << 3, 8);  // big times
        be(at + 152, n, 8);
    }

    XfsImage() {
        for (uint32_t g = 0; g < 2; ++g) {
            const size_t ag = block(g * kGroupBlocks);
            text(ag, "XFSB");
            be(ag + 4, kBlock, 4), be(ag + 8, 2 * kGroupBlocks, 8), be(ag + 56, 16, 8);
            be(ag + 84, kGroupBlocks, 4), be(ag + 88, 2, 4), be(ag + 100, 0xB4A5, 2);
            be(ag + 102, 512, 2), be(ag + 104, kInode, 2), be(ag + 106, 2, 2);
            bytes[ag + 120] = 10, bytes[ag + 121] = 9, bytes[ag + 122] = 9, bytes[ag + 123] = 1, bytes[ag + 124] = 6;
            be(ag + 216, 1 | 2 | 8, 4);  // file types, sparse chunks, big times
            text(ag + 1024, "XAGI");
            be(ag + 1028, 1, 4), be(ag + 1032, g, 4), be(ag + 1036, kGroupBlocks, 4), be(ag + 1044, 2, 4);
            be(ag + 1048, 1, 4);
            text(ag + 2048, "IAB3");
            be(ag + 2056, 0xFFFFFFFFFFFFFFFF, 8);
        }
        be(block(2) + 6, 1, 2);  // group 0's leaf: one chunk, inodes 16-23 in use
        be(block(2) + 56, 16, 4), bytes[block(2) + 62] = 64, bytes[block(2) + 63] = 56;
        be(block(2) + 64, ~uint64_t{0xFF}, 8);

        inode(16, 0x41ED, 1, 0);
        size_t at = inodeAt(16) + 176;
        bytes[at] = 6, be(at + 2, 16, 4), at += 6;
        for (auto [name, number, type] : {std::tuple<std::string, uint32_t, uint8_t>{"sub", 17, 2}, {"file", 18, 1},
                                          {"frag", 19, 1}, {"link", 20, 7}, {"dev", 21, 3}, {"long", 22, 7}}) {
            bytes[at] = static_cast<uint8_t>(name.size()), text(at + 3, name);
            bytes[at + 3 + name.size()] = type, be(at + 4 + name.size(), number, 4);
            at += 8 + name.size();
        }
        be(inodeAt(16) + 56, at - inodeAt(16) - 176, 8);

        inode(17, 0x41ED, 2, kBlock, 1);
        extent(inodeAt(17) + 176, 0, 40, 1);
        const size_t d = block(40);
        text(d, "XDB3");
        size_t e = d + 64;
        for (auto [name, number, type] : {std::tuple<std::string, uint64_t, uint8_t>{".", 17, 2}, {"..", 16, 2},
                                          {"a.txt", 23, 1}}) {
            const size_t length = (8 + 1 + name.size() + 1 + 2 + 7) / 8 * 8;
            be(e, number, 8), bytes[e + 8] = static_cast<uint8_t>(name.size()), text(e + 9, name);
            bytes[e + 9 + name.size()] = type, be(e + length - 2, e - d, 2);
            e += length;
        }
        const size_t end = d + kBlock - 8 - 3 * 8;
        be(e, 0xFFFF, 2), be(e + 2, end - e, 2), be(end - 2, e - d, 2);
        be(d + kBlock - 8, 3, 4);

        inode(18, 0x81A4, 2, 1500, 1);
        extent(inodeAt(18) + 176, 0, 41, 2);
        inode(19, 0x81A4, 3, 4 * kBlock, 3);
        be(inodeAt(19) + 176, 1, 2), be(inodeAt(19) + 178, 1, 2);
        be(inodeAt(19) + 176 + 4 + 20 * 8, 43, 8);
        text(block(43), "BMA3"), be(block(43) + 6, 3, 2), be(block(43) + 56, 19, 8);
        extent(block(43) + 72, 0, 44, 1), extent(block(43) + 88, 2, 45, 1), extent(block(43) + 104, 3, 46, 1, true);
        inode(20, 0xA1FF, 1, 4);
        text(inodeAt(20) + 176, "file");
        inode(21, 0x21A4, 0, 0);
        inode(22, 0xA1FF, 2, 200, 1);
        extent(inodeAt(22) + 176, 0, 47, 1);
        text(block(47), "XSLM"), be(block(47) + 8, 200, 4), text(block(47) + 56, std::string(200, 't'));
        inode(23, 0x81A4, 2, 100, 1);
        extent(inodeAt(23) + 176, 0, 48, 1);
        for (uint32_t b : {41, 42, 44, 45, 46, 48}) std::memset(bytes.data() + block(b), static_cast<int>(b), kBlock);
        fixCrcs();
    }

    void crc(size_t at, size_t length, size_t field) {
        const uint32_t c = platform::crc32cSkipping(std::span(bytes).subspan(at, length), field);
        for (int i = 0; i < 4; ++i) bytes[at + field + static_cast<size_t>(i)] = static_cast<uint8_t>(c >> (8 * i));
    }
    void fixCrcs() {
        for (uint32_t g = 0; g < 2; ++g) {
            const size_t ag = block(g * kGroupBlocks);
            crc(ag, 512, 224), crc(ag + 1024, 512, 312), crc(ag + 2048, kBlock, 52);
        }
        for (uint64_t n = 16; n < 80; ++n)
            if (std::memcmp(bytes.data() + inodeAt(n), "IN", 2) == 0) crc(inodeAt(n), kInode, 100);
        crc(block(40), kBlock, 4), crc(block(43), kBlock, 64);
    }
};

}  // namespace quenlow::test
