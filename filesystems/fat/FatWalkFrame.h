#pragma once
// The state of the FAT folder walk, shared by the standard walk and the advanced assembly.

#include <cstdint>
#include <unordered_map>

#include "filesystems/fat/FatNameAssembler.h"
#include "filesystems/fat/FatVolumeParser.h"

namespace quenlow::fs {

// The walk of one folder (or the root): where it is, and what it has met in the piece it
// is reading. The piece itself is in buffer_, read again when the walk comes back from a
// sub-folder.
struct FatVolumeParser::Frame {
    uint32_t parent = 0;     // the folder's record (0: the top level)
    bool root = false;
    bool deletedWalk = false;  // the folder or one above it is deleted
    uint32_t cluster = 0;    // the cluster being read (0: the fixed root region)
    size_t pos = 0;          // next entry in the piece
    bool first = true;       // the folder's first cluster: its first entry must be "."
    std::unordered_map<uint32_t, uint32_t> folders;  // first cluster -> record, in this piece
    FatNameAssembler names;
};

}  // namespace quenlow::fs
