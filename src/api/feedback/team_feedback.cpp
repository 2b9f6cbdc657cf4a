/*
 * Turns one label into the JSON entry prompts list; both parentKey branches are built as JSON
 * because the conditional needs a single type.
 */
#include "api/feedback/team_feedback.h"

namespace corvane {

nlohmann::json label_to_prompt_json(const EmailLabel& label) {
    return {{"key", label.key},
            {"name", label.name},
            {"description", label.description},
            {"examples", label.examples},
            {"enabled", label.enabled},
            {"allowOverlap", label.allow_overlap},
            {"parentKey", label.parent_key ? nlohmann::json(*label.parent_key) : nlohmann::json()}};
}

}  // namespace corvane
