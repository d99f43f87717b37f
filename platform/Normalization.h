#pragma once
// Names compared up to canonical equivalence. HFS+ stores names decomposed (a letter, then
// its combining marks; Hangul syllables as their jamo; names copied from such a volume keep
// that form elsewhere), while a Linux keyboard types them composed: both are brought to the
// composed form (Unicode NFC) before they are compared. Names themselves are never changed;
// these forms serve only to compare them.

#include <string>
#include <string_view>

namespace quenlow::platform {

bool isAscii(std::string_view text);

// The composed form (NFC) of UTF-8 text. Bytes that are not UTF-8 are kept as they are and
// the valid text on either side of them is composed on its own, so the form of a name holding
// such bytes holds them too and never equals the form of valid text.
std::string composedForm(std::string_view utf8);

// What two names are compared by: the composed form, with letter case folded (`foldCase`)
// when `ignoreCase`.
std::string nameKey(std::string_view utf8, bool ignoreCase);

}  // namespace quenlow::platform
