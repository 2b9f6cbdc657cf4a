#include "api/mail_workflows/records.h"

namespace corvane {

std::vector<nlohmann::json> collect_truthy_values(const nlohmann::json& value) {
    std::vector<nlohmann::json> kept;
    if (!value.is_array()) return kept;
    for (const nlohmann::json& element : value) {
        if (element.is_null()) continue;
        if (element.is_boolean() && !element.get<bool>()) continue;
        if (element.is_number() && element.get<double>() == 0) continue;
        if (element.is_string() && element.get_ref<const std::string&>().empty()) continue;
        kept.push_back(element);
    }
    return kept;
}

std::vector<nlohmann::json> webhook_target_rows(std::string_view workflow_id,
                                                const std::vector<std::string>& channel_ids,
                                                const RequestContext& context) {
    std::vector<nlohmann::json> rows;
    rows.reserve(channel_ids.size());
    for (const std::string& channel : channel_ids) {
        rows.push_back({{"workflow_id", workflow_id},
                        {"channel_id", channel},
                        {"organization_id", context.organization_id},
                        {"team_id", context.team_id},
                        {"created_by", context.profile_id}});
    }
    return rows;
}

std::vector<std::string> collect_json_strings(const nlohmann::json& value) {
    std::vector<std::string> out;
    if (!value.is_array()) return out;
    for (const auto& element : value) {
        if (element.is_string() && !element.get_ref<const std::string&>().empty()) {
            out.push_back(element.get<std::string>());
        }
    }
    return out;
}

std::unordered_set<std::string> collect_label_row_keys(const std::vector<nlohmann::json>& rows) {
    std::unordered_set<std::string> keys;
    for (const nlohmann::json& row : rows) {
        if (!row.is_object()) continue;
        const auto key = row.find("key");
        if (key != row.end() && key->is_string()) keys.insert(key->get<std::string>());
    }
    return keys;
}

}  // namespace corvane
