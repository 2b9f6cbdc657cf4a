// Reading the numeric inputs of workflow and settings requests the way the page's script engine
// converts values to numbers, so the back end accepts exactly what the page sends.
#pragma once

#include <nlohmann/json.hpp>

namespace corvane {

// null, false, "" and [] give 0; true 1; a number its value; a text (trimmed of white space and
// U+FEFF) "Infinity"/"+Infinity"/"-Infinity", or a decimal literal of digits, "+", "-", ".",
// "e" and "E"; a one-element array converts its element (a boolean or a container in it gives
// NaN); every other value NaN.
double json_to_number(const nlohmann::json& value);

}  // namespace corvane
