/*
 * Decodes XFS directory entries from two on-disk layouts: the short form packed into an inode's
 * data fork, and the 8-byte-aligned entries of data blocks, each tagged with its own offset.
 * parseDataBlock walks a block from its header to the end of its entry area, stepping over unused
 * runs by their stated length. When asked, it hands each unused run to leftovers, which looks for
 * removed entries still whole inside it. Both parsers drop "." and ".." and append to the caller's
 * vector, so entries read before a failure stay there.
 */
#include "filesystems/xfs/XfsDirectory.h"

#include "platform/ByteReader.h"
#include "platform/Crc32c.h"

namespace quenlow::fs {

namespace {

bool dotName(const std::string& n) { return n == "." || n == ".."; }

// An entry's size is the 8-byte inode number, the 1-byte name length, the name, an optional
// file-type byte and a 2-byte tag, rounded up to 8. For example, a 5-byte name with file types
// takes 17 bytes, rounded up to 24.
size_t entryBytes(size_t nameLength, bool fileTypes) { return (8 + 1 + nameLength + (fileTypes ? 1 : 0) + 2 + 7) / 8 * 8; }

// The entries left whole in the unused run [from, to) of a block: a removed entry keeps its
// name and its tag (the offset it lay at), unless the run's closing tag took the place of
// its own. Names holding a NUL or '/' and unknown file types are taken for other bytes.
void leftovers(std::span<const uint8_t> block, size_t from, size_t to, bool fileTypes, std::vector<XfsDirEntry>& out) {
    const platform::ByteReader in(block);
    // A candidate is tried at every 8-byte step, since removed entries keep the alignment of live
    // ones.
    for (size_t at = from; at + 16 <= to;) {
        const size_t nameLength = in.u8(at + 8);
        const size_t bytes = entryBytes(nameLength, fileTypes);
        bool whole = nameLength > 0 && bytes <= to - at;
        if (whole) {
            const size_t tag = in.be16(at + bytes - 2);
            // A removed entry's tag still holds its own offset. For the last entry of the run, the
            // tag spot is the run's closing tag, which holds `from` instead.
            whole = tag == at || (at + bytes == to && tag == from);
        }
        // Without file types, the type test is passed with 1.
        const uint8_t type = fileTypes ? in.u8(at + 9 + nameLength) : 1;
        whole = whole && type >= 1 && type <= 7;
        for (size_t i = 0; whole && i < nameLength; ++i) whole = block[at + 9 + i] != 0 && block[at + 9 + i] != '/';
        if (!whole) {
            // Not a whole entry here, but one may start at the next aligned 8 bytes.
            at += 8;
            continue;
        }
        XfsDirEntry e;
        // At `from`, the first four bytes now hold the unused marker and the run's length, so only
        // the low 32 bits of the number remain.
        e.inode = at == from ? in.be32(at + 4) : in.be64(at);
        e.name.assign(reinterpret_cast<const char*>(block.data() + at + 9), nameLength);
        e.fileType = fileTypes ? type : 0;
        if (!dotName(e.name)) out.push_back(std::move(e));
        at += bytes;
    }
}

}  // namespace

bool XfsDirectory::parseShortForm(std::span<const uint8_t> fork, bool fileTypes, std::vector<XfsDirEntry>& out,
                                  uint64_t& parent) {
    const platform::ByteReader in(fork);
    const unsigned count = in.u8(0), wide = in.u8(1);
    const size_t inodeBytes = wide != 0 ? 8 : 4;
    // The header holds the count, a flag for 8-byte inode numbers, and then the parent's number in
    // that width.
    if (!in.fits(0, 2 + inodeBytes)) return false;
    parent = wide != 0 ? in.be64(2) : in.be32(2);
    size_t at = 2 + inodeBytes;
    for (unsigned i = 0; i < count; ++i) {
        const size_t length = in.u8(at);
        // Each entry is the name length, a 2-byte offset, the name, an optional file-type byte and
        // then the inode number.
        const size_t entryBytes = 3 + length + (fileTypes ? 1 : 0) + inodeBytes;
        if (length == 0 || !in.fits(at, entryBytes)) return false;
        XfsDirEntry e;
        e.name.assign(reinterpret_cast<const char*>(fork.data() + at + 3), length);
        const size_t after = at + 3 + length;
        if (fileTypes) e.fileType = in.u8(after);
        const size_t number = after + (fileTypes ? 1 : 0);
        e.inode = wide != 0 ? in.be64(number) : in.be32(number);
        if (!dotName(e.name)) out.push_back(std::move(e));
        at += entryBytes;
    }
    return true;
}

XfsDirectory::Outcome XfsDirectory::parseDataBlock(std::span<const uint8_t> block, bool v5, bool fileTypes,
                                                   std::vector<XfsDirEntry>& out, std::vector<XfsDirEntry>* freed) {
    const platform::ByteReader in(block);
    const uint32_t magic = in.be32(0);
    const bool single = magic == (v5 ? kBlockMagicV5 : kBlockMagicV4);
    if (!single && magic != (v5 ? kDataMagicV5 : kDataMagicV4)) return Outcome::NotData;
    Outcome outcome = Outcome::Ok;
    // A CRC failure becomes the result, but parsing goes on.
    if (v5 && platform::crc32cSkipping(block, kCrcOffset) != in.le32(kCrcOffset)) outcome = Outcome::BadCrc;
    size_t end = block.size();
    if (single) {
        // The block's tail counts the leaf entries that sit before it.
        const uint64_t leaves = in.be32(block.size() - 8);
        // A larger count cannot fit in the block and is taken as damage.
        if (leaves > block.size() / 8) return Outcome::Damaged;
        end = block.size() - 8 - static_cast<size_t>(leaves) * 8;
    }
    // Entries start after the block header: 64 bytes on v5 volumes, 16 otherwise.
    size_t at = v5 ? 64 : 16;
    while (at + 8 <= end) {
        if (in.be16(at) == 0xFFFF) {  // unused space: its length follows
            const size_t length = in.be16(at + 2);
            // The length must be a nonzero multiple of 8 that stays inside the entry area;
            // otherwise the walk could stall or run past it.
            if (length < 8 || length % 8 != 0 || length > end - at) return Outcome::Damaged;
            if (freed != nullptr) leftovers(block, at, at + length, fileTypes, *freed);
            at += length;
            continue;
        }
        const size_t nameLength = in.u8(at + 8);
        const size_t bytes = entryBytes(nameLength, fileTypes);
        // A live entry's last two bytes must give its own offset. If they do not, parsing stops
        // and the entries read so far are kept.
        if (nameLength == 0 || bytes > end - at || in.be16(at + bytes - 2) != at) return Outcome::Damaged;
        XfsDirEntry e;
        e.inode = in.be64(at);
        e.name.assign(reinterpret_cast<const char*>(block.data() + at + 9), nameLength);
        if (fileTypes) e.fileType = in.u8(at + 9 + nameLength);
        if (!dotName(e.name)) out.push_back(std::move(e));
        at += bytes;
    }
    return outcome;
}

}  // namespace quenlow::fs
