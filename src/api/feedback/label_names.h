// The display name of a label key as the feedback routes show it: the name of the first context
// label with that key, else the key itself. Pure; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "api/feedback/records.h"

namespace corvane {

std::string label_name_for_key(std::string_view key, const std::vector<FeedbackLabel>& labels);
std::vector<std::string> label_names_for_keys(const std::vector<std::string>& keys,
                                              const std::vector<FeedbackLabel>& labels);

}  // namespace corvane
