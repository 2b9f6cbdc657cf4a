// Small readers of the JSON the page sends with mail workflow and guidance requests. Pure; any
// thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace corvane {

// The elements of `value` that are non-empty JSON strings, in order, repeats kept; anything else
// (numbers, objects, empty texts) skipped. Not an array: an empty list.
std::vector<std::string> collect_json_strings(const nlohmann::json& value);

}  // namespace corvane
