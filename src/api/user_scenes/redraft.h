// Redrafting an existing scene from its purpose text, newly picked sample mails and typed senders
// (POST user-scenes/{id}/redraft), as a new scene is drafted, and saving the result on the scene.
// The AI service is asked when there is one; its failure leaves the fixed-rule draft, never an
// error. Only for callers who may change the scene. Blocking: call on the blocking pool.
#pragma once

#include <string_view>

#include "api/http.h"
#include "core/app_state.h"
#include "base/time_text.h"

namespace corvane {

// 200 {"item": the saved scene, "droppedPublic": public mailbox domains not taken as domains}.
ApiReply redraft_user_scene(const AppState& state, std::string_view id, const ApiRequest& request,
                            SysTime (*now)());

}  // namespace corvane
