#pragma once
// The GPT header: at sector 1 of a disk (the primary) and in its last sector (the backup),
// little-endian. Its CRC-32 covers its own bytes with the CRC field taken as zero; the CRC of
// the partition entry array is kept in it. Fields outside the bytes given read as 0.

#include <cstddef>
#include <cstdint>
#include <span>

namespace quenlow::volumes {

struct GptHeader {
    struct Offset {
        static constexpr size_t kSignature = 0;       // "EFI PART"
        static constexpr size_t kHeaderSize = 12;     // 32-bit: the bytes the header CRC covers
        static constexpr size_t kHeaderCrc = 16;      // 32-bit
        static constexpr size_t kCurrentLba = 24;     // 64-bit: where this header lies
        static constexpr size_t kBackupLba = 32;      // 64-bit: where the other header lies
        static constexpr size_t kFirstUsable = 40;    // 64-bit
        static constexpr size_t kLastUsable = 48;     // 64-bit
        static constexpr size_t kEntryArrayLba = 72;  // 64-bit
        static constexpr size_t kEntryCount = 80;     // 32-bit
        static constexpr size_t kEntrySize = 84;      // 32-bit
        static constexpr size_t kEntryArrayCrc = 88;  // 32-bit
    };
    static constexpr size_t kMinSize = 92;
    static constexpr uint64_t kPrimaryLba = 1;

    bool signature = false;
    uint32_t headerSize = 0;
    uint32_t headerCrc = 0;
    bool headerCrcHolds = false;  // the CRC over headerSize bytes (92 up to the bytes given) holds
    uint64_t currentLba = 0;
    uint64_t backupLba = 0;
    uint64_t firstUsable = 0;
    uint64_t lastUsable = 0;
    uint64_t entryArrayLba = 0;
    uint32_t entryCount = 0;
    uint32_t entrySize = 0;
    uint32_t entryArrayCrc = 0;

    static GptHeader parse(std::span<const uint8_t> sector);

    // The signature and the header CRC hold, and entries are 128 × 2^n bytes.
    bool sound() const;
    uint64_t entryArrayBytes() const { return uint64_t{entryCount} * entrySize; }
    // Whether `array` (entryArrayBytes() bytes) is the entry array this header names.
    bool entriesMatch(std::span<const uint8_t> array) const;

    // The CRC-32 GPT uses (the reflected 0x04C11DB7 polynomial, as zlib's crc32); `before`:
    // the CRC of the bytes that come first.
    static uint32_t crc32(std::span<const uint8_t> bytes, uint32_t before = 0);
};

}  // namespace quenlow::volumes
