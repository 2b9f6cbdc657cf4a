#include "api/feedback/plan.h"

#include "base/unicode.h"

namespace corvane {

std::optional<std::string> resolve_label_ref(const nlohmann::json& value,
                                             const std::vector<FeedbackLabel>& labels) {
    if (!value.is_string()) return std::nullopt;
    const std::string& given = value.get_ref<const std::string&>();
    const std::string valid = is_valid_utf8(given) ? given : to_valid_utf8(given);
    const std::string_view text = trim_unicode_space(valid);
    if (text.empty()) return std::nullopt;
    std::optional<std::string> lowered;
    for (const FeedbackLabel& label : labels) {
        if (label.key == text) return label.key;
        if (!lowered) lowered = unicode_lower(text);
        if (unicode_lower(label.name) == *lowered) return label.key;
    }
    return std::nullopt;
}

std::string mask_digit_runs(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = at;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        if (end == at) {
            out += text[at++];
            continue;
        }
        if (end - at >= 3)
            out += '#';
        else
            out.append(text, at, end - at);
        at = end;
    }
    return out;
}

}  // namespace corvane
