// Who uses a team's webhook channel: the alert channel list adds one use per workflow link,
// auto-assign rule link, alert-flow link and alert rule it read, so the page can show what stops
// working when a channel changes. Pure; safe from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace corvane {

// Channel id to its uses {"team","rule"} in the order added, at most 10 and never two equal.
using ChannelUsageMap = std::unordered_map<std::string, std::vector<nlohmann::json>>;

// Adds {"team": the name of the team row whose id equals `team_id` (JSON equality; "" for an
// empty name, "未知团队" without a row or a text name), "rule": `rule`} to the channel's list,
// unless the list already holds 10 entries or an equal one.
void load_channel_usage(ChannelUsageMap& usage, const std::vector<nlohmann::json>& teams,
                        std::string_view channel_id, const nlohmann::json& team_id, std::string_view rule);

}  // namespace corvane
