// Reading the plan a feedback chat proposes: the label a plan names and the masking of the
// numbers in a subject hint. Pure; any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/feedback/records.h"

namespace corvane {

// The key of the first label whose key is the trimmed text, or whose name equals it in full lower
// case; none for anything but a text non-empty after trimming. Only the labels the user may
// choose are passed in, so a plan can never name a hidden or disabled label.
std::optional<std::string> resolve_label_ref(const nlohmann::json& value,
                                             const std::vector<FeedbackLabel>& labels);

// Every run of three or more ASCII digits made one "#"; shorter runs and every other character
// (full-width digits too) copied.
std::string mask_digit_runs(std::string_view text);

}  // namespace corvane
