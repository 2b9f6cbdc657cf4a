#include "base/utf8_cut.h"

#include "base/unicode.h"

namespace corvane {

std::string first_chars(std::string_view text, std::size_t count) {
    std::string out;
    std::size_t pos = 0;
    for (std::size_t taken = 0; taken < count && pos < text.size(); ++taken)
        utf8_append(out, utf8_next(text, pos));
    return out;
}

std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); ++count) utf8_next(text, pos);
    return count;
}

std::size_t utf16_length(std::string_view text) {
    std::size_t units = 0;
    for (std::size_t pos = 0; pos < text.size();) units += utf8_next(text, pos) > 0xFFFF ? 2 : 1;
    return units;
}

std::string first_utf16_units(std::string_view text, std::size_t units) {
    std::size_t pos = 0, used = 0;
    while (pos < text.size()) {
        std::size_t next = pos;
        const std::size_t width = utf8_next(text, next) > 0xFFFF ? 2 : 1;
        if (used + width > units) break;
        used += width;
        pos = next;
    }
    return std::string(text.substr(0, pos));
}

namespace {

// The UTF-16 code units of a UTF-8 text, one at a time.
struct Utf16Units {
    std::string_view text;
    std::size_t pos = 0;
    char16_t pending = 0;  // the low surrogate still to give after a high one

    bool done() const { return pending == 0 && pos >= text.size(); }

    char16_t next() {
        if (pending != 0) {
            const char16_t low = pending;
            pending = 0;
            return low;
        }
        const char32_t cp = utf8_next(text, pos);
        if (cp <= 0xFFFF) return static_cast<char16_t>(cp);
        const char32_t offset = cp - 0x10000;
        pending = static_cast<char16_t>(0xDC00 + (offset & 0x3FF));
        return static_cast<char16_t>(0xD800 + (offset >> 10));
    }
};

}  // namespace

int compare_utf16(std::string_view a, std::string_view b) {
    Utf16Units left{a}, right{b};
    while (!left.done() && !right.done()) {
        const char16_t x = left.next();
        const char16_t y = right.next();
        if (x != y) return x < y ? -1 : 1;
    }
    if (left.done() && right.done()) return 0;
    return left.done() ? -1 : 1;
}

}  // namespace corvane
