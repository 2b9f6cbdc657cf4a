#include "api/mail_workflows/channel_usage.h"

#include <algorithm>

#include "base/json_fields.h"

namespace corvane {

void load_channel_usage(ChannelUsageMap& usage, const std::vector<nlohmann::json>& teams,
                        const std::string& channel_id, const nlohmann::json& team,
                        std::string_view name) {
    nlohmann::json& list = usage[channel_id];
    if (!list.is_array()) list = nlohmann::json::array();
    std::string team_name = "未知团队";
    auto row = std::find_if(teams.begin(), teams.end(), [&](const nlohmann::json& t) {
        return json_equal_strict(json_member(t, "id"), team);
    });
    if (row != teams.end()) {
        if (auto text = json_text(json_member(*row, "name"))) team_name = *text;
    }
    nlohmann::json entry{{"team", team_name}, {"rule", name}};
    if (list.size() >= kChannelUsageLimit) return;
    if (std::find(list.begin(), list.end(), entry) != list.end()) return;
    list.push_back(std::move(entry));
}

}  // namespace corvane
