#include "platform/Normalization.h"

#include <utf8proc.h>

#include <cstdlib>

#include "platform/CaseFold.h"

namespace quenlow::platform {

namespace {

// Appends the composed form of `run`, valid UTF-8; should the library fail (it can only run
// out of memory), the run is appended as it is.
void appendComposed(std::string& out, std::string_view run) {
    if (isAscii(run)) {
        out += run;
        return;
    }
    utf8proc_uint8_t* result = nullptr;
    utf8proc_ssize_t length = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(run.data()),
                                           static_cast<utf8proc_ssize_t>(run.size()), &result,
                                           static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
    if (length >= 0 && result != nullptr)
        out.append(reinterpret_cast<const char*>(result), static_cast<size_t>(length));
    else
        out += run;
    std::free(result);
}

}  // namespace

bool isAscii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

std::string composedForm(std::string_view text) {
    if (isAscii(text)) return std::string(text);
    std::string out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    const auto size = static_cast<utf8proc_ssize_t>(text.size());
    utf8proc_ssize_t runStart = 0, at = 0;
    while (at < size) {
        utf8proc_int32_t codePoint = 0;
        utf8proc_ssize_t length = utf8proc_iterate(bytes + at, size - at, &codePoint);
        if (length > 0) {
            at += length;
            continue;
        }
        // A byte that starts no valid sequence (a stray continuation byte, a cut or overlong
        // sequence, an encoded surrogate) ends the run before it and is kept alone.
        appendComposed(out, text.substr(static_cast<size_t>(runStart), static_cast<size_t>(at - runStart)));
        out += text[static_cast<size_t>(at)];
        runStart = ++at;
    }
    appendComposed(out, text.substr(static_cast<size_t>(runStart)));
    return out;
}

std::string nameKey(std::string_view text, bool ignoreCase) {
    std::string key = composedForm(text);
    return ignoreCase ? foldCase(key) : key;
}

}  // namespace quenlow::platform
