// The team's alert configuration as the integrations page shows it: the settings row with every
// default filled in, what the organization and its chat apps offer, and each active member with
// their Orvia binding and chat accounts. The settings themselves are edited on the web; from here
// a team admin only saves Orvia nickname bindings (one at a time, or automatically), and a body
// that would change a web-only setting is refused before anything is sent.
// Blocking (gateway calls): call on the blocking pool.
#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "api/http.h"
#include "core/app_state.h"
#include "base/api_result.h"
#include "gateway/request_context.h"

namespace corvane {

// The configuration object the page reads; every key present.
using AlertConfiguration = nlohmann::json;

// The settings the page may send back but only the web version changes, compared on PUT.
inline constexpr std::array<const char*, 21> WEB_ONLY_KEYS{
    "enabled",         "minImportance",        "dmMinLevel",         "leadOverdueNotify",
    "aiAutoArchive",   "slaHours",             "mergeAcrossMailboxes", "updateWindowDays",
    "notifyOwnerOnUpdate", "defaultOwnerProfileId", "nudgeStartMinute", "nudgeEndMinute",
    "imEnabled",       "imSenderName",         "feishuDmEnabled",    "dingtalkDmEnabled",
    "wecomDmEnabled",  "emailFallbackEnabled", "taskEnabled",        "taskGoalLinkId",
    "taskCreatorName"};

// The columns of `mail_alert_configurations` the configuration is built from.
inline constexpr const char* kAlertConfigColumns =
    "enabled,effective_from,min_importance,sla_hours,merge_across_mailboxes,"
    "default_owner_profile_id,nudge_start_minute,nudge_end_minute,im_enabled,im_sender_name,"
    "feishu_dm_enabled,dingtalk_dm_enabled,wecom_dm_enabled,email_fallback_enabled,task_enabled,"
    "task_goal_link_id,task_goal_name,task_creator_name,update_window_days,notify_owner_on_update,"
    "dm_min_level,lead_overdue_notify,ai_auto_archive,recommended_dismissed_at";

// The deadline hours of one alert level from a stored value: a number, or a text holding one
// (Unicode white space trimmed), rounded half away from zero, when that lies from 1 to 8760; the
// level's default for anything else.
std::uint64_t read_sla_hours(const nlohmann::json& stored, std::uint64_t fallback);

// The configuration from the stored settings row (none: every default), the team type ("finance"
// exactly selects the finance defaults), the organization's chat-app rows and its row (null when
// there is none). Reads only its arguments.
AlertConfiguration build_alert_config(const std::optional<nlohmann::json>& settings,
                                      std::string_view team_type,
                                      const std::vector<nlohmann::json>& im_apps,
                                      const nlohmann::json& organization);

// {"readOnly": false, "teamType", "configuration", "members", "health": null}, read in two
// phases of parallel reads (settings, members, chat apps, organization; then the members'
// profiles, bindings and accounts, skipped without members).
ApiResult<nlohmann::json> load_alert_config(const RequestContext& context);

// GET alerts/config: the admin reply, or {"readOnly": true, "teamType"} for everyone else.
ApiReply get_alert_config(const AppState& state);
// PUT alerts/config: saves "bindings" through "desktop-orvia"; a changed web-only key is 400.
ApiReply save_alert_config(const AppState& state, const ApiRequest& request);
// POST alerts/config {"action": "autoBind"}: the platform's answer with "success" true.
ApiReply alert_config_action(const AppState& state, const ApiRequest& request);

}  // namespace corvane
