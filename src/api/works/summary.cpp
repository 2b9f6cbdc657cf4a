/*
 * Builds the dashboard reply in two stages. Four jobs first read the open works, two counts and
 * the enabled plug-ins in parallel, and their results are picked up by position. The remaining
 * steps then work on the one list of open works: it is sorted into due buckets for the totals and
 * the per-app entries, and filtered for the scene summary lines and the life apps' works. A failed
 * read of the works or of a count ends the request, while a failure in the plug-in or summary-line
 * step is logged and leaves a shorter reply.
 */
#include "api/works/summary.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "api/remote/parallel_reads.h"
#include "gateway/request_context.h"
#include "api/shell/shell_extras.h"
#include "api/user_scenes/listing.h"
#include "api/works/list.h"
#include "api/works/row_mappings.h"
#include "api/works/space_time_zone.h"
#include "api/works/work_records.h"
#include "base/json_fields.h"
#include "base/logging.h"
#include "base/timing.h"
#include "api/works/kit_entry.h"

namespace corvane {

namespace {

// The window includes its end: a work due exactly 72 hours from now still counts as due soon.
constexpr std::int64_t kDueSoonWindowMs = 259'200'000;  // 72 hours

// The built-in life apps whose open works the page sums up itself, in the order it shows them.
constexpr std::array<const char*, 2> kLifeApps = {"bills", "trips"};

struct Buckets {
    std::int64_t todo = 0, overdue = 0, due_soon = 0, upcoming = 0, anytime = 0;

    void add(const char* bucket) {
        ++todo;
        // Comparing through a string_view compares the text; two plain char pointers would be
        // compared by address. An unknown bucket name counts as anytime.
        if (bucket == std::string_view("overdue")) ++overdue;
        else if (bucket == std::string_view("dueSoon")) ++due_soon;
        else if (bucket == std::string_view("upcoming")) ++upcoming;
        else ++anytime;
    }
};

// Sorts one work by its due time. With now at 1,000,000,000 ms, a due time of 999,999,999 is
// overdue, 1,000,000,000 up to 1,259,200,000 is due soon, and 1,259,200,001 is upcoming. A due
// time that is absent or cannot be read gives anytime.
const char* bucket_of(const nlohmann::json& row, std::int64_t now_ms) {
    const auto due = json_time_millis(json_member(row, "due_at"));
    if (!due) return "anytime";
    if (*due < now_ms) return "overdue";
    if (*due <= now_ms + kDueSoonWindowMs) return "dueSoon";
    return "upcoming";
}

bool summary_contains(const std::vector<std::string>& ids, std::string_view id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

ApiResult<nlohmann::json> summary_count_of(const RequestContext& context, std::string_view table,
                                           const GatewayQuery& query) {
    auto total = gateway_select_with_total(*context.tables, context.access_token, table, query);
    if (!total) return refuse(map_gateway_error(std::move(total.error())));
    return nlohmann::json(*total);
}

// The life apps the account switched on (personal space only), then the space's user scenes.
nlohmann::json enabled_plugins(const RequestContext& context,
                               const std::vector<std::string>& enabled_apps) {
    nlohmann::json plugins = nlohmann::json::array();
    if (context.is_personal)
        for (const char* app : kLifeApps)
            if (summary_contains(enabled_apps, app))
                plugins.push_back({{"appId", app}, {"appName", app}});
    // A failed scene read still returns the life apps gathered above. The function returns plain
    // JSON and no error, so its job cannot fail the whole reply.
    auto scenes = load_enabled_scenes(context);
    if (!scenes) {
        log_line(fmt::format("[WORKS] 读启用的自定义插件失败：{}", scenes.error().message));
        return plugins;
    }
    for (auto& entry : app_name_pairs_to_json(*scenes)) plugins.push_back(std::move(entry));
    return plugins;
}

// The per-app entries: apps by open works, most first, equal counts by id; works of no app last.
nlohmann::json app_entries(const std::vector<nlohmann::json>& rows, std::int64_t now_ms) {
    // The map holds the apps in id order, and the stable sort below relies on that to keep equal
    // counts by id: b with 3, a with 1 and c with 3 come out as b, c, a.
    std::map<std::string, Buckets> by_app;
    std::optional<Buckets> no_app;
    for (const auto& row : rows) {
        const char* bucket = bucket_of(row, now_ms);
        if (auto app = json_text(json_member(row, "app_id"))) {
            by_app[*app].add(bucket);
        } else {
            if (!no_app) no_app.emplace();
            no_app->add(bucket);
        }
    }
    std::vector<std::pair<std::string, Buckets>> ordered(by_app.begin(), by_app.end());
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& a, const auto& b) { return a.second.todo > b.second.todo; });
    // The app id stands in as the name until the caller has the names filled in. Works of no app
    // get null for both.
    auto entry = [](nlohmann::json app_id, const Buckets& counts) {
        return nlohmann::json{{"appId", app_id},         {"appName", app_id},
                              {"todo", counts.todo},     {"overdue", counts.overdue},
                              {"dueSoon", counts.due_soon}, {"upcoming", counts.upcoming},
                              {"anytime", counts.anytime}};
    };
    nlohmann::json apps = nlohmann::json::array();
    for (const auto& [app, counts] : ordered) apps.push_back(entry(app, counts));
    if (no_app) apps.push_back(entry(nullptr, *no_app));
    return apps;
}

}  // namespace

