// Reading the AI's proposed first catalogue: at most 10 labels with at most 10 sub-labels each,
// names cleaned (commas become blanks, 1 to 20 characters) and claimed once across the whole
// answer without regard to case, colours from a fixed palette by the order the AI gave, counts,
// examples and notes bounded. Pure; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/api_result.h"

namespace corvane {

inline constexpr std::size_t kSuggestionMaxLabels = 10;
inline constexpr std::size_t kSuggestionMaxChildren = 10;
inline constexpr std::size_t kSuggestionNameChars = 20;

struct LabelSuggestion {
    std::string name;
    std::string description;
    std::string color;
    std::uint64_t count = 0;
    std::vector<std::string> examples;
    bool recommended = true;
    std::string note;
    std::vector<LabelSuggestion> children;
};

// {"name","description","color","count","examples","recommended","note","children"}.
nlohmann::ordered_json label_suggestion_json(const LabelSuggestion& suggestion);

// One entry of the answer, or none when its name is empty after cleaning or already claimed
// (lower-cased) in `used`; the name is claimed before the sub-labels are read. A sub-label's own
// children are never read.
std::optional<LabelSuggestion> parse_suggested_group(const nlohmann::json& entry,
                                                     std::unordered_set<std::string>& used,
                                                     std::size_t palette_index, bool sub_label);

// Recommended first, then a higher count first; equal items keep their order.
bool suggestion_order_less(const LabelSuggestion& a, const LabelSuggestion& b);
void sort_label_suggestions(std::vector<LabelSuggestion>& suggestions);

// The labels of the workflow's data (`groups` when an array, else `suggestions` when an array),
// sorted; 502 "AI 没有给出分类建议，请再试一次" when none is usable.
ApiResult<std::vector<LabelSuggestion>> parse_label_suggestions(const nlohmann::json& data);

}  // namespace corvane
