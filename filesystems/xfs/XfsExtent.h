#pragma once
// One record of an XFS file's block map (a bmbt record, 16 bytes): logical block, file-
// system block, length and whether the extent is unwritten (allocated, reads as zeros).

#include <cstdint>
#include <span>

namespace quenlow::fs {

struct XfsExtent {
    static constexpr size_t kBytes = 16;
    uint64_t logical = 0;   // 54 bits
    uint64_t physical = 0;  // 52 bits: group number above the group's block bits
    uint32_t count = 0;     // 21 bits
    bool unwritten = false;

    static XfsExtent parse(std::span<const uint8_t> record);
};

}  // namespace quenlow::fs
