#pragma once
// What timeline and forensic tools want beside the list's columns, from the parsers of file
// systems that keep it: an entry's own number (inode), its Unix type and permission bits and
// owner, and its birth time. A parser that keeps them implements EntryIdentitySource too.

#include <cstdint>
#include <optional>

#include "filesystems/EntryTable.h"
#include "platform/LocalTime.h"

namespace quenlow::fs {

class VolumeParser;

struct EntryIdentity {
    uint64_t number = 0;            // 0: the file system numbers its entries in no way shown
    std::optional<uint16_t> mode;   // st_mode bits: type (S_IFMT) and permissions
    uint32_t uid = 0;
    uint32_t gid = 0;
    // The birth time when times().created holds another time (ext shows the change time in
    // the Created column): absent where the file system keeps none.
    bool createdIsOther = false;
    std::optional<platform::UnixTime> born;
};

class EntryIdentitySource {
public:
    virtual ~EntryIdentitySource() = default;
    virtual EntryIdentity identity(EntryRef entry) const = 0;
};

// The entry's identity where `parser` keeps one; an empty one otherwise.
EntryIdentity identityOf(const VolumeParser& parser, EntryRef entry);

}  // namespace quenlow::fs
