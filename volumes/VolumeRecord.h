#pragma once
// One found volume, as listed in the columns "VOLUME", "FILE_SYSTEM", "VOLUME_SIZE" and
// "START_SECTOR". The texts are what is shown; what is decided by file system goes by its
// kind. The size text's leading decimal number is the volume size in whole MiB; where the
// finder knows the exact length it also gives it in bytes, and that is the size the parsers
// read (a text in whole MiB would cut off the volume's last partial MiB, and a volume under
// 1 MiB altogether).

#include <cstdint>
#include <string>

#include "volumes/FileSystemKind.h"

namespace quenlow::volumes {

struct VolumeRecord {
    std::string fileSystem;      // "NTFS", "FAT32", "FAT64", "extX", "HFS+", "Unknown", ...
    std::string volumeNumber;    // "%d"
    std::string volumeSizeText;  // "%d   MB", "%lld  MB", "%lld", ...
    int64_t startSector = 0;
    int64_t sizeBytes = -1;      // the exact length; -1 when only the text gives the size
    std::string tableName{};     // the partition's own name in a GPT; empty elsewhere
    FileSystemKind kind = FileSystemKind::Unnamed;  // Unnamed: the fileSystem text names it
};

// The record's file system: its kind, or the kind its text names when it was given none.
inline FileSystemKind kindOf(const VolumeRecord& volume) {
    return volume.kind != FileSystemKind::Unnamed ? volume.kind : kindNamed(volume.fileSystem);
}

// The size the record gives, in bytes: its exact length when it has one, otherwise the
// leading decimal number of its size text (blanks before it skipped) times 1048576; 0 when
// the text starts with no digit, INT64_MAX when the number is too large for bytes.
inline int64_t recordSizeBytes(const VolumeRecord& volume) {
    if (volume.sizeBytes >= 0) return volume.sizeBytes;
    const std::string& text = volume.volumeSizeText;
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (value > (INT64_MAX - 9) / 10) return INT64_MAX;
        value = value * 10 + (text[i] - '0');
    }
    return value > INT64_MAX / 1048576 ? INT64_MAX : value * 1048576;
}

}  // namespace quenlow::volumes
