/*
 * Maps a file-system name to a FileSystemKind and tells whether it belongs to the FAT family,
 * matching case-insensitively against one table. A name not in it gives Unnamed, which is distinct
 * from the table's own "Unknown" entry, and is never FAT family.
 */
#include "volumes/FileSystemKind.h"

#include <strings.h>

namespace quenlow::volumes {

namespace {

struct KindName {
    const char* name;
    FileSystemKind kind;
    bool fatFamily;
};
// Several spellings share a kind: "fat" and "FAT16" both give Fat16, and "FAT64" counts as FAT
// family while "exFat", the same kind, does not.
constexpr KindName kNames[] = {
    {"NTFS", FileSystemKind::Ntfs, false},     {"FAT12", FileSystemKind::Fat12, true},
    {"FAT16", FileSystemKind::Fat16, true},    {"fat", FileSystemKind::Fat16, true},
    {"FAT32", FileSystemKind::Fat32, true},    {"FAT64", FileSystemKind::ExFat, true},
    {"exFat", FileSystemKind::ExFat, false},   {"extX", FileSystemKind::Ext, false},
    {"ext2", FileSystemKind::Ext, false},      {"ext3", FileSystemKind::Ext, false},
    {"ext4", FileSystemKind::Ext, false},      {"HFS+", FileSystemKind::HfsPlus, false},
    {"hfsplus", FileSystemKind::HfsPlus, false}, {"RAW", FileSystemKind::Raw, false},
    {"XFS", FileSystemKind::Xfs, false},
    {"Btrfs", FileSystemKind::Btrfs, false},
    {"Unknown", FileSystemKind::Unknown, false},
};

const KindName* named(const std::string& text) {
    // strcasecmp lets "ntfs" or "EXFAT" match too; the first match wins, and no two entries differ
    // only in case.
    for (const KindName& k : kNames)
        if (::strcasecmp(k.name, text.c_str()) == 0) return &k;
    return nullptr;
}

}  // namespace

FileSystemKind kindNamed(const std::string& text) {
    const KindName* k = named(text);
    return k == nullptr ? FileSystemKind::Unnamed : k->kind;
}

bool isFatFamilyName(const std::string& text) {
    const KindName* k = named(text);
    return k != nullptr && k->fatFamily;
}

}  // namespace quenlow::volumes
