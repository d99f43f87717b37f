#include <gtest/gtest.h>

#include "platform/Normalization.h"

// Names stored decomposed come out composed; bytes that are not UTF-8 are kept as they are.
TEST(Normalization, ComposedFormOfStoredNames) {
    const std::pair<std::string, std::string> cases[] = {
        {"\u1112\u1161\u11ab\u1100\u116e\u11a8", "\ud55c\uad6d"},  // Hangul jamo to syllables
        {"\u30cf\u309a\u30d5\u3099", "\u30d1\u30d6"},              // kana with (semi-)voiced marks
        {"a\xff" "e\u0301\xcc", "a\xff\u00e9\xcc"},                // a stray byte and a cut sequence
        {"\xed\xa0\x80\u0301", "\xed\xa0\x80\u0301"},              // an encoded surrogate
    };
    for (const auto& [given, composed] : cases) EXPECT_EQ(quenlow::platform::composedForm(given), composed) << given;
}
