// ddrescue mapfiles: what the image does not hold as copied (every byte outside a '+'
// block), and every text ddrescue would not write refused with its line.

#include "disk/DdrescueMapfile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using quenlow::disk::ByteRange;
using quenlow::disk::DdrescueMapfile;

namespace {

const char* kHeader =
    "# Mapfile. Created by GNU ddrescue version 1.27\n"
    "# Command line: ddrescue /dev/sdb member1.img member1.map\n"
    "# current_pos  current_status  current_pass\n";

std::vector<ByteRange> unreadable(const std::string& text, uint64_t member, std::string* error = nullptr) {
    DdrescueMapfile map;
    std::string why;
    std::vector<ByteRange> ranges;
    if (!DdrescueMapfile::parse(text, map, why) || !map.unreadable(member, ranges, why)) {
        if (error != nullptr) *error = why;
        return {{~0ull, 0}};
    }
    return ranges;
}

}  // namespace

TEST(DdrescueMapfile, EverythingButFinishedBlocksIsUnreadable) {
    struct Case {
        std::string body;
        uint64_t member;
        std::vector<ByteRange> expected;
    };
    const Case cases[] = {
        // Finished: nothing unreadable.
        {"0x00100000     +               1\n#      pos        size  status\n0x00000000  0x00100000  +\n", 1 << 20, {}},
        // Every other status, a gap, and the tail no block reaches (member larger than the map).
        {"0x00002000 - 3\n0x00000000 0x00001000 +\n0x00001000 0x00000200 -\n0x00001200 0x00000200 /\n"
         "0x00001400 0x00000200 *\n0x00001600 0x00000200 ?\n0x00001800 0x00000800 +\n0x00003000 0x1000 +\n",
         0x5000, {{0x1000, 0x800}, {0x2000, 0x1000}, {0x4000, 0x1000}}},
        // Decimal and octal numbers, a status line without its pass (before ddrescue 1.21),
        // blank lines and comments after the fields.
        {"\n0 ?\n0 1024 + # copied\n\n02000 512 -\n1536 512 +\n", 2048, {{1024, 512}}},
        // A bad tail past a short image: harmless, those bytes are not there anyway.
        {"0 +\n0 4096 +\n4096 0x7fffffffff000000 -\n", 4096, {}},
        // A map of nothing finished.
        {"0 ?\n0 65536 ?\n", 65536, {{0, 65536}}},
    };
    for (const Case& c : cases) EXPECT_EQ(unreadable(kHeader + c.body, c.member), c.expected) << c.body;
}

TEST(DdrescueMapfile, WhatDdrescueWouldNotWriteIsRefusedWithItsLine) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "no current status line"},
        {"# only comments\n", "no current status line"},
        {"0x0 0x200 +\n0 512 +\n", "line 1: not the current status line"},
        {"0 X 1\n", "line 1: not the current status line"},
        {"0 + 1\n0 512 +\n512 512 x\n", "line 3: not a block"},
        {"0 + 1\n0 512\n", "line 2: not a block"},
        {"0 + 1\n0 512 + extra\n", "line 2: not a block"},
        {"0 + 1\n0 0x1g0 +\n", "line 2: not a block"},
        {"0 + 1\n0 099 +\n", "line 2: not a block"},  // 9 is no octal digit
        {"0 + 1\n-512 512 +\n", "line 2: not a block"},
        {"0 + 1\n0 0 +\n", "line 2: a block of no bytes"},
        {"0 + 1\n0 0x8000000000000000 +\n", "line 2: not a block"},  // does not fit
        {"0 + 1\n0x7fffffffffffff00 0x200 +\n", "line 2: the block ends past the largest byte offset"},
        {"0 + 1\n0 1024 +\n512 512 -\n", "line 3: the block overlaps the block of line 2"},
        {"0 + 1\n1024 512 +\n\n0 512 -\n", "line 4: the block comes before the block of line 2"},
        // A finished block past the member: the mapfile describes another image.
        {"0 + 1\n0 4096 +\n4096 4096 +\n", "line 3: the block was copied up to byte 8192 but the member holds 4096"},
    };
    for (const auto& [body, refusal] : cases) {
        std::string error;
        EXPECT_EQ(unreadable(body, 4096, &error), (std::vector<ByteRange>{{~0ull, 0}})) << body;
        EXPECT_NE(error.find(refusal), std::string::npos) << body << " gave: " << error;
    }
}
