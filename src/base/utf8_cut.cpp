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

}  // namespace corvane