ApiReply get_works_summary(const AppState& state, const ApiRequest& request,
                           const std::function<SysTime()>& now) {
    // The owner filter is parsed before the gateway is touched, so a bad request costs no read.
    auto owner = parse_owner_filter(request);
    if (!owner) return std::move(owner.error());
    TimingSpan span("工作汇总");
    const std::vector<std::string> enabled_apps = cached_enabled_app_ids(state);
    auto built = gateway_request_context(state);
    if (!built) return std::move(built.error());
    const RequestContext& context = *built;
    record_stage_timing(span, "连接");
    // One instant serves the buckets and the summary lines, so a work cannot change bucket between
    // two parts of the same reply.
    const std::int64_t now_ms = unix_millis(now());

    // The order of these jobs is a contract: the results are read below as 0 works, 1 mails, 2
    // mailboxes and 3 plug-ins, so a new job belongs at the end. The jobs capture this function's
    // locals by reference, so those locals must outlive them.
    std::vector<ParallelJob<nlohmann::json>> tasks;
    tasks.push_back([&]() -> ApiResult<nlohmann::json> {
        return timed_step(span, "待处理", [&]() -> ApiResult<nlohmann::json> {
            GatewayQuery query = scope_filter(context);
            query.query_param("select", "id,app_id,due_at,fields");
            apply_owner_filter(query, context, *owner);
            // The totals and the per-app counts are both made from these rows, so they cover at
            // most 1000 works, taken in id order.
            query.query_filter("status", "eq", "todo")
                .query_order("id.asc")
                .query_param_number("limit", 1000);
            auto rows = select_or_reply(context, "works", query);
            if (!rows) return refuse(std::move(rows.error()));
            return nlohmann::json(std::move(*rows));
        });
    });
    tasks.push_back([&] {
        return timed_step(span, "待判定邮件", [&] {
            GatewayQuery query = scope_filter(context);
            query.query_filter("handling_state", "eq", "triaging").query_filter("deleted_at", "is", "null");
            return summary_count_of(context, "email_messages", query);
        });
    });
    tasks.push_back([&] {
        return timed_step(span, "邮箱数", [&] {
            GatewayQuery query = scope_filter(context);
            query.query_in("status", {"syncing", "connected", "error", "paused"});
            return summary_count_of(context, "mailbox_connections", query);
        });
    });
    tasks.push_back([&]() -> ApiResult<nlohmann::json> {
        return timed_step(span, "启用的插件", [&] { return enabled_plugins(context, enabled_apps); });
    });
    auto read = run_parallel_reads(std::move(tasks));
    if (!read) return std::move(read.error());
    std::vector<nlohmann::json> rows;
    if ((*read)[0].is_array()) rows.assign((*read)[0].begin(), (*read)[0].end());
    record_stage_timing(span, fmt::format("并发（待处理 {} 项）", rows.size()));

    // Works of no app count here too, so the totals equal the sums over the per-app entries.
    Buckets total;
    for (const auto& row : rows) total.add(bucket_of(row, now_ms));
    nlohmann::json apps = app_entries(rows, now_ms);
    // The entries are handed over as the underlying array, so names are changed in place. This
    // must come before `apps` is moved into the body.
    fill_app_names(context, apps.get_ref<nlohmann::json::array_t&>());
    record_stage_timing(span, "插件名");

    nlohmann::json body = {{"todo", total.todo},         {"overdue", total.overdue},
                           {"dueSoon", total.due_soon},  {"upcoming", total.upcoming},
                           {"anytime", total.anytime},   {"apps", std::move(apps)},
                           {"plugins", std::move((*read)[3])},
                           {"triagingEmails", std::move((*read)[1])},
                           {"mailboxes", std::move((*read)[2])}};

    // The zone is read once, and only when something below needs it.
    std::optional<std::string> zone;
    // A failed read is stored as the default zone, so it neither fails the reply nor is tried
    // again, and the summary lines and the page get the same zone.
    auto time_zone = [&]() -> const std::string& {
        if (!zone) zone = load_space_time_zone(context).value_or(kDefaultSpaceTimeZone);
        return *zone;
    };

    nlohmann::json scene_rows = nlohmann::json::array();
    nlohmann::json life_works = nlohmann::json::array();
    for (const auto& row : rows) {
        const auto app = json_text(json_member(row, "app_id"));
        if (!app) continue;
        if (app->starts_with("us:")) scene_rows.push_back(row);
        // Works of a life app that is switched off stay in the counts above but are not sent one
        // by one.
        if (std::find(kLifeApps.begin(), kLifeApps.end(), *app) != kLifeApps.end() &&
            summary_contains(enabled_apps, *app))
            life_works.push_back({{"appId", *app},
                                  {"dueAt", json_member(row, "due_at")},
                                  {"fields", json_member(row, "fields")}});
    }
    // Set before the kit is asked, so the page finds an array even when there are no scene works,
    // the call fails or the answer is not an array.
    body["sceneSummaries"] = nlohmann::json::array();
    if (!scene_rows.empty()) {
        auto lines = kit_user_scene_summaries(state, context, scene_rows, request.lang, now_ms,
                                              time_zone());
        if (!lines) {
            log_line(fmt::format("[WORKS] 拼自定义插件的首页汇总失败：{}", lines.error()));
        } else if (!lines->is_array()) {
            log_line(fmt::format("[WORKS] 拼自定义插件的首页汇总回了 {}", lines->dump()));
        } else {
            body["sceneSummaries"] = std::move(*lines);
        }
    }
    record_stage_timing(span, "插件首页汇总");
    // `timeZone` and `sceneWorks` appear together or not at all; the page needs the zone to date
    // these works.
    if (!life_works.empty()) {
        body["timeZone"] = time_zone();
        body["sceneWorks"] = std::move(life_works);
    }
    return ApiReply::json(body);
}

}  // namespace corvane
