/*
 * Turns the text of a ddrescue mapfile into an ordered list of blocks, and from those into the
 * byte ranges of an image that were not copied from the disk. load reads the whole file through
 * ReadOnlyFile. parse splits it into lines and fields with fieldsOf and number. unreadable then
 * walks the finished blocks to find the gaps between them. Every refusal returns false with a
 * message in error; lineText puts the line in front of it, and load also puts the file's name in
 * front.
 */
#include "disk/DdrescueMapfile.h"

#include <cctype>
#include <string>

#include "platform/ReadOnlyFile.h"

namespace quenlow::disk {

namespace {

// Larger than any mapfile ddrescue writes for a disk (a line per bad area).
constexpr uint64_t kMaxMapfileBytes = uint64_t{1} << 30;

// The block statuses accepted; kCurrentStatus adds 'F' and 'G', which only the current status line
// may use.
constexpr std::string_view kBlockStatus = "?*/-+";
// The current status: copying, trimming, scraping, retrying, filling, generating, finished.
constexpr std::string_view kCurrentStatus = "?*/-FG+";

// '\r' counts as blank, so lines ending in CRLF split the same way as lines ending in LF.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The line's fields, up to a '#' that starts a comment.
std::vector<std::string_view> fieldsOf(std::string_view line) {
    // The fields are views into `line` and stay valid only as long as the text it views.
    std::vector<std::string_view> fields;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isBlank(line[i])) ++i;
        if (i >= line.size() || line[i] == '#') break;
        size_t from = i;
        while (i < line.size() && !isBlank(line[i]) && line[i] != '#') ++i;
        fields.push_back(line.substr(from, i - from));
    }
    return fields;
}

// A non-negative number as ddrescue reads it: 0x hexadecimal, a leading 0 octal, else
// decimal; it must fit a signed 64-bit value.
bool number(std::string_view text, uint64_t& value) {
    unsigned base = 10;
    // A lone "0" keeps base 10 and parses as zero; "0x" with no digits takes the octal branch and
    // fails on 'x'.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    } else if (text.size() > 1 && text[0] == '0') {
        base = 8;
        text.remove_prefix(1);
    }
    if (text.empty()) return false;
    value = 0;
    for (char c : text) {
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return false;
        // Every digit is first read as if hexadecimal, so an '8' in an octal number or an 'a' in a
        // decimal one fails here.
        if (digit >= base) return false;
        // Checks value*base+digit <= INT64_MAX before computing it. In base 10, value
        // 922337203685477580 with digit 7 passes and gives INT64_MAX; digit 8 fails.
        if (value > (static_cast<uint64_t>(INT64_MAX) - digit) / base) return false;
        value = value * base + digit;
    }
    return true;
}

std::string lineText(uint64_t line) { return "line " + std::to_string(line) + ": "; }

}  // namespace

