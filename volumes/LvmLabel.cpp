/*
 * Decodes the physical-volume label from one sector into an LvmLabel, shows its UUID the way the
 * LVM2 tools do, and says whether it is sound. parse records every field and whether the CRC holds
 * without rejecting anything; sound is where a caller decides whether the label counts.
 */
#include "volumes/LvmLabel.h"

#include "platform/ByteReader.h"
#include "volumes/GptHeader.h"

namespace quenlow::volumes {

// Inverting both the seed and the result cancels the GPT routine's own two inversions, leaving the
// bare reflected CRC from `initial`.
uint32_t LvmLabel::crc32(std::span<const uint8_t> bytes, uint32_t initial) {
    // The GPT CRC inverts on the way in and out; LVM2's does neither.
    return ~GptHeader::crc32(bytes, ~initial);
}

LvmLabel LvmLabel::parse(std::span<const uint8_t> sector) {
    // Cutting to one sector makes the CRC below cover exactly bytes 20 to 511.
    if (sector.size() > kSectorSize) sector = sector.first(kSectorSize);
    const platform::ByteReader in(sector);
    LvmLabel l;
    l.signature = in.equals(Offset::kSignature, "LABELONE");
    l.sector = in.le64(Offset::kSector);
    l.crc = in.le32(Offset::kCrc);
    l.contentOffset = in.le32(Offset::kContentOffset);
    l.typeLvm2 = in.equals(Offset::kType, "LVM2 001");
    // A span shorter than 512 bytes leaves crcHolds false, so sound() fails for it.
    if (sector.size() == kSectorSize) l.crcHolds = crc32(sector.subspan(Offset::kContentOffset)) == l.crc;
    size_t at = l.contentOffset;
    // With contentOffset 480, for example, 480 + 40 exceeds 512, and the label comes back with no
    // UUID and empty lists.
    if (!in.fits(at, kUuidLength + 8)) return l;
    l.pvUuid.assign(reinterpret_cast<const char*>(sector.data() + at), kUuidLength);
    l.deviceSize = in.le64(at + kUuidLength);
    at += kUuidLength + 8;
    // Two lists, each ended by an entry whose offset is 0.
    for (std::vector<Area>* list : {&l.dataAreas, &l.metadataAreas}) {
        while (in.fits(at, 16)) {
            const Area a{in.le64(at), in.le64(at + 8)};
            at += 16;
            if (a.offset == 0) break;
            // Entries past kMaxAreas are still read through to the terminator, so the metadata
            // list starts where it should.
            if (list->size() < kMaxAreas) list->push_back(a);
        }
    }
    if (in.fits(at, 8)) {
        l.extensionVersion = in.le32(at);
        l.extensionFlags = in.le32(at + 4);
    }
    return l;
}

std::string LvmLabel::uuidText(std::string_view uuid) {
    if (uuid.size() != kUuidLength) return std::string(uuid);
    std::string out;
    size_t at = 0;
    for (size_t group : {6, 4, 4, 4, 4, 4, 6}) {
        if (!out.empty()) out += '-';
        out += uuid.substr(at, group);
        at += group;
    }
    return out;
}

bool LvmLabel::sound(uint64_t sectorNumber) const {
    // An offset of 32 or more keeps the PV header off the label header; the second bound limits it
    // to 472 at most.
    return signature && typeLvm2 && crcHolds && sector == sectorNumber && contentOffset >= 32 &&
           contentOffset + kUuidLength + 8 <= kSectorSize;
}

}  // namespace quenlow::volumes
