// Changing a scene of the current space: PATCH user-scenes/{id} saves edited header fields and,
// when given, a new definition; DELETE user-scenes/{id} removes a scene that was never published
// and never produced a work (the first can only be taken down, the second only switched off).
// Only for callers who may manage the scene. Blocking: call on the blocking pool.
#pragma once

#include <string_view>

#include "api/http.h"
#include "core/app_state.h"
#include "base/time_text.h"

namespace corvane {

// 200 {"item": the scene's item after the save, or null}.
ApiReply update_user_scene(const AppState& state, std::string_view id, const ApiRequest& request,
                           SysTime (*now)());
// 200 {"ok": true}.
ApiReply delete_user_scene(const AppState& state, std::string_view id);

}  // namespace corvane
