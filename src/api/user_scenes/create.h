// Creating a scene (POST user-scenes): checked input, a first definition by fixed rules, one
// stored "draft" row, a 201 reply at once, and the AI's better draft left to the background
// refinement (refinement.h). Blocking: call on the blocking pool.
#pragma once

#include "api/http.h"
#include "api/user_scenes/refinement.h"
#include "core/app_state.h"

namespace corvane {

// At most this many scenes in one space (the personal space of an organisation, or one team).
inline constexpr std::size_t kSpaceSceneCap = 20;

// 201 {"item", "droppedPublic", "aiPending": true}, or the refusal; nothing is stored on a refusal.
ApiReply create_user_scene(const AppState& state, const ApiRequest& request,
                           const SceneHooks& hooks = {});

}  // namespace corvane
