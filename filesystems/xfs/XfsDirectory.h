#pragma once
// XFS directory entries as they are stored: the short form kept in a small directory's inode,
// and the data blocks of every larger one (a single-block directory's block with its leaf
// at the end, or the data blocks of a leaf, node or B-tree directory). Leaf, node and free
// blocks only index the data blocks, so a directory's names are all in its data blocks.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quenlow::fs {

struct XfsDirEntry {
    std::string name;
    uint64_t inode = 0;
    uint8_t fileType = 0;  // 0 where the volume keeps none: 1 file, 2 folder, 3-6 specials, 7 link
};

struct XfsDirectory {
    static constexpr uint32_t kBlockMagicV4 = 0x58443242;  // "XD2B": a single-block directory
    static constexpr uint32_t kDataMagicV4 = 0x58443244;   // "XD2D"
    static constexpr uint32_t kBlockMagicV5 = 0x58444233;  // "XDB3"
    static constexpr uint32_t kDataMagicV5 = 0x58444433;   // "XDD3"
    static constexpr size_t kCrcOffset = 4;

    enum class Outcome { Ok, NotData, BadCrc, Damaged };

    // The entries of a short-form directory (the inode's data fork), "." and ".." left out;
    // `parent` gets the parent's inode number. False when the fork's bytes do not hold the
    // entries its header counts (those that fit are kept).
    static bool parseShortForm(std::span<const uint8_t> fork, bool fileTypes, std::vector<XfsDirEntry>& out,
                               uint64_t& parent);
    // The entries of one directory data block, "." and ".." left out. NotData: not a data
    // block (magic); BadCrc: its CRC fails (its entries are still given); Damaged: an entry
    // runs past the block or its tag does not point back at it (the entries before are kept).
    // With `freed`, the names removed from the folder whose entries still lie whole in the
    // block's unused space are added there (the first of an unused run has lost the high half
    // of its inode number to the run's header: only the low half is given).
    static Outcome parseDataBlock(std::span<const uint8_t> block, bool v5, bool fileTypes,
                                  std::vector<XfsDirEntry>& out, std::vector<XfsDirEntry>* freed = nullptr);
};

}  // namespace quenlow::fs
