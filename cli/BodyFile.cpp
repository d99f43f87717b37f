/*
 * Builds one body-file line per entry. bodyLine writes the fields in order: it escapes the name
 * and the link target with appendName, renders the mode with bodyModeText, which calls typeLetter
 * once for each of the two type letters, and writes each time with appendTime.
 */
#include "cli/BodyFile.h"

namespace quenlow::cli {

namespace {

// The letters of the forensic listing tools: as the directory entry names the type, and as
// the inode stores it (they differ only for sockets).
char typeLetter(uint16_t mode, bool stored) {
    // Masks the file-type bits of a POSIX mode; any value outside the listed types gives '-'.
    switch (mode & 0xF000) {
        case 0x8000: return 'r';
        case 0x4000: return 'd';
        case 0xA000: return 'l';
        case 0x1000: return 'p';
        case 0x2000: return 'c';
        case 0x6000: return 'b';
        case 0xC000: return stored ? 'h' : 's';
        default: return '-';
    }
}

void appendName(std::string& out, std::string_view name) {
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        // Bytes of 0x80 and above pass through unchanged, so multibyte UTF-8 names keep their
        // bytes.
        out += u < 0x20 || c == '|' ? '^' : c;
    }
}

void appendTime(std::string& out, const std::optional<platform::UnixTime>& t) {
    out += '|';
    // An absent time and any time at or before 1970 both give 0.
    out += std::to_string(t && t->seconds > 0 ? t->seconds : 0);
}

}  // namespace

std::string bodyModeText(const std::optional<uint16_t>& mode, bool folder) {
    // Without a stored mode, a folder gets 040777 and anything else gets 0100777, so every
    // permission shows as set.
    const uint16_t m = mode ? *mode : static_cast<uint16_t>((folder ? 0x4000 : 0x8000) | 0777);
    std::string text{typeLetter(m, false), '/', typeLetter(m, true)};
    const char* letters = "rwxrwxrwx";
    for (int i = 0; i < 9; ++i) text += (m & (0400 >> i)) != 0 ? letters[i] : '-';
    // Set-user, set-group and sticky bits show in the execute places, lower case over x.
    auto special = [&](uint16_t bit, size_t at, char set) {
        // Positions 5, 8 and 11 are the execute places after the three-character type prefix. When
        // the execute bit is clear, the letter goes upper case: 0x8000|01644 gives "r/rrw-r--r-T".
        if ((m & bit) != 0) text[at] = text[at] == 'x' ? set : static_cast<char>(set - 'a' + 'A');
    };
    special(04000, 5, 's');
    special(02000, 8, 's');
    special(01000, 11, 't');
    return text;
}

std::string bodyLine(const BodyEntry& e) {
    // The MD5 field is always 0, and every name gets its leading '/'.
    std::string out = "0|/";
    appendName(out, e.path);
    if (!e.linkTarget.empty()) {
        out += " -> ";
        appendName(out, e.linkTarget);
    }
    if (e.deleted) out += " (deleted)";
    out += '|';
    out += std::to_string(e.identity.number);
    out += '|';
    out += bodyModeText(e.identity.mode, e.folder);
    out += '|' + std::to_string(e.identity.uid) + '|' + std::to_string(e.identity.gid) + '|' + std::to_string(e.size);
    appendTime(out, e.times.accessed);
    appendTime(out, e.times.modified);
    appendTime(out, e.times.changed);
    // When createdIsOther is set, the identity's born time replaces the times' created.
    appendTime(out, e.identity.createdIsOther ? e.identity.born : e.times.created);
    out += '\n';
    return out;
}

}  // namespace quenlow::cli
