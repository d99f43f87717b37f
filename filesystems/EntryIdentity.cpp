/*
 * Gives an entry's identity from the parser when it also implements EntryIdentitySource, otherwise
 * an empty one.
 */
#include "filesystems/EntryIdentity.h"

#include "filesystems/VolumeParser.h"

namespace quenlow::fs {

EntryIdentity identityOf(const VolumeParser& parser, EntryRef entry) {
    const auto* source = dynamic_cast<const EntryIdentitySource*>(&parser);
    return source == nullptr ? EntryIdentity{} : source->identity(entry);
}

}  // namespace quenlow::fs