bool DdrescueMapfile::parse(std::string_view text, DdrescueMapfile& out, std::string& error) {
    // Only blocks is reset; after a refusal, out keeps the blocks accepted before the bad line.
    out.blocks.clear();
    bool statusSeen = false;
    uint64_t lineNumber = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // A last line without a newline runs to the end of the text; `at` then passes text.size()
        // and the loop ends.
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        ++lineNumber;
        const std::vector<std::string_view> f = fieldsOf(line);
        // Blank and comment-only lines are skipped but still counted, so messages name the line as
        // it stands in the file.
        if (f.empty()) continue;
        uint64_t position = 0;
        if (!statusSeen) {
            // The current status: position, status character and, since ddrescue 1.21, the pass.
            uint64_t pass = 0;
            // The position and the pass are only checked as numbers and then dropped.
            if (f.size() < 2 || f.size() > 3 || !number(f[0], position) || f[1].size() != 1 ||
                kCurrentStatus.find(f[1][0]) == std::string_view::npos || (f.size() == 3 && !number(f[2], pass))) {
                error = lineText(lineNumber) + "not the current status line of a ddrescue mapfile (position, status, pass)";
                return false;
            }
            statusSeen = true;
            continue;
        }
        Block b;
        b.line = lineNumber;
        if (f.size() != 3 || !number(f[0], b.position) || !number(f[1], b.size) || f[2].size() != 1 ||
            kBlockStatus.find(f[2][0]) == std::string_view::npos) {
            error = lineText(lineNumber) + "not a block of a ddrescue mapfile (position, size, status +, -, ?, * or /)";
            return false;
        }
        b.status = f[2][0];
        if (b.size == 0) {
            error = lineText(lineNumber) + "a block of no bytes";
            return false;
        }
        // number caps both values at INT64_MAX, so the subtraction cannot wrap. A block at
        // 0x7ffffffffffffff0 of size 0x20 would end past INT64_MAX and is refused.
        if (b.position > static_cast<uint64_t>(INT64_MAX) - b.size) {
            error = lineText(lineNumber) + "the block ends past the largest byte offset";
            return false;
        }
        // Comparing with the last accepted block is enough, because every earlier one ends no
        // later than that one starts. After a block at 100 of size 50, one at 120 overlaps and one
        // at 90 comes before.
        if (!out.blocks.empty() && b.position < out.blocks.back().end()) {
            const Block& before = out.blocks.back();
            error = lineText(lineNumber) + "the block " +
                    (b.position < before.position ? "comes before" : "overlaps") + " the block of line " +
                    std::to_string(before.line);
            return false;
        }
        out.blocks.push_back(b);
    }
    // An empty text, or one with only comments and blank lines, is refused here.
    if (!statusSeen) {
        error = "no current status line: not a ddrescue mapfile";
        return false;
    }
    return true;
}

// Gaps before each finished block go into ranges, and copied moves to that block's end. Example:
// memberBytes 1000 with '+' blocks 0–100 and 300–500 gives 100–300 and 500–1000. Other statuses
// are skipped, so their bytes fall into the gaps.
bool DdrescueMapfile::unreadable(uint64_t memberBytes, std::vector<ByteRange>& ranges, std::string& error) const {
    ranges.clear();
    uint64_t copied = 0;  // the end of what is known to hold the disk's bytes
    for (const Block& b : blocks) {
        if (b.status != '+') continue;
        // Only finished blocks are checked against the member's size.
        if (b.end() > memberBytes) {
            error = lineText(b.line) + "the block was copied up to byte " + std::to_string(b.end()) +
                    " but the member holds " + std::to_string(memberBytes) + " bytes: the mapfile is not this image's";
            return false;
        }
        if (b.position > copied) addRange(ranges, copied, b.position - copied);
        copied = b.end();
    }
    // Adds the tail after the last finished block; with no finished block at all, the whole member
    // is unreadable.
    if (copied < memberBytes) addRange(ranges, copied, memberBytes - copied);
    return true;
}

bool DdrescueMapfile::load(const std::string& path, uint64_t memberBytes, std::vector<ByteRange>& ranges,
                           std::string& error) {
    const std::string name = "mapfile " + path + ": ";
    platform::ReadOnlyFile file;
    if (!file.open(path)) {
        error = file.error();
        return false;
    }
    // Checked before allocating, since the whole file is read into one string.
    if (file.size() > kMaxMapfileBytes) {
        error = name + "larger than 1 GiB: not a ddrescue mapfile";
        return false;
    }
    std::string text(static_cast<size_t>(file.size()), '\0');
    // Anything short of the full size counts as a failed read.
    if (file.readAt(text.data(), text.size(), 0) != static_cast<int64_t>(text.size())) {
        error = name + "could not be read";
        return false;
    }
    DdrescueMapfile map;
    // parse and unreadable write their own error text; the file's name is put in front of it.
    if (!parse(text, map, error) || !map.unreadable(memberBytes, ranges, error)) {
        error = name + error;
        return false;
    }
    return true;
}

}  // namespace quenlow::disk
