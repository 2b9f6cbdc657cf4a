#include "api/label_ai.h"

#include "api/guidance.h"

namespace corvane {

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
