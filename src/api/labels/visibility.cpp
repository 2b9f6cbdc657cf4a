#include "api/labels/visibility.h"

#include <algorithm>

#include "base/text_filters.h"

namespace corvane {

bool label_visible_to(const EmailLabel& label, std::string_view profile_id) {
    return label.visibility == "everyone" ||
           std::find(label.visible_profile_ids.begin(), label.visible_profile_ids.end(),
                     profile_id) != label.visible_profile_ids.end();
}

std::vector<const EmailLabel*> labels_visible_to_profile(const std::vector<EmailLabel>& catalogue,
                                                         std::string_view profile_id) {
    std::vector<const EmailLabel*> visible;
    for (const auto& label : catalogue)
        if (label_visible_to(label, profile_id)) visible.push_back(&label);
    return visible;
}

nlohmann::json filter_labels_visible_to_profile(const std::vector<EmailLabel>& catalogue,
                                                std::string_view profile_id) {
    nlohmann::json out = nlohmann::json::array();
    for (const EmailLabel* label : labels_visible_to_profile(catalogue, profile_id))
        out.push_back(label_brief_json(*label));
    return out;
}

bool labels_visible_to(const std::vector<EmailLabel>& catalogue, const nlohmann::json& ai_labels,
                       std::string_view profile_id) {
    for (const auto& key : unique_trimmed_strings(ai_labels)) {
        auto first = std::find_if(catalogue.begin(), catalogue.end(),
                                  [&](const EmailLabel& label) { return label.key == key; });
        if (first != catalogue.end() && !label_visible_to(*first, profile_id)) return false;
    }
    return true;
}

std::optional<std::vector<std::pair<std::string, std::string>>> label_visibility_filter(
    const std::vector<EmailLabel>& catalogue, std::string_view profile_id) {
    const bool any_members_only =
        std::any_of(catalogue.begin(), catalogue.end(),
                    [](const EmailLabel& label) { return label.visibility == "members"; });
    if (!any_members_only) return std::nullopt;
    const std::string cleaned = strip_chars(strip_chars(profile_id, '%', ',', '\\'), '_', '_', '_');
    return std::vector<std::pair<std::string, std::string>>{
        {"label_viewers_text.is", "null"},
        {"label_viewers_text.like", "%," + cleaned + ",%"},
    };
}

}  // namespace corvane
