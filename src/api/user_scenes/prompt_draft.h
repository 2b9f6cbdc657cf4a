// The one-sentence prompt of a scene written by the AI service from the recent mails of one of
// the team's labels (POST user-scenes/prompt-draft), and the label mail reads the scene samples
// share. Nothing is written. Blocking: call on the blocking pool.
#pragma once

#include <nlohmann/json.hpp>
#include <span>
#include <string_view>
#include <vector>

#include "api/http.h"
#include "api/labels/catalogue.h"
#include "core/app_state.h"
#include "base/api_result.h"
#include "gateway/request_context.h"

namespace corvane {

inline constexpr std::string_view kScenePromptWorkflow = "tessaline-custom-scene-prompt";

// The first `limit` rows, in order, whose ai_labels the profile may see.
std::vector<nlohmann::json> keep_visible_rows(std::vector<nlohmann::json> rows,
                                              const std::vector<EmailLabel>& catalogue,
                                              std::string_view profile_id, std::size_t limit);

// Of the 50 newest feed rows of the label in the space, the first 10 the caller may see.
ApiResult<std::vector<nlohmann::json>> load_label_feed_rows(const RequestContext& context,
                                                            const std::vector<EmailLabel>& catalogue,
                                                            std::string_view label_key);

// One prompt mail item per visible feed row of the label, with its body (none: no body read).
ApiResult<nlohmann::json> load_label_prompt_samples(const RequestContext& context,
                                                    const std::vector<EmailLabel>& catalogue,
                                                    std::string_view label_key);

// 200 {"prompt", "label": {"key", "name"}, "emailCount"}.
ApiReply draft_scene_prompt(const AppState& state, const ApiRequest& request);

}  // namespace corvane
