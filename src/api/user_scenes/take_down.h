// Withdrawing a scene shared with the community (POST user-scenes/{id}/take-down): its status
// becomes "taken_down", so the community list no longer offers it and no other space can newly
// switch it on; its versions and the spaces that run it are left as they are. Only for callers
// who may manage the scene. Blocking: call on the blocking pool.
#pragma once

#include <string_view>

#include "api/http.h"
#include "core/app_state.h"
#include "base/time_text.h"

namespace corvane {

// 200 {"item"}.
ApiReply take_down_user_scene(const AppState& state, std::string_view id, SysTime (*now)());

}  // namespace corvane
