#pragma once
// The LVM2 physical-volume label: "LABELONE" at the start of one of a device's first four
// 512-byte sectors, little-endian. The label header (32 bytes) names its own sector, keeps a
// CRC of the rest of the sector from its offset field on, and the type "LVM2 001"; at its
// content offset the PV header follows: the PV's UUID (32 characters, no hyphens), the
// device's size in bytes, then two lists of (offset, size) byte areas each ended by an
// offset of 0: the data areas (where extents start) and the metadata areas (each holding a
// metadata area header and the text of the volume group). An extension (version, flags)
// may follow the second list. Fields outside the sector read as 0; the lists are cut at
// the sector's end and at kMaxAreas entries.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quenlow::volumes {

struct LvmLabel {
    struct Offset {
        static constexpr size_t kSignature = 0;      // "LABELONE"
        static constexpr size_t kSector = 8;         // 64-bit: the sector this label lies in
        static constexpr size_t kCrc = 16;           // 32-bit: over bytes 20 to the sector's end
        static constexpr size_t kContentOffset = 20; // 32-bit: where the PV header starts
        static constexpr size_t kType = 24;          // "LVM2 001"
    };
    static constexpr size_t kSectorSize = 512;
    // The label is looked for in sectors 0 to 3.
    static constexpr size_t kSectorsSearched = 4;
    static constexpr size_t kUuidLength = 32;
    static constexpr size_t kMaxAreas = 16;
    static constexpr uint32_t kInitialCrc = 0xf597a6cf;

    struct Area {
        uint64_t offset = 0;  // bytes from the device's start
        uint64_t size = 0;    // bytes; 0 for a data area: up to the device's end
        bool operator==(const Area&) const = default;
    };

    bool signature = false;
    uint64_t sector = 0;
    uint32_t crc = 0;
    bool crcHolds = false;
    uint32_t contentOffset = 0;
    bool typeLvm2 = false;        // the type is "LVM2 001"
    std::string pvUuid;           // as stored: 32 characters
    uint64_t deviceSize = 0;      // bytes
    std::vector<Area> dataAreas;
    std::vector<Area> metadataAreas;
    uint32_t extensionVersion = 0;
    uint32_t extensionFlags = 0;

    // The label in `sector` (LvmScan::labelOn looks for it in the first sectors).
    static LvmLabel parse(std::span<const uint8_t> sector);

    // The PV UUID as the LVM2 tools show it: groups of 6-4-4-4-4-4-6 characters joined by
    // hyphens (as stored when it is not 32 characters long).
    std::string uuidText() const { return uuidText(pvUuid); }
    static std::string uuidText(std::string_view uuid);

    // Signature, type, sector field and CRC hold, and the content offset lies in the sector.
    bool sound(uint64_t sectorNumber) const;

    // The CRC LVM2 keeps in its labels and metadata: the reflected 0x04C11DB7 polynomial
    // (zlib's table) from `initial`, with no inversion before or after.
    static uint32_t crc32(std::span<const uint8_t> bytes, uint32_t initial = kInitialCrc);
};

}  // namespace quenlow::volumes
