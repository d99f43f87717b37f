/*
 * Turns entries of a listing into JSON text appended to a caller's string, in one pass and without
 * building a document. appendEntryJson writes the keys in a fixed order: each text goes through
 * appendJsonString, and each time goes through appendTime, which uses isoUtc and its day-to-date
 * step civilFromDays. appendJsonString copies runs of plain ASCII in one append, escapes quotes,
 * backslashes and controls, and checks every non-ASCII sequence with utf8Length. A valid sequence
 * is decoded with codePoint so that C1 and bidirectional controls can be escaped. The only shared
 * state is constant tables.
 */
#include "cli/EntryJson.h"

#include <cstdio>

#include "cli/TerminalText.h"

namespace quenlow::cli {

namespace {

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    // Shifting by 719468 days moves day 0 to 0000-03-01, so each year starts in March and the leap
    // day falls at its end; an era is 400 years, which is 146097 days. Trace for z = 0: era 4, doe
    // 135080, yoe 369, doy 306, mp 10, which gives day 1, month 1 and year 1969 + 1, that is
    // 1970-01-01.
    z += 719468;
    // Rounds the division toward minus infinity, so days before 0000-03-01 fall into a negative
    // era.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    // mp counts months from March: 0 to 9 are March to December, and 10 and 11 are January and
    // February, which belong to the next calendar year.
    m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
}

// Length of the valid UTF-8 sequence at `s` (0 when it is not one).
size_t utf8Length(std::string_view s, size_t i) {
    // The lead byte decides the length: below 0x80 gives 1, 110xxxxx gives 2, 1110xxxx gives 3,
    // 11110xxx gives 4. A continuation byte or 0xF8 and above gives 0, as does a sequence that
    // runs past the end of s.
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
    uint32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    // Example: C0 80 decodes to 0, below the 2-byte minimum of 0x80, so it is refused as overlong;
    // ED A0 80 decodes to U+D800, a surrogate, and is refused too.
    if (cp < kMin[n] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return 0;
    return n;
}

// The character of the valid UTF-8 sequence of `n` bytes at `i`.
uint32_t codePoint(std::string_view s, size_t i, size_t n) {
    // Does no checking of its own; it relies on utf8Length having accepted n bytes at i.
    auto c = static_cast<unsigned char>(s[i]);
    uint32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return cp;
}

void appendTime(std::string& out, const char* key, const std::optional<platform::UnixTime>& t, int digits) {
    // Starts with a comma, so it is only ever called after other keys have been written; an absent
    // time becomes the JSON literal null.
    out += ",\"";
    out += key;
    out += "\":";
    if (!t) {
        out += "null";
        return;
    }
    out += '"';
    out += isoUtc(*t, digits);
    out += '"';
}

}  // namespace

// Every byte is handled by exactly one of the branches below, and i always moves forward by at
// least one byte.
void appendJsonString(std::string& out, std::string_view s) {
    static const char kHex[] = "0123456789abcdef";
    out += '"';
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // Printable ASCII other than the quote and the backslash is copied as one run, up to the
        // next byte that needs handling.
        if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
            size_t j = i + 1;
            while (j < s.size()) {
                unsigned char d = static_cast<unsigned char>(s[j]);
                if (d < 0x20 || d >= 0x80 || d == '"' || d == '\\') break;
                ++j;
            }
            out.append(s.data() + i, j - i);
            i = j;
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        if (c < 0x20) {
            char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
            out.append(esc, 6);
            ++i;
            continue;
        }
        size_t n = utf8Length(s, i);
        if (n == 0) {
            // Each invalid byte is replaced on its own by U+FFFD, and decoding resumes at the next
            // byte, so two stray bytes give two replacement characters.
            out += "\xEF\xBF\xBD";
            ++i;
        } else if (uint32_t cp = codePoint(s, i, n); (cp >= 0x80 && cp <= 0x9F) || isBidiControl(cp)) {
            // A C1 control character or a bidirectional formatting one: JSON may leave it raw,
            // but a terminal would act on it.
            char esc[6] = {'\\', 'u', kHex[(cp >> 12) & 15], kHex[(cp >> 8) & 15], kHex[(cp >> 4) & 15], kHex[cp & 15]};
            out.append(esc, 6);
            i += n;
        } else {
            out.append(s.data() + i, n);
            i += n;
        }
    }
    out += '"';
}

