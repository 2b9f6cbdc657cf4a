/*
 * Collapses blanks in one pass: a blank is only noted, then written before the next visible
 * character, so none trails.
 */
#include "api/profile.h"

#include "unicode.h"

namespace corvane {

std::string normalize_profile_name(std::string_view name) {
    std::string out;
    bool pending_blank = false;
    for (std::size_t pos = 0; pos < name.size();) {
        const std::size_t start = pos;
        const char32_t cp = utf8_next(name, pos);
        if (cp < 33 || cp == 127 || is_unicode_space(cp)) {
            // Blanks before any text are dropped; " A\t\tB " becomes "A B".
            pending_blank = !out.empty();
            continue;
        }
        if (pending_blank) out += ' ';
        pending_blank = false;
        out.append(name.substr(start, pos - start));
    }
    return out;
}

}  // namespace corvane
