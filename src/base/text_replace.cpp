/*
 * Builds the result in a separate string and moves it into text at the very end, so from and to
 * stay readable throughout even if they view text itself.
 */
#include "base/text_replace.h"

namespace corvane {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    // find reports an empty from at the position it starts from, so the loop below would never
    // advance.
    if (from.empty()) return;
    std::size_t hit = text.find(from);
    if (hit == std::string::npos) return;
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    for (; hit != std::string::npos; hit = text.find(from, pos)) {
        out.append(text, pos, hit - pos);
        out.append(to);
        pos = hit + from.size();
    }
    out.append(text, pos, std::string::npos);
    text = std::move(out);
}

}  // namespace corvane
