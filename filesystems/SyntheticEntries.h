#pragma once

namespace quenlow::fs {

// The entries parsers make up: the first record of a FAT or exFAT walk, which the tree does
// not show, and the folders that hold what no walk reached (FAT and exFAT name theirs one
// way, NTFS and HFS+ the other).
inline constexpr const char* kDummyEntryName = "DUMMY ENTRY";
inline constexpr const char* kOrphanEntryName = "ORPHAN ENTRY";
inline constexpr const char* kOrphanFolderName = "ORPHAN_ENTRY";
// The child the tree shows under a folder with children before it is expanded, for its
// expand button.
inline constexpr const char* kPlaceholderName = "..DUMY..";

}  // namespace quenlow::fs
