/*
 * Reads one GPT partition entry: it counts as used as soon as any of its sixteen type-GUID bytes
 * is nonzero, and its two sector bounds are read as they stand, unchecked.
 */
#include "volumes/GptEntry.h"

#include "platform/ByteReader.h"

namespace quenlow::volumes {

GptEntry GptEntry::parse(std::span<const uint8_t> entry) {
    const platform::ByteReader in(entry);
    GptEntry e;
    for (size_t i = 0; i < 16 && !e.used; ++i) e.used = in.u8(Offset::kTypeGuid + i) != 0;
    e.firstSector = in.le64(Offset::kFirstSector);
    e.lastSector = in.le64(Offset::kLastSector);
    return e;
}

}  // namespace quenlow::volumes
