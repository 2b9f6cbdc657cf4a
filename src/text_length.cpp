/*
 * Both functions walk the text with `utf8_next`, which moves `pos` past each scalar value.
 */
#include "text_length.h"

#include "unicode.h"

namespace corvane {

std::string_view cut_to_scalars(std::string_view text, std::size_t max_scalars) {
    std::size_t pos = 0;
    for (std::size_t count = 0; count < max_scalars && pos < text.size(); ++count)
        utf8_next(text, pos);
    return text.substr(0, pos);
}

std::size_t utf16_length(std::string_view text) {
    std::size_t units = 0;
    // "a" followed by U+1F600 gives 1 + 2 = 3.
    for (std::size_t pos = 0; pos < text.size();) units += utf8_next(text, pos) > 0xFFFF ? 2 : 1;
    return units;
}

}  // namespace corvane
