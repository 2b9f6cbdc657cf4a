#include "api/works/work_records.h"

#include <cmath>

#include "base/json_fields.h"
#include "base/time_text.h"

namespace corvane {

namespace {

bool overdue(const nlohmann::json& row, std::int64_t now_ms) {
    const auto& status = json_member(row, "status");
    const auto& due = json_member(row, "due_at");
    if (!status.is_string() || status.get_ref<const std::string&>() != "todo" || !due.is_string())
        return false;
    auto at = parse_rfc3339(due.get_ref<const std::string&>());
    if (!at) return false;
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(at->time_since_epoch()).count();
    return ms < now_ms;
}

// A whole number of 0 or more (written as an integer), else 0.
nlohmann::json whole_or_zero(const nlohmann::json& value) {
    if (value.is_number_unsigned()) return value;
    if (value.is_number_integer()) return value.get<std::int64_t>() >= 0 ? value : nlohmann::json(0);
    if (value.is_number_float()) {
        const double v = value.get<double>();
        if (v >= 0 && v < 9.0e18 && std::floor(v) == v) return std::int64_t(v);
    }
    return 0;
}

}  // namespace

ApiResult<std::map<std::string, std::string>> load_work_ids_for_emails(
    const RequestContext& context, std::string_view column, std::span<const std::string> ids) {
    std::map<std::string, std::string> works;
    if (ids.empty()) return works;
    GatewayQuery query;
    query.query_param("select", "email_id,work_id")
        .query_filter("team_id", "eq", context.team_id)
        .query_param_number("limit", 1000);
    auto rows = gateway_get_by_ids(context, "work_emails", column, ids, query);
    if (!rows) return refuse(std::move(rows.error()));
    for (const auto& row : *rows) {
        const auto& mail = json_member(row, "email_id");
        const auto& work = json_member(row, "work_id");
        if (mail.is_string() && work.is_string())
            works[mail.get<std::string>()] = work.get<std::string>();
    }
    return works;
}

nlohmann::json work_row_to_item(const nlohmann::json& row, std::int64_t now_ms) {
    const auto& fields = json_member(row, "fields");
    const auto& changes = json_member(row, "field_changes");
    nlohmann::json item = nlohmann::json::object();
    item["id"] = json_member(row, "id");
    item["appId"] = json_member(row, "app_id");
    item["appName"] = json_member(row, "app_id");
    item["title"] = json_member(row, "title");
    item["nextStep"] = json_member(row, "next_step");
    item["status"] = json_member(row, "status");
    item["dueAt"] = json_member(row, "due_at");
    item["overdue"] = overdue(row, now_ms);
    item["fields"] = fields.is_object() ? fields : nlohmann::json::object();
    item["fieldChanges"] = changes.is_array() ? changes : nlohmann::json::array();
    item["highlight"] = nlohmann::json::array();
    item["suggestClose"] = json_member(row, "suggest_close") == true;
    item["suggestCloseReason"] = json_member(row, "suggest_close_reason");
    item["emailCount"] = whole_or_zero(json_member(row, "email_count"));
    item["lastEmailAt"] = json_member(row, "last_email_at");
    item["createdAt"] = json_member(row, "created_at");
    item["updatedAt"] = json_member(row, "updated_at");
    item["closedAt"] = json_member(row, "closed_at");
    item["closeNote"] = json_member(row, "close_note");
    item["ownerId"] = json_member(row, "owner_profile_id");
    item["ownerName"] = nullptr;
    item["level"] = json_member(row, "level");
    item["enforcement"] = json_member(row, "enforcement");
    item["doneLabel"] = nullptr;
    item["facts"] = nlohmann::json::array();
    item["summary"] = nullptr;
    return item;
}

ApiResult<std::optional<nlohmann::json>> load_work_item(const RequestContext& context,
                                                        const std::optional<std::string>& work_id,
                                                        std::int64_t now_ms) {
    if (!work_id) return std::optional<nlohmann::json>();
    GatewayQuery query = scope_filter(context);
    query.query_param("select", kWorkColumns).query_filter("id", "eq", *work_id);
    auto row = select_one_or_reply(context, "works", query);
    if (!row) return refuse(std::move(row.error()));
    if (!*row) return std::optional<nlohmann::json>();
    return std::optional<nlohmann::json>(work_row_to_item(**row, now_ms));
}

}  // namespace corvane
