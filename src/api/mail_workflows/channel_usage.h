// Which workflows and rules use an alert channel: the usage lists the channel list shows, built
// one use at a time. Pure; any thread.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// Channel id → its usage entries {"team", "rule"}, at most 10 and no two equal.
using ChannelUsageMap = std::map<std::string, nlohmann::json>;

// Most entries kept per channel.
inline constexpr std::size_t kChannelUsageLimit = 10;

// Records one use of the channel: the team is named by the "name" of the first team row whose "id"
// equals `team` (strict JSON equality) when that name is a text, else "未知团队"; the entry
// {"team", "rule": `name`} is appended unless the list is full or already holds it. The list is
// made when missing.
void load_channel_usage(ChannelUsageMap& usage, const std::vector<nlohmann::json>& teams,
                        const std::string& channel_id, const nlohmann::json& team,
                        std::string_view name);

}  // namespace corvane
