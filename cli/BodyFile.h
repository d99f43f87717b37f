#pragma once
// Body files: one line per entry in the form timeline tools read (format 3),
// MD5|name|inode|mode|UID|GID|size|atime|mtime|ctime|crtime, times in whole seconds since
// 1970 (0: none). Names are written as the forensic listing tools write them: control
// characters become '^', and so does '|', which would split the line.

#include <cstdint>
#include <string>
#include <string_view>

#include "filesystems/EntryIdentity.h"
#include "filesystems/VolumeParser.h"

namespace quenlow::cli {

struct BodyEntry {
    std::string_view path;  // '/'-separated from the root, without the leading '/'
    bool folder = false;
    bool deleted = false;
    uint64_t size = 0;
    std::string_view linkTarget;  // a symbolic link's: written after the name as " -> target"
    fs::EntryTimes times;
    fs::EntryIdentity identity;
};

// "r/rrw-r--r--": the entry's type twice (as named, as stored) and its permissions; where
// the file system keeps no permissions every bit is shown set.
std::string bodyModeText(const std::optional<uint16_t>& mode, bool folder);

// The line for `e`, its newline included.
std::string bodyLine(const BodyEntry& e);

}  // namespace quenlow::cli
