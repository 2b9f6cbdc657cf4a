// Switching a scene on or off in the current space (PATCH user-scenes/{id}/enable) and moving a
// scene of another space to its newest published version (POST user-scenes/{id}/follow). A scene
// of the space always runs its own definition; a scene of another space runs the published
// version the space's enable row pins. Newly switching a scene on starts its backfill and answers
// how much mail it found. Blocking: call on the blocking pool.
#pragma once

#include <string_view>

#include "api/http.h"
#include "core/app_state.h"
#include "base/time_text.h"
#include "gateway/query.h"
#include "gateway/request_context.h"

namespace corvane {

// The query of the scene's enable row in the space: scene_id, then organization_id (personal
// space) or team_id (team space).
GatewayQuery scene_enable_query(const RequestContext& context, std::string_view scene_id);

// 200 {"item", "backfill": the statistics when newly switched on, else null}.
ApiReply set_user_scene_enabled(const AppState& state, std::string_view id, const ApiRequest& request,
                                SysTime (*now)());
// 200 {"item"}.
ApiReply follow_user_scene_version(const AppState& state, std::string_view id, SysTime (*now)());

}  // namespace corvane
