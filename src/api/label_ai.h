// The small tools by which label keys taken from AI answers are narrowed against a team's
// catalogue. Pure; any thread may call them.
#pragma once

#include <string>
#include <vector>

#include "api/labels/catalogue.h"

namespace corvane {

// The keys in order, without each key that another listed key names a child of (so of a parent
// and its child only the child stays). Keys that name no label are kept; a label's own key never
// counts against itself.
std::vector<std::string> drop_parent_label_keys(const std::vector<std::string>& keys,
                                                const std::vector<EmailLabel>& catalogue);

}  // namespace corvane
