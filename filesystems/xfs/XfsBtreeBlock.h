#pragma once
// The header of an XFS B+tree block: the short form of the per-group trees (the inode
// B+tree: 32-bit block pointers) and the long form of a file's block map (bmbt: 64-bit
// pointers). Version 5 headers add the block's own address, its owner and a CRC-32C over the
// whole block. Records follow the header; a node's keys follow it, its pointers after room
// for the most keys the block can hold.

#include <cstdint>
#include <span>

namespace quenlow::fs {

struct XfsBtreeBlock {
    enum class Form { Short, Long };
    static constexpr uint32_t kInodeMagicV4 = 0x49414254;  // "IABT"
    static constexpr uint32_t kInodeMagicV5 = 0x49414233;  // "IAB3"
    static constexpr uint32_t kMapMagicV4 = 0x424D4150;    // "BMAP"
    static constexpr uint32_t kMapMagicV5 = 0x424D4133;    // "BMA3"

    uint32_t magic = 0;
    uint16_t level = 0;
    uint16_t records = 0;
    size_t headerBytes = 0;
    uint32_t storedCrc = 0;
    size_t crcOffset = 0;

    static XfsBtreeBlock parse(std::span<const uint8_t> block, Form form, bool v5);
    // The magic expected of the form and version; on version 5 also the CRC.
    bool magicRight(Form form, bool v5) const;
    bool valid(std::span<const uint8_t> block, Form form, bool v5) const;
    // The most records (leaf) or key and pointer pairs (node) a block of `blockBytes` holds.
    size_t capacity(size_t blockBytes, size_t recordBytes) const {
        return blockBytes > headerBytes ? (blockBytes - headerBytes) / recordBytes : 0;
    }
};

}  // namespace quenlow::fs
