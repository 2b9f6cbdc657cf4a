// Small pieces of the personal AI feedback area that other areas use: steps over the JSON of AI
// answers. Pure; safe from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace corvane {

// Moves `it` past the next element that is a text not empty after trimming (Unicode white
// space) and gives that text trimmed; none, with `it` at `end`, when no such element is left.
std::optional<std::string> next_trimmed_json_string(nlohmann::json::const_iterator& it,
                                                    nlohmann::json::const_iterator end);

}  // namespace corvane
