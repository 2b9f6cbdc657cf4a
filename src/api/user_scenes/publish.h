// Sharing a scene: with the community as a new numbered published version (POST
// user-scenes/{id}/publish, shown beforehand by GET user-scenes/{id}/publish-preview), never for
// mail the built-in bills and trips apps already cover and never with the picked sample mails;
// or with the whole account (POST user-scenes/{id}/publish-tenant: the status "tenant", no
// version). Blocking: call on the blocking pool.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "api/http.h"
#include "core/app_state.h"
#include "base/api_result.h"
#include "base/time_text.h"

namespace corvane {

// What the community would see of a scene.
struct CommunityScene {
    nlohmann::ordered_json copy;        // {"name", "description", "icon", "definition_json"}
    nlohmann::ordered_json definition;  // checked with sender domains required, without sampleEmailIds
};

// The public copy, or 400: the validator's message (sender domains required), or the bill or trip
// text when every sender domain is a bank's (a carrier's) and the keywords name bills (trips).
ApiResult<CommunityScene> check_community_scene(const nlohmann::json& row);

// 200 {"name", "description", "teamScene", "republish", "status", "summary"}.
ApiReply get_scene_publish_preview(const AppState& state, std::string_view id);
// 200 {"item"}: the scene public, pointing at its new version.
ApiReply publish_user_scene(const AppState& state, std::string_view id, SysTime (*now)());
// 200 {"item"}: a "draft" or "rejected" scene becomes "tenant"; any other is answered as it is.
ApiReply publish_scene_to_tenant(const AppState& state, std::string_view id, SysTime (*now)());

}  // namespace corvane
