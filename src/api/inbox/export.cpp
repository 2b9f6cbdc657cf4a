#include "api/inbox/export.h"

#include <algorithm>
#include <set>

#include "api/inbox/counts.h"
#include "api/inbox/feed.h"
#include "api/inbox/items.h"
#include "api/inbox/query.h"
#include "api/remote/parallel_reads.h"
#include "gateway/request_context.h"
#include "api/screening/team_name.h"
#include "base/json_fields.h"
#include "base/utf8_cut.h"
#include "gateway/failures.h"

namespace corvane {

namespace {

constexpr std::uint64_t kExportPage = 500;
constexpr std::uint64_t kExportMost = 2000;
constexpr std::string_view kExportColumns =
    "email_id,conversation_sort_at,sender_name,sender_address,subject,received_at,"
    "effective_display_state,has_run,alert_no,rule_id,owner_profile_id,level,"
    "effective_deadline_at,resolved_at,state_changed_at,status_note,state_reason,"
    "mail_workflow_run_id,mail_workflow_name,mail_workflow_assignee_profile_id,"
    "mail_workflow_level,mail_workflow_deadline_at";

bool has_run(const nlohmann::json& row) { return json_member(row, "mail_workflow_run_id").is_string(); }

std::string header_line(std::string_view lang) {
    return lang == "en" ? "Received,Sender,Subject,Status,No.,Workflow,Owner,Level,Due,Closed,Last note"
                        : "收到时间,发件人,主题,状态,编号,流程,负责人,级别,截止,关闭时间,最后处理说明";
}

// The rows of `table` whose id is among `ids`, or none without ids.
ApiResult<std::vector<nlohmann::json>> rows_by_ids(const RequestContext& context,
                                                   std::string_view table,
                                                   const std::vector<std::string>& ids,
                                                   GatewayQuery query) {
    if (ids.empty()) return std::vector<nlohmann::json>{};
    return gateway_get_by_ids(context, table, "id", ids, query);
}

}  // namespace

ApiError export_results_incomplete() { return api_error_with_status(500, "导出查询结果不全"); }

std::vector<std::string> collect_distinct_ids(
    const std::vector<nlohmann::json>& rows,
    const std::function<std::optional<std::string>(const nlohmann::json&)>& pick) {
    std::set<std::string> ids;
    for (const auto& row : rows)
        if (auto id = pick(row)) ids.insert(std::move(*id));
    return {ids.begin(), ids.end()};
}

void index_names_by_id(NameMap& names, const std::vector<nlohmann::json>& rows) {
    for (const auto& row : rows) {
        const auto id = json_text(json_member(row, "id"));
        if (id) names[*id] = json_text(json_member(row, "name")).value_or("");
    }
}

void index_member_names_by_id(NameMap& names, const std::vector<nlohmann::json>& rows) {
    for (const auto& row : rows) {
        const auto id = json_text(json_member(row, "id"));
        if (!id) continue;
        const auto display = json_text(json_member(row, "display_name"));
        const auto email = json_text(json_member(row, "email"));
        names[*id] = display && !display->empty() ? *display : email ? *email : "成员";
    }
}

NameMap rule_name_map(const std::vector<nlohmann::json>& rows) {
    NameMap names;
    index_names_by_id(names, rows);
    return names;
}

NameMap member_name_map(const std::vector<nlohmann::json>& rows) {
    NameMap names;
    index_member_names_by_id(names, rows);
    return names;
}

nlohmann::json export_filters(const std::map<std::string, std::string>& params) {
    nlohmann::json filters = nlohmann::json::object();
    for (const auto& [name, value] : params) {
        if (name == "limit" || name == "offset") continue;
        filters[name] = first_chars(value, 200);
    }
    return filters;
}

void export_lines(std::vector<std::string>& lines, const std::vector<nlohmann::json>& rows,
                  const NameMap& rule_names, const NameMap& member_names,
                  std::string_view time_zone, std::string_view lang) {
    for (const auto& row : rows)
        lines.push_back(inbox_export_row(row, rule_names, member_names, time_zone, lang));
}

std::string export_csv_text(const std::vector<std::string>& lines) {
    std::string text = "\xEF\xBB\xBF";
    for (const auto& line : lines) text.append(line).append("\r\n");
    return text;
}

ApiReply export_inbox_csv(const AppState& state, const ApiRequest& request,
                          const std::function<SysTime()>& now) {
    auto built = gateway_request_context(state);
    if (!built) return std::move(built.error());
    const RequestContext& context = *built;
    InboxQuery query = parse_inbox_query(request);
    auto zone = org_time_zone(context);
    if (!zone) return std::move(zone.error());
    query.time_zone = *zone;
    auto catalogue = fetch_team_labels(context);
    if (!catalogue) return std::move(catalogue.error());
    const auto variants = build_filter_variants(query, inbox_scope(context), *catalogue, true, true);

    std::vector<ParallelJob<nlohmann::json>> reads;
    reads.push_back([&]() -> ApiResult<nlohmann::json> {
        auto count = count_inbox_rows(context, query, *catalogue, variants, CountMode::rows);
        if (!count) return refuse(std::move(count.error()));
        return *count;
    });
    reads.push_back([&] { return read_team_name(context, context.team_id); });
    auto read = run_parallel_reads(std::move(reads));
    if (!read) return std::move(read.error());
    if (read->size() != 2) return export_results_incomplete();
    const nlohmann::json& counted = (*read)[0];
    const std::uint64_t total = counted.is_number_unsigned() ? counted.get<std::uint64_t>() : 0;
    const std::uint64_t cap = std::min(total, kExportMost);

    // The export always starts at the first row, whatever page the list was showing.
    std::vector<nlohmann::json> rows;
    InboxQuery page_query = query;
    page_query.limit = kExportPage;
    for (std::uint64_t offset = 0; offset < cap; offset += kExportPage) {
        page_query.offset = offset;
        auto page = select_feed_page(context, variants, page_query, kExportColumns);
        if (!page) return std::move(page.error());
        const bool full = page->size() == kExportPage;
        for (auto& row : *page) rows.push_back(std::move(row));
        if (!full) break;
    }
    if (rows.size() > kExportMost) rows.resize(kExportMost);

    const auto rule_ids = collect_distinct_ids(rows, [](const nlohmann::json& row) {
        return has_run(row) ? std::nullopt : json_text(json_member(row, "rule_id"));
    });
    GatewayQuery rule_query;
    rule_query.query_param("select", "id,name")
        .query_filter("team_id", "eq", context.team_id)
        .query_param_number("limit", 500);
    auto rules = rows_by_ids(context, "mail_alert_rules", rule_ids, rule_query);
    if (!rules) return std::move(rules.error());
    const auto owner_ids = collect_distinct_ids(rows, [](const nlohmann::json& row) {
        return json_text(json_member(row, has_run(row) ? "mail_workflow_assignee_profile_id" : "owner_profile_id"));
    });
    GatewayQuery profile_query;
    profile_query.query_param("select", "id,display_name,email").query_param_number("limit", 1000);
    auto profiles = rows_by_ids(context, "profiles", owner_ids, profile_query);
    if (!profiles) return std::move(profiles.error());

    const nlohmann::json& team = (*read)[1];
    const nlohmann::json audit = {
        {"organization_id", context.organization_id},
        {"team_id", context.team_id},
        {"actor_profile_id", context.profile_id},
        {"action", "inbox.export"},
        {"resource_type", "monitoring_chain"},
        {"resource_id", context.team_id},
        {"changes",
         {{"chain", team.is_object() ? json_member(team, "name") : nlohmann::json(nullptr)},
          {"filters", export_filters(request.query)},
          {"rows", rows.size()},
          {"total", total},
          {"capped", rows.size() < total}}},
    };
    if (auto written = insert_returning(context, "audit_logs", audit); !written)
        return map_gateway_error(std::move(written.error()));

    std::vector<std::string> lines = {header_line(request.lang)};
    export_lines(lines, rows, rule_name_map(*rules), member_name_map(*profiles), query.time_zone,
                 request.lang);
    std::string stamp;
    for (char c : format_zone_minutes(query.time_zone, now()).value_or(""))
        if (c >= '0' && c <= '9') stamp += c;
    const std::string name = request.lang == "en" ? "inbox-export-" + stamp + ".csv"
                                                  : "收件箱导出-" + stamp + ".csv";
    return FileReply{"text/csv; charset=utf-8", name, export_csv_text(lines)};
}

}  // namespace corvane
