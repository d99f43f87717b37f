#pragma once
// The text LVM2 keeps its volume group in: sections `name { ... }` holding assignments
// `key = value` and further sections; a value is an integer, a real, a string in double
// quotes (a backslash takes the next character as it is) or an array `[ v, v, ... ]` of
// those. `#` starts a comment to the end of the line; a NUL ends the text. Parsing is
// bounded: at most kMaxDepth levels of sections, kMaxItems sections, assignments and array
// items in all; anything else is an error naming the line.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenlow::volumes {

struct LvmConfigValue {
    enum class Kind { Integer, Real, String, Array };
    Kind kind = Kind::Integer;
    int64_t integer = 0;
    double real = 0;
    std::string text;
    std::vector<LvmConfigValue> items;  // an array's (never arrays themselves)
};

struct LvmConfigSection {
    std::string name;
    std::vector<std::pair<std::string, LvmConfigValue>> values;
    std::vector<LvmConfigSection> sections;

    // The first value or section of that name; nullptr when there is none.
    const LvmConfigValue* value(std::string_view key) const;
    const LvmConfigSection* section(std::string_view key) const;
    // The value as an integer or a string; none when absent or of another kind.
    std::optional<int64_t> integer(std::string_view key) const;
    std::optional<std::string> string(std::string_view key) const;
};

struct LvmConfig {
    static constexpr size_t kMaxDepth = 32;
    static constexpr size_t kMaxItems = 1 << 20;

    // The text as one root section without a name; none with `error` set when it is not
    // well formed.
    static std::optional<LvmConfigSection> parse(std::string_view text, std::string* error = nullptr);
};

}  // namespace quenlow::volumes
