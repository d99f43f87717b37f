/*
 * Parses LVM2 metadata text into a tree of sections by recursive descent. The Parser keeps a
 * single cursor and a single item count across all nesting levels. body reads names and either
 * recurses into a section or hands an assignment to value, which dispatches to string, an array
 * loop, or number. Any error stops the parse through fail, which stores a message naming the line
 * of the cursor. The section accessors below look keys up linearly and return the first match, so
 * of duplicate keys the first wins.
 */
#include "volumes/LvmConfig.h"

#include <charconv>
#include <cstdlib>

namespace quenlow::volumes {

namespace {

bool nameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.' || c == '+' || c == '/' || c == '@';
}

class Parser {
public:
    // Everything from the first NUL on is cut off, so the cursor and the line numbers only ever
    // see the text before it.
    explicit Parser(std::string_view text) : text_(text.substr(0, text.find('\0'))) {}

    bool run(LvmConfigSection& root) {
        if (!body(root, 0)) return false;
        // body returns on a '}' it did not open; at the top level nothing consumes it, so text
        // left over here is a stray '}'.
        if (at_ < text_.size()) return fail("a '}' without its section");
        return true;
    }
    std::string error;

private:
    bool fail(const std::string& what) {
        size_t line = 1;
        for (size_t i = 0; i < at_ && i < text_.size(); ++i) line += text_[i] == '\n' ? 1 : 0;
        error = "line " + std::to_string(line) + ": " + what;
        return false;
    }

    void skipSpace() {
        while (at_ < text_.size()) {
            const char c = text_[at_];
            if (c == '#') {
                while (at_ < text_.size() && text_[at_] != '\n') ++at_;
            } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
                ++at_;
            } else {
                return;
            }
        }
    }

    bool counted() {
        // Sections, assignments and array items all share this one count, across every depth, so a
        // flat list and a deep tree are held to the same total.
        if (++items_ > LvmConfig::kMaxItems) return fail("too many items");
        return true;
    }

    // Assignments and sections up to a '}' (left for the caller) or the end.
    bool body(LvmConfigSection& section, size_t depth) {
        for (;;) {
            skipSpace();
            // The '}' is left unconsumed so that the caller can tell a closed section from end of
            // text.
            if (at_ >= text_.size() || text_[at_] == '}') return true;
            const size_t from = at_;
            while (at_ < text_.size() && nameChar(text_[at_])) ++at_;
            if (at_ == from) return fail("a name expected");
            std::string name(text_.substr(from, at_ - from));
            skipSpace();
            if (!counted()) return false;
            if (at_ < text_.size() && text_[at_] == '{') {
                // The root has depth 0, so a child may reach depth 31 at most, i.e. 32 levels
                // counting the root.
                if (depth + 1 >= LvmConfig::kMaxDepth) return fail("sections nested too deep");
                ++at_;
                LvmConfigSection child;
                child.name = std::move(name);
                if (!body(child, depth + 1)) return false;
                // body also returns at end of text, so an opened section with no '}' lands here.
                if (at_ >= text_.size()) return fail("section '" + child.name + "' is not closed");
                ++at_;
                section.sections.push_back(std::move(child));
            } else if (at_ < text_.size() && text_[at_] == '=') {
                ++at_;
                skipSpace();
                LvmConfigValue v;
                if (!value(v, true)) return false;
                section.values.emplace_back(std::move(name), std::move(v));
            } else {
                return fail("'=' or '{' expected after '" + name + "'");
            }
        }
    }

