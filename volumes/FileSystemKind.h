#pragma once
// Which file system a volume holds, as the finders tell it and the parsers register it. The
// texts shown for a volume ("FAT64", "extX", ...) and the names a user may type for one
// ("fat", "exFat", "ext4", ...) are only read into a kind here, once.

#include <cstdint>
#include <string>

namespace quenlow::volumes {

enum class FileSystemKind : uint8_t {
    Unnamed,  // not given by whoever made the record: its file-system text says which
    Unknown,  // the finder saw a volume but no file system it tells
    Ntfs,
    Fat12,
    Fat16,
    Fat32,
    ExFat,  // listed as "FAT64"
    Ext,
    HfsPlus,
    Xfs,
    Btrfs,
    Raw,  // a volume given for raw recovery
};

// The kind a file-system text names, letter case ignored: the listing's texts ("NTFS",
// "FAT12", "FAT16", "FAT32", "FAT64", "extX", "HFS+", "XFS", "Unknown", "RAW") and the other names
// of the same file systems ("fat", "exFat", "ext2", "ext3", "ext4", "hfsplus"). Unnamed for
// any other text.
FileSystemKind kindNamed(const std::string& text);

// Whether the text is one of the FAT family's own names (FAT12, FAT16, FAT32, FAT64 or
// "fat"): the recovery mode page offers "Is Drive Formated..?" with those only, so an exFAT
// volume named "exFAT" goes without it although the same volume named "FAT64" has it.
bool isFatFamilyName(const std::string& text);

}  // namespace quenlow::volumes
