#pragma once
// One entry of the GPT partition entry array (128 bytes or more, little-endian). An entry
// whose type GUID is all zeros is unused.

#include <cstddef>
#include <cstdint>
#include <span>

namespace quenlow::volumes {

struct GptEntry {
    struct Offset {
        static constexpr size_t kTypeGuid = 0;     // 16 bytes
        static constexpr size_t kFirstSector = 32;  // 64-bit
        static constexpr size_t kLastSector = 40;   // 64-bit, inclusive
        static constexpr size_t kName = 56;         // 36 UTF-16 units
    };
    static constexpr size_t kSize = 128;

    bool used = false;
    uint64_t firstSector = 0;
    uint64_t lastSector = 0;

    static GptEntry parse(std::span<const uint8_t> entry);
};

}  // namespace quenlow::volumes
