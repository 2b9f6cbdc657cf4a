/*
 * Hands out the usable texts of a JSON sequence one call at a time, with the caller's iterator as
 * the only state.
 */
#include "api/feedback/feedback.h"

#include "base/unicode.h"

namespace corvane {

std::optional<std::string> next_trimmed_json_string(nlohmann::json::const_iterator& it,
                                                    nlohmann::json::const_iterator end) {
    for (; it != end; ++it) {
        if (!it->is_string()) continue;
        const std::string_view text = trim_unicode_space(it->get_ref<const std::string&>());
        if (text.empty()) continue;
        // Without this step the next call would return the same text again.
        ++it;
        return std::string(text);
    }
    return std::nullopt;
}

}  // namespace corvane
