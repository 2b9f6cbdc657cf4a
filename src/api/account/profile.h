// The signed-in user's name and address ("me/profile"): read from and saved to the gateway table
// `profiles`, shared by every device of the user and shown to team members. A saved name is also
// written into the cached shell data so the next request context shows it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/api_result.h"
#include "api/http.h"
#include "core/app_state.h"
#include "gateway/request_context.h"

namespace corvane {

inline constexpr std::size_t kProfileNameMaxUnits = 60;

// Control characters, DEL and every white space become one blank between the non-empty pieces;
// nothing remains at either end. `name` must be valid UTF-8.
std::string normalize_profile_name(std::string_view name);

// The user's `profiles` row (its "display_name" and "email"), or {"display_name": "",
// "email": null} when there is none; a gateway failure is the error reply of `map_gateway_error`.
ApiResult<nlohmann::json> load_profile_row(const RequestContext& context);

// GET me/profile: {"displayName": the stored name or "", "email": the shell data's address, else
// the row's, trimmed, null when empty, "maxLength": 60}.
ApiReply get_profile(const AppState& state);

// PUT me/profile with {"displayName": text}: the name normalised, then refused with 400 when
// empty or longer than 60 UTF-16 code units, before any gateway call; otherwise written to the
// profile row (skipped when it already holds that name) and into the cached shell data. Answers
// {"success": true, "displayName": name, "maxLength": 60}; 500 "保存失败，请稍后重试" (English for
// "en") when the row cannot be read or written, logged "[PROFILE] 保存姓名失败：…".
ApiReply put_profile(const AppState& state, const ApiRequest& request);

}  // namespace corvane
