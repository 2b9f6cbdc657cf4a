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

}  // namespace corvane