    bool value(LvmConfigValue& v, bool arrayAllowed) {
        if (at_ >= text_.size()) return fail("a value expected");
        const char c = text_[at_];
        if (c == '"') return string(v);
        if (c == '[') {
            if (!arrayAllowed) return fail("an array inside an array");
            ++at_;
            v.kind = LvmConfigValue::Kind::Array;
            for (;;) {
                skipSpace();
                if (at_ < text_.size() && text_[at_] == ']') {
                    ++at_;
                    return true;
                }
                // From the second item on, a ',' must come first; a trailing comma before ']'
                // sends ']' to number and fails as "a value expected".
                if (!v.items.empty()) {
                    if (at_ >= text_.size() || text_[at_] != ',') return fail("',' or ']' expected");
                    ++at_;
                    skipSpace();
                }
                if (!counted()) return false;
                LvmConfigValue item;
                // Items are parsed with arrays disallowed, so nesting stops at one level.
                if (!value(item, false)) return false;
                v.items.push_back(std::move(item));
            }
        }
        return number(v);
    }

    bool string(LvmConfigValue& v) {
        v.kind = LvmConfigValue::Kind::String;
        ++at_;
        while (at_ < text_.size() && text_[at_] != '"') {
            // A backslash keeps the following character literally, so \" does not end the string;
            // a backslash as the very last character is kept and the string then fails as not
            // closed.
            if (text_[at_] == '\\' && at_ + 1 < text_.size()) ++at_;
            v.text.push_back(text_[at_++]);
        }
        if (at_ >= text_.size()) return fail("a string is not closed");
        ++at_;
        return true;
    }

    bool number(LvmConfigValue& v) {
        const size_t from = at_;
        // A sign is accepted but needs digits after it: "+" alone fails, while "-.5" is read as
        // the real -0.5.
        if (at_ < text_.size() && (text_[at_] == '-' || text_[at_] == '+')) ++at_;
        bool digits = false, dot = false;
        while (at_ < text_.size()) {
            const char c = text_[at_];
            if (c >= '0' && c <= '9') {
                digits = true;
            } else if (c == '.' && !dot) {
                dot = true;
            } else {
                break;
            }
            ++at_;
        }
        if (!digits) return fail("a value expected");
        const std::string_view token = text_.substr(from, at_ - from);
        if (dot) {
            v.kind = LvmConfigValue::Kind::Real;
            // strtod needs a NUL-terminated string, which a view into the text is not, hence the
            // copy.
            v.real = std::strtod(std::string(token).c_str(), nullptr);
            return true;
        }
        v.kind = LvmConfigValue::Kind::Integer;
        // from_chars accepts no leading '+', so it is skipped; a '-' is passed on to it.
        const char* begin = token.data() + (token.front() == '+' ? 1 : 0);
        const auto [end, ec] = std::from_chars(begin, token.data() + token.size(), v.integer);
        // A value such as 9223372036854775808 overflows int64 and is rejected instead of being
        // clamped.
        if (ec != std::errc() || end != token.data() + token.size()) return fail("an integer out of range");
        return true;
    }

    std::string_view text_;
    size_t at_ = 0;
    size_t items_ = 0;
};

}  // namespace

const LvmConfigValue* LvmConfigSection::value(std::string_view key) const {
    for (const auto& [k, v] : values)
        if (k == key) return &v;
    return nullptr;
}

const LvmConfigSection* LvmConfigSection::section(std::string_view key) const {
    for (const LvmConfigSection& s : sections)
        if (s.name == key) return &s;
    return nullptr;
}

std::optional<int64_t> LvmConfigSection::integer(std::string_view key) const {
    const LvmConfigValue* v = value(key);
    if (v == nullptr || v->kind != LvmConfigValue::Kind::Integer) return std::nullopt;
    return v->integer;
}

std::optional<std::string> LvmConfigSection::string(std::string_view key) const {
    const LvmConfigValue* v = value(key);
    if (v == nullptr || v->kind != LvmConfigValue::Kind::String) return std::nullopt;
    return v->text;
}

std::optional<LvmConfigSection> LvmConfig::parse(std::string_view text, std::string* error) {
    Parser p(text);
    LvmConfigSection root;
    if (!p.run(root)) {
        if (error != nullptr) *error = p.error;
        return std::nullopt;
    }
    return root;
}

}  // namespace quenlow::volumes
