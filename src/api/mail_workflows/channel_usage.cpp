/*
 * Builds, channel by channel, a short list of distinct team and rule pairs in a map the caller
 * owns and passes in again for each use.
 */
#include "api/mail_workflows/channel_usage.h"

#include <algorithm>

namespace corvane {

namespace {

constexpr std::size_t kUsesPerChannel = 10;

nlohmann::json team_text(const std::vector<nlohmann::json>& teams, const nlohmann::json& team_id) {
    for (const nlohmann::json& team : teams) {
        if (!team.is_object() || team.value("id", nlohmann::json()) != team_id) continue;
        const nlohmann::json name = team.value("name", nlohmann::json());
        return name.is_string() ? name : nlohmann::json("未知团队");
    }
    return "未知团队";
}

}  // namespace

void load_channel_usage(ChannelUsageMap& usage, const std::vector<nlohmann::json>& teams,
                        std::string_view channel_id, const nlohmann::json& team_id, std::string_view rule) {
    std::vector<nlohmann::json>& uses = usage[std::string(channel_id)];
    if (uses.size() >= kUsesPerChannel) return;
    nlohmann::json use = {{"team", team_text(teams, team_id)}, {"rule", rule}};
    // The comparison is on the team's name, not its id: two teams of the same name with the same
    // rule make one use.
    if (std::find(uses.begin(), uses.end(), use) != uses.end()) return;
    uses.push_back(std::move(use));
}

}  // namespace corvane
