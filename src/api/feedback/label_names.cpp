/*
 * Turns label keys into display names by a linear search of the labels, falling back to the key so
 * that an unknown label still shows as something.
 */
#include "api/feedback/label_names.h"

#include <algorithm>

namespace corvane {

std::string label_name_for_key(std::string_view key, const std::vector<FeedbackLabel>& labels) {
    auto label = std::find_if(labels.begin(), labels.end(),
                              [&](const FeedbackLabel& entry) { return entry.key == key; });
    return label == labels.end() ? std::string(key) : label->name;
}

std::vector<std::string> label_names_for_keys(const std::vector<std::string>& keys,
                                              const std::vector<FeedbackLabel>& labels) {
    std::vector<std::string> names;
    names.reserve(keys.size());
    // One name per key, in key order, repeats included.
    for (const std::string& key : keys) names.push_back(label_name_for_key(key, labels));
    return names;
}

}  // namespace corvane