std::string isoUtc(const platform::UnixTime& time, int fractionDigits) {
    int64_t seconds = time.seconds;
    // Floor division for times before 1970: seconds -1 gives days -1 and rest 86399, which is
    // 1969-12-31T23:59:59.
    int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
    int64_t rest = seconds - days * 86400;
    int64_t y;
    unsigned m, d;
    civilFromDays(days, y, m, d);
    // Written digit by digit: listings format millions of these.
    char text[48];
    size_t n = 0;
    auto digits = [&](uint64_t v, int width) {
        for (int k = width - 1; k >= 0; --k) {
            text[n + static_cast<size_t>(k)] = static_cast<char>('0' + v % 10);
            v /= 10;
        }
        n += static_cast<size_t>(width);
    };
    // Years outside 0 to 9999 are printed by snprintf at their natural width with any minus sign;
    // the 48-byte buffer leaves room for that.
    if (y < 0 || y > 9999) {
        n = static_cast<size_t>(std::snprintf(text, sizeof text, "%lld", static_cast<long long>(y)));
    } else {
        digits(static_cast<uint64_t>(y), 4);
    }
    text[n++] = '-';
    digits(m, 2);
    text[n++] = '-';
    digits(d, 2);
    text[n++] = 'T';
    digits(static_cast<uint64_t>(rest / 3600), 2);
    text[n++] = ':';
    digits(static_cast<uint64_t>(rest / 60 % 60), 2);
    text[n++] = ':';
    digits(static_cast<uint64_t>(rest % 60), 2);
    if (fractionDigits > 0) {
        // The fraction is cut short, not rounded: 123456789 ns with 7 digits is divided by 10
        // twice, giving .1234567.
        int width = fractionDigits > 9 ? 9 : fractionDigits;
        uint64_t nanos = static_cast<uint64_t>(time.nanoseconds % 1000000000);
        for (int k = width; k < 9; ++k) nanos /= 10;
        text[n++] = '.';
        digits(nanos, width);
    }
    text[n++] = 'Z';
    return std::string(text, n);
}

void appendEntryJson(std::string& out, const EntryJson& e) {
    // When a pointer is null, a default-constructed EntryTexts or EntryTimes takes its place, so
    // the object still has every key.
    static const fs::EntryTexts kNoTexts;
    static const fs::EntryTimes kNoTimes;
    const fs::EntryTexts& t = e.texts != nullptr ? *e.texts : kNoTexts;
    const fs::EntryTimes& times = e.times != nullptr ? *e.times : kNoTimes;
    out += "{\"path\":";
    appendJsonString(out, e.path);
    // An empty escapedPath leaves the key out entirely; callers pass an empty view when path alone
    // names the entry.
    if (!e.escapedPath.empty()) {
        out += ",\"path_escaped\":";
        appendJsonString(out, e.escapedPath);
    }
    out += ",\"name\":";
    appendJsonString(out, e.name);
    out += e.folder ? ",\"folder\":true" : ",\"folder\":false";
    out += e.deleted ? ",\"deleted\":true" : ",\"deleted\":false";
    out += ",\"size\":";
    out += std::to_string(e.size);
    out += ",\"created\":";
    appendJsonString(out, t.created);
    out += ",\"accessed\":";
    appendJsonString(out, t.accessed);
    out += ",\"modified\":";
    appendJsonString(out, t.modified);
    out += ",\"attributes\":";
    appendJsonString(out, t.attributes);
    appendTime(out, "created_utc", times.created, times.fractionDigits);
    appendTime(out, "accessed_utc", times.accessed, times.fractionDigits);
    appendTime(out, "modified_utc", times.modified, times.fractionDigits);
    // Unlike the other three times, a missing change time drops the key instead of writing null.
    if (times.changed) appendTime(out, "changed_utc", times.changed, times.fractionDigits);
    out += '}';
}

}  // namespace quenlow::cli
