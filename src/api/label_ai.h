// The small tools of the label-AI requests: the catalogue as a prompt lists it, and the narrowing
// of label keys taken from AI answers against a team's catalogue. Pure; any thread may call them.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/labels/catalogue.h"

namespace corvane {

// A JSON array of `label_to_prompt_json` entries, one per label, in the order given.
nlohmann::json labels_to_prompt_json(const std::vector<EmailLabel>& labels);

// The keys in order, without each key that another listed key names a child of (so of a parent
// and its child only the child stays). Keys that name no label are kept; a label's own key never
// counts against itself.
std::vector<std::string> drop_parent_label_keys(const std::vector<std::string>& keys,
                                                const std::vector<EmailLabel>& catalogue);

}  // namespace corvane
