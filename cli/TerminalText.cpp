#include "cli/TerminalText.h"

#include <algorithm>
#include <cstdio>

namespace quenlow::cli {

namespace {

// One step through a text: a character of valid UTF-8, or a single byte that is not.
struct Unit {
    // The code point, or the raw lead byte when the unit is not valid.
    char32_t c;
    // Bytes consumed; 1 for any invalid unit.
    size_t length;
    bool valid;
};

Unit decodeAt(std::string_view s, size_t at) {
    auto b0 = static_cast<unsigned char>(s[at]);
    // An invalid unit carries its lead byte and advances one byte, so a broken sequence is handled
    // byte by byte.
    const Unit bad{b0, 1, false};
    if (b0 < 0x80) return {b0, 1, true};
    size_t length;
    char32_t c, least;
    // 0xC0 and 0xC1 are left out because they could only start overlong two-byte forms.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2, c = b0 & 0x1F, least = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3, c = b0 & 0x0F, least = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4, c = b0 & 0x07, least = 0x10000;
    } else {
        return bad;  // a continuation byte alone, or a lead byte UTF-8 never uses
    }
    // A sequence cut short by the end of the text is invalid.
    if (s.size() - at < length) return bad;
    for (size_t i = 1; i < length; ++i) {
        auto b = static_cast<unsigned char>(s[at + i]);
        if ((b & 0xC0) != 0x80) return bad;
        // For E2 80 AE: c starts at 0x02, then becomes 0x02<<6|0x00 = 0x80, then 0x80<<6|0x2E =
        // 0x202E.
        c = (c << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8 either.
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return bad;
    return {c, length, true};
}

bool isC0OrDel(char32_t c) { return c < 0x20 || c == 0x7F; }
bool isC1(char32_t c) { return c >= 0x80 && c <= 0x9F; }
// Shown as "\u202e": C1 controls and the bidirectional formatting characters.
bool escapedAsU(char32_t c) { return isC1(c) || isBidiControl(c); }

// Encodes one code point in one to four bytes, the count chosen by its range.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The value of `count` hex digits at `at`, or -1.
long hexAt(std::string_view s, size_t at, size_t count) {
    // Too few characters left gives -1, just as a character that is not a hex digit does.
    if (s.size() - at < count) return -1;
    long value = 0;
    for (size_t i = 0; i < count; ++i) {
        char h = s[at + i];
        int d = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
        if (d < 0) return -1;
        value = value * 16 + d;
    }
    return value;
}

// True only when every byte is 0x20-0x7E; such text needs no escaping and takes one column per
// byte.
bool plainAscii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char ch) {
        auto b = static_cast<unsigned char>(ch);
        return b >= 0x20 && b < 0x7F;
    });
}

// Columns of one unit once escaped.
size_t unitColumns(const Unit& u) {
    if (!u.valid || isC0OrDel(u.c)) return 4;  // \xHH
    if (escapedAsU(u.c)) return 6;              // \u00HH, \u202e
    return static_cast<size_t>(charColumns(u.c));
}

}  // namespace

bool isBidiControl(char32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

namespace {

std::string escaped(std::string_view text, bool separators) {
    std::string out;
    out.reserve(text.size() + 8);
    char escape[16];
    for (size_t at = 0; at < text.size();) {
        Unit u = decodeAt(text, at);
        // With separators set, '\' and '/' become \x5c and \x2f. The name then holds no path
        // separator, and its own backslashes cannot be taken for the start of an escape when
        // unescaped.
        if (!u.valid || isC0OrDel(u.c) || (separators && (u.c == '\\' || u.c == '/'))) {
            // Only the lead byte is escaped. The bytes after it are decoded again as units of
            // their own, so a lone 0xE2 followed by 'A' becomes "\xe2A".
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(static_cast<unsigned char>(text[at])));
            out += escape;
            at += 1;
            continue;
        }
        if (escapedAsU(u.c)) {
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(u.c));
            out += escape;
        } else {
            out.append(text.substr(at, u.length));
        }
        at += u.length;
    }
    return out;
}

}  // namespace

std::string terminalText(std::string_view text) {
    // Printable ASCII has nothing to escape and is returned as a copy at once.
    if (plainAscii(text)) return std::string(text);
    return escaped(text, false);
}

std::string escapedName(std::string_view name) {
    if (plainAscii(name) && name.find_first_of("\\/") == std::string_view::npos) return std::string(name);
    return escaped(name, true);
}

std::string unescapeName(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        // A backslash at the very end, or one not followed by a well-formed escape, is copied as
        // itself.
        if (text[at] == '\\' && at + 1 < text.size()) {
            long value = -1;
            size_t length = 0;
            if (text[at + 1] == 'x') {
                value = hexAt(text, at + 2, 2), length = 4;
                if (value >= 0) {
                    out += static_cast<char>(value);
                    at += length;
                    continue;
                }
            } else if (text[at + 1] == 'u') {
                value = hexAt(text, at + 2, 4), length = 6;
                if (value >= 0 && (value < 0xD800 || value > 0xDFFF)) {
                    appendUtf8(out, static_cast<char32_t>(value));
                    at += length;
                    continue;
                }
            }
        }
        out += text[at++];
    }
    return out;
}

