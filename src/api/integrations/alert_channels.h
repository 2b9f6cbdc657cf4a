// A team's alert channels: the Orvia groups, chat-platform group bots and outside systems the
// platform pushes the team's workflow notices to (GET, POST, PATCH and DELETE alerts/channels),
// each shown with the workflows and rules that use it. The platform seals every push address and
// signing secret; the page sees only "hasSecret" and "deliverable", and no reply, error or log
// line here carries a sealed column. Blocking (gateway calls): call on the blocking pool.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "api/http.h"
#include "api/mail_workflows/channel_usage.h"
#include "core/app_state.h"
#include "base/api_result.h"
#include "gateway/request_context.h"

namespace corvane {

// One row of `mail_alert_group_channels` with the columns of `kAlertChannelColumns`, exactly as
// the gateway sent it (sealed columns included, still sealed).
using AlertChannel = nlohmann::json;

inline constexpr const char* kAlertChannelColumns =
    "id,team_id,provider,name,enabled,events,min_level,orvia_group_id,orvia_group_code,"
    "encrypted_webhook_url,webhook_hint,encrypted_secret,owner_rule_id,owner_fallback";

// The current team's channels, oldest first, at most 50; or the mapped gateway error. Checks no
// role: the team rules and the mail workflows read them too.
ApiResult<std::vector<AlertChannel>> list_team_alert_channels(const RequestContext& context);

// Whether `id` (any value of a request body) names an Orvia channel of the current team: false
// without a request for anything but a UUID text; the mapped gateway error of a failed lookup.
ApiResult<bool> is_orvia_channel(const RequestContext& context, const nlohmann::json& id);

// The channel's purposes among announce, escalate, unassigned, in that order (possibly none).
std::vector<std::string> alert_channel_events(const AlertChannel& row);

// The page's entry of a channel; takes the channel's usage list out of `usage`.
nlohmann::json alert_channel_to_json(const AlertChannel& row, std::string_view team_id,
                                     std::string_view team_name, ChannelUsageMap& usage);

// GET alerts/channels: {"channels", "currentTeam": {"id", "name"}}.
ApiReply list_alert_channels(const AppState& state);
// POST alerts/channels: a test, or a new channel, through the platform.
ApiReply alert_channel_action(const AppState& state, const ApiRequest& request);
// PATCH alerts/channels: a changed channel through the platform.
ApiReply update_alert_channel(const AppState& state, const ApiRequest& request);
// DELETE alerts/channels?id=: deletes the current team's channel row; {"success": true}.
ApiReply delete_alert_channel(const AppState& state, const ApiRequest& request);

}  // namespace corvane
