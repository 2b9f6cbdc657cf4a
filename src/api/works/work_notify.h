// GET and PATCH me/work-notify: how a member hears about their works (in-app notices, the channel,
// the hour of due-date reminders), stored per organization and profile once for the personal
// space (`work_notify_prefs`) and once for all team spaces (`team_work_notify_prefs`), and which
// channels the member can use. A changed hour re-plans the open reminders of the current space.
// Blocking (gateway reads and writes): call from the blocking pool.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/api_result.h"
#include "api/http.h"
#include "core/app_state.h"
#include "gateway/request_context.h"

namespace corvane {

inline constexpr const char* kPersonalNotifyPrefs = "work_notify_prefs";
inline constexpr const char* kTeamNotifyPrefs = "team_work_notify_prefs";

// The stored preferences with their defaults filled in: `in_app` is false only for a stored
// boolean false; `notify_via` one of "auto", "orvia", "email", "feishu", "dingtalk", "wecom",
// else "auto"; `remind_hour` a whole number 0..23, else 9. `exists` tells whether a row was found.
struct WorkNotifyPrefs {
    bool in_app = true;
    std::string notify_via = "auto";
    int remind_hour = 9;
    bool exists = false;
};

// Whether `value` is one of the six channel names, compared exactly.
bool is_work_notify_via(const nlohmann::json& value);

// The hour of a stored or sent value when it is a whole number from 0 to 23 (8.0 counts as 8).
std::optional<int> remind_hour_of(const nlohmann::json& value);

// The preferences of a row as read (null or anything not an object: the defaults, `exists` false).
WorkNotifyPrefs work_notify_prefs_of(const nlohmann::json& row);

// The context's own row of `table` (organization and profile of the context, one row); a gateway
// failure is the reply of `map_gateway_error`.
ApiResult<WorkNotifyPrefs> load_work_notify_prefs(const RequestContext& context,
                                                  std::string_view table);

// The page's record: scope, the preferences, the space's time zone, the user's address and, per
// channel, whether the organization offers it and the member is linked to it. Keys in byte order.
// Five to seven gateway reads; the first failing one among the preference, organization, chat-app,
// account, binding and profile reads is the answer; a failed time-zone read gives "Asia/Shanghai".
ApiResult<nlohmann::json> build_work_notify_reply(const RequestContext& context,
                                                  std::string_view table, bool team);

// Whether the member may choose channel `via` in `reply` (a record of `build_work_notify_reply`):
// "auto" always; "email" with platform mail and an address; "orvia" configured and bound; a chat
// app configured, enabled and bound.
bool notify_channel_available(std::string_view via, const nlohmann::json& reply);

// GET me/work-notify[?scope=personal|team]: 200 with the record; 400 "scope 只能是 personal 或 team".
ApiReply get_work_notify_prefs(const AppState& state, const ApiRequest& request);

// PATCH me/work-notify[?scope=…] with any of `notifyVia`, `remindHour`, `inApp` (missing or null
// keeps the stored value): 200 with the record read back after the write. Refusals, checked in
// this order and writing nothing: 400 "请求无效" (body not a JSON object), the scope's 400,
// "通知方式无效", "这个渠道现在还不能选", "提醒时刻无效", "站内通知无效". A changed hour in the
// scope of the current space re-plans that space's open works; the re-plan never fails the reply.
ApiReply update_work_notify_prefs(const AppState& state, const ApiRequest& request);

}  // namespace corvane
