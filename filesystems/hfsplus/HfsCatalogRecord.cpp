/*
 * Parses one catalog record at a node offset into flat fields. Values are read big-endian at fixed
 * offsets from the record's start.
 */
#include "filesystems/hfsplus/HfsCatalogRecord.h"

#include "platform/ByteReader.h"

namespace quenlow::fs {

HfsCatalogRecord HfsCatalogRecord::parse(std::span<const uint8_t> node, size_t at) {
    platform::ByteReader r(node);
    HfsCatalogRecord c;
    c.type = r.be16(at + Offset::kType);
    // Thread and unknown types return at once with inside false and ID 0.
    if (c.type != kFolder && c.type != kFile) return c;
    // The whole record's size is checked before any field is read, so no read below runs past the
    // node.
    c.inside = r.fits(at, c.type == kFolder ? kFolderSize : kFileSize);
    if (!c.inside) return c;
    c.id = r.be32(at + Offset::kId);
    c.createDate = r.be32(at + Offset::kCreateDate);
    c.contentModDate = r.be32(at + Offset::kContentModDate);
    c.attributeModDate = r.be32(at + Offset::kAttributeModDate);
    c.accessDate = r.be32(at + Offset::kAccessDate);
    c.fileMode = r.be16(at + Offset::kFileMode);
    c.special = r.be32(at + Offset::kSpecial);
    if (c.type == kFile) {
        c.dataFork = HfsForkData::parse(node, at + Offset::kDataFork);
        c.fileType = r.be32(at + Offset::kFileType);
        c.creator = r.be32(at + Offset::kCreator);
    }
    return c;
}

}  // namespace quenlow::fs
