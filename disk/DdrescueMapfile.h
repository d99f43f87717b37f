#pragma once
// A GNU ddrescue mapfile: what ddrescue could copy of a failing disk into an image. After
// comment lines ('#'), the first line is the current status (position, status character,
// optionally the pass), and each further line a block: position, size and status, the
// numbers decimal, 0x-hexadecimal or 0-octal as ddrescue reads them. Only blocks of status
// '+' (finished) were copied; in every other block ('?' non-tried, '*' non-trimmed,
// '/' non-scraped, '-' bad sector) and wherever no block says anything, the image holds
// whatever it held before (ddrescue leaves zeros there), never the disk's bytes.
//
// Decoding is pure and refuses, naming the line, whatever ddrescue itself would not write:
// a line that is not a status or block line, a status character it does not use, a block of
// no bytes, one whose end does not fit 64 bits, blocks out of order or overlapping.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "disk/VolumeView.h"

namespace quenlow::disk {

struct DdrescueMapfile {
    struct Block {
        uint64_t position = 0;
        uint64_t size = 0;
        char status = '?';
        uint64_t line = 0;  // where it was written, counting from 1
        uint64_t end() const { return position + size; }
    };
    std::vector<Block> blocks;  // in order, not overlapping

    // The decoded text, or the reason it is refused ("line 7: ...") in `error`.
    static bool parse(std::string_view text, DdrescueMapfile& out, std::string& error);

    // The byte ranges of a member of `memberBytes` bytes that the image does not hold as
    // copied from the disk: every byte outside the finished blocks. Refuses (with the
    // line) a finished block that runs past the member: the mapfile is not this image's.
    bool unreadable(uint64_t memberBytes, std::vector<ByteRange>& ranges, std::string& error) const;

    // Reads the mapfile at `path` (read-only) and gives the unreadable ranges of a member of
    // `memberBytes` bytes; a refusal names the file and the line ("mapfile m.map: line 7: ...").
    static bool load(const std::string& path, uint64_t memberBytes, std::vector<ByteRange>& ranges, std::string& error);
};

}  // namespace quenlow::disk
