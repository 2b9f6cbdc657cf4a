// A team's four alert levels P0–P3 (name and colour) and its daily nudge window (time zone, start
// and end minute), kept in the team's row of the gateway table `mail_workflow_settings`: read by
// every member, changed by team admins with an audit entry. Blocking handlers.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>

#include "api/http.h"
#include "core/app_state.h"
#include "base/time_text.h"

namespace corvane {

inline constexpr std::size_t kAlertLevelNameMaxUnits = 8;  // UTF-16 code units

// {"P0","P1","P2","P3"} in that order, each {"name","color"}: names trimmed (white space and
// U+FEFF) and cut to 8 UTF-16 units, else the level's default; colours one of seven, else the
// level's default.
nlohmann::json normalize_alert_levels(const nlohmann::json& value);

ApiReply get_alert_levels(const AppState& state);
ApiReply update_alert_levels(const AppState& state, const ApiRequest& request,
                             const std::function<SysTime()>& now);

}  // namespace corvane