bool validUtf8(std::string_view text) {
    for (size_t at = 0; at < text.size();) {
        // ASCII bytes are always valid, so they skip decoding.
        if (static_cast<unsigned char>(text[at]) < 0x80) {
            ++at;
            continue;
        }
        Unit u = decodeAt(text, at);
        if (!u.valid) return false;
        at += u.length;
    }
    return true;
}

size_t displayWidth(std::string_view text) {
    if (plainAscii(text)) return text.size();
    size_t columns = 0;
    for (size_t at = 0; at < text.size();) {
        Unit u = decodeAt(text, at);
        columns += unitColumns(u);
        // Advances exactly as escaped does, so the count matches what terminalText would print.
        at += u.valid ? u.length : 1;
    }
    return columns;
}

std::string fitColumns(std::string_view text, size_t columns) {
    // Width is measured on the escaped text. That text is valid UTF-8 with no controls, so every
    // unit the loop below decodes is valid.
    std::string shown = terminalText(text);
    if (displayWidth(shown) <= columns) return shown;
    const std::string_view mark = "...";
    // Room is kept for the mark: with 60 columns the text gets 57 and then "...". Below 3 columns
    // the budget is 0, and the mark itself is cut to that many characters.
    size_t budget = columns > mark.size() ? columns - mark.size() : 0;
    size_t used = 0, at = 0;
    while (at < shown.size()) {
        Unit u = decodeAt(shown, at);  // valid UTF-8 without controls now
        size_t w = unitColumns(u);
        // Stops before the first character that would pass the budget, so a wide character is
        // never split and may leave one column unused.
        if (used + w > budget) break;
        used += w;
        at += u.length;
    }
    return shown.substr(0, at) + std::string(mark.substr(0, std::min(mark.size(), columns)));
}

bool writeTable(std::ostream& out, const std::vector<std::string>& header,
                const std::vector<std::vector<std::string>>& rows, const std::vector<size_t>& caps) {
    struct Cell {
        std::string text;
        size_t width;
    };
    auto escapeRow = [](const std::vector<std::string>& row) {
        std::vector<Cell> cells;
        cells.reserve(row.size());
        for (const auto& t : row) {
            // Each cell is escaped and measured once, and later passes reuse the stored width.
            std::string shown = terminalText(t);
            size_t w = displayWidth(shown);
            cells.push_back({std::move(shown), w});
        }
        return cells;
    };
    std::vector<std::vector<Cell>> lines;
    lines.reserve(rows.size() + 1);
    lines.push_back(escapeRow(header));
    for (const auto& row : rows) lines.push_back(escapeRow(row));

    // The header sets the count of columns, so a row's cells beyond it are not written.
    std::vector<size_t> width(header.size(), 0);
    for (const auto& line : lines)
        for (size_t i = 0; i < line.size() && i < width.size(); ++i) width[i] = std::max(width[i], line[i].width);
    for (size_t i = 0; i < caps.size() && i < width.size(); ++i)
        if (caps[i] > 0) width[i] = std::min(width[i], std::max(caps[i], lines[0][i].width));

    std::string text;
    for (const auto& line : lines) {
        text.clear();
        for (size_t i = 0; i < line.size() && i < width.size(); ++i) {
            text += line[i].text;
            // The last cell of a line is not padded, so lines end without spaces. A cell wider
            // than its column gets only the two separating spaces, and the rest of its row shifts
            // right.
            if (i + 1 < line.size() && i + 1 < width.size())
                text.append((line[i].width < width[i] ? width[i] - line[i].width : 0) + 2, ' ');
        }
        text += '\n';
        // The first failed write ends the table, and no later line is written.
        if (!out.write(text.data(), static_cast<std::streamsize>(text.size()))) return false;
    }
    return static_cast<bool>(out);
}

std::string terminalJson(std::string_view dumped) {
    std::string out;
    out.reserve(dumped.size());
    char escape[16];
    for (size_t at = 0; at < dumped.size();) {
        auto b = static_cast<unsigned char>(dumped[at]);
        // ASCII passes through untouched, so the JSON's structure and its existing escapes stay as
        // they are.
        if (b < 0x80) {
            out += static_cast<char>(b);
            ++at;
            continue;
        }
        Unit u = decodeAt(dumped, at);
        if (u.valid && escapedAsU(u.c)) {
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(u.c));
            out += escape;
        } else {
            out.append(dumped.substr(at, u.length));
        }
        at += u.length;
    }
    return out;
}

}  // namespace quenlow::cli
