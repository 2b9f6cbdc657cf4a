// Changes of a team's catalogue by its admins: create and update one label, delete one, merge one
// into another (both with a dry run that only counts), and audit and queue every real change for
// reclassification. Blocking handlers, run on the blocking pool.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/api_result.h"
#include "api/http.h"
#include "api/labels/catalogue.h"
#include "core/app_state.h"
#include "base/time_text.h"

namespace corvane {

ApiReply create_email_label(const AppState& state, const ApiRequest& request);
ApiReply update_email_label(const AppState& state, const ApiRequest& request,
                            const std::function<SysTime()>& now);
ApiReply delete_email_label_handler(const AppState& state, const ApiRequest& request);
ApiReply merge_email_labels(const AppState& state, const ApiRequest& request);

// Only team admins change the catalogue, whatever the request says of its source: 403
// "只有本团队管理者或账户管理员能修改分类" for every other role.
ApiResult<> require_catalogue_admin(std::string_view role);

// {member: {"from","to"}} for each editor-form member whose value differs (a missing one is null).
nlohmann::json label_changes(const nlohmann::json& before, const nlohmann::json& after);

// A JSON integer of the signed 64-bit range as it is; anything else (also absent) 0.
std::int64_t json_i64_field(const nlohmann::json& object, std::string_view name);

}  // namespace corvane
