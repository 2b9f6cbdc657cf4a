// The team feedback material's JSON entry forms, shared with the AI prompts that list labels.
// Pure; any thread may call them.
#pragma once

#include <nlohmann/json.hpp>

#include "api/labels/catalogue.h"

namespace corvane {

// {"key","name","description","examples","enabled","allowOverlap","parentKey"}: the texts copied
// whole, "parentKey" null for a top-level label.
nlohmann::json label_to_prompt_json(const EmailLabel& label);

}  // namespace corvane
