#include "api/label_ai.h"

#include "api/guidance.h"
#include "api/team_feedback.h"

namespace corvane {

nlohmann::json labels_to_prompt_json(const std::vector<EmailLabel>& labels) {
    nlohmann::json out = nlohmann::json::array();
    for (const EmailLabel& label : labels) out.push_back(label_to_prompt_json(label));
    return out;
}

std::vector<std::string> drop_parent_label_keys(const std::vector<std::string>& keys,
                                                const std::vector<EmailLabel>& catalogue) {
    if (keys.size() < 2) return keys;
    std::vector<LabelLink> links;
    links.reserve(catalogue.size());
    for (const EmailLabel& label : catalogue) links.push_back(LabelLink{label.key, label.parent_key});
    std::vector<std::string> kept;
    for (const std::string& key : keys)
        if (no_listed_child_of_label(keys, links, key)) kept.push_back(key);
    return kept;
}

}  // namespace corvane
