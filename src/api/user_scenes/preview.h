// How much of the space's recent mail a scene would catch (POST user-scenes/{id}/preview): the
// definition being edited, or the stored one, run by sender domain over the newest 400 mails of
// the last 30 days; the count and up to 8 samples. Writes nothing. Blocking: call on the blocking
// pool.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "api/http.h"
#include "core/app_state.h"
#include "base/time_text.h"

namespace corvane {

inline constexpr std::size_t kPreviewMailLimit = 400;
inline constexpr std::size_t kPreviewSampleCount = 8;

// 200 {"count", "samples"}.
ApiReply preview_user_scene(const AppState& state, std::string_view id, const ApiRequest& request,
                            SysTime (*now)());

}  // namespace corvane
