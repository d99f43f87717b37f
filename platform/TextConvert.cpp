/*
 * Turns UTF-16 code units into UTF-8, whether they come from memory or from little- or big-endian
 * bytes, and prints bytes as grouped hex. Each UTF-16 entry point hands a unit reader to one
 * shared loop. The loop joins surrogate pairs and passes each resulting code point to appendUtf8
 * for encoding.
 */
#include "platform/TextConvert.h"

namespace quenlow::platform {

void appendUtf8(std::string& out, uint32_t cp) {
    // Values past U+10FFFF and surrogate code points are encoded as U+FFFD, which takes three
    // bytes.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        // Two bytes cover U+0080 to U+07FF: U+00E9 gives 0xC3 0xA9.
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

namespace {

template <typename UnitAt>
std::string convert(size_t units, UnitAt unitAt) {
    std::string out;
    out.reserve(units);
    for (size_t i = 0; i < units; ++i) {
        uint32_t u = unitAt(i);
        // A high surrogate is joined only with a low one right after it. D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = U+1F600, and i then steps over the low unit.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            uint32_t low = unitAt(i + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        appendUtf8(out, u);  // lone surrogates become U+FFFD there
    }
    return out;
}

}  // namespace

std::string utf16ToUtf8(const char16_t* text, size_t units) {
    return convert(units, [text](size_t i) { return static_cast<uint32_t>(text[i]); });
}

std::string utf16ToUtf8(const std::u16string& text) { return utf16ToUtf8(text.data(), text.size()); }

std::string utf16leToUtf8(const uint8_t* bytes, size_t byteCount) {
    // There are byteCount / 2 units, so an odd last byte is never read. The low byte comes first.
    return convert(byteCount / 2, [bytes](size_t i) {
        return static_cast<uint32_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    });
}

std::string utf16beToUtf8(const uint8_t* bytes, size_t byteCount) {
    return convert(byteCount / 2, [bytes](size_t i) {
        return static_cast<uint32_t>((bytes[2 * i] << 8) | bytes[2 * i + 1]);
    });
}

std::string hexGroups(const uint8_t* bytes, size_t count) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        // A ':' goes before every fourth byte except the first: five bytes 01 to 05 give
        // 01020304:05.
        if (i != 0 && i % 4 == 0) out += ':';
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0xF];
    }
    return out;
}

}  // namespace quenlow::platform
