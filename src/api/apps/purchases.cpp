/*
 * Reads and switches the organization's app rows. Listing and switching both start from
 * load_app_purchase_rows, so they work on the same columns and the same row limit. Switching runs
 * in a fixed order: role, body, app id, read, insert or update, backfill; a refusal returns before
 * any later step. The read settles two things, whether a row must be created and whether the app
 * was already on.
 */
#include "api/apps/purchases.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>

#include "api/apps/backfill.h"
#include "base/text_filters.h"
#include "gateway/failures.h"

namespace corvane {

namespace {

constexpr std::string_view kTable = "organization_app_purchases";
constexpr const char* kNotAdmin = "只有账户管理员可以启用或停用应用";
constexpr const char* kBadBody = "请说明要启用还是停用哪个应用";
constexpr const char* kNotSwitchable = "这个应用还不能启用";
// Other ids, user scenes "us:…" included, are refused by the switching route. Of these four,
// enqueue_app_backfill_jobs acts on bills and trips; finance and smart-inbox return at its first
// check.
constexpr std::array<std::string_view, 4> kSwitchableApps = {"bills", "trips", "finance",
                                                             "smart-inbox"};

// A missing key, null, 1 and the text "true" all count as off, and none of them throws.
bool stored_true(const nlohmann::json& row) {
    if (!row.is_object()) return false;
    auto enabled = row.find("enabled");
    return enabled != row.end() && enabled->is_boolean() && enabled->get<bool>();
}

// The update needs both conditions: without the app id it would switch every app row of the
// organization.
GatewayQuery app_row_filter(const RequestContext& context, std::string_view app_id) {
    GatewayQuery query;
    query.query_filter("organization_id", "eq", context.organization_id)
        .query_filter("app_id", "eq", app_id);
    return query;
}

}  // namespace

ApiResult<std::vector<nlohmann::json>> load_app_purchase_rows(const RequestContext& context) {
    GatewayQuery query;
    query.query_param("select", "app_id,enabled")
        .query_filter("organization_id", "eq", context.organization_id)
        .query_param("limit", "50");
    auto rows = select_or_reply(context, kTable, query);
    if (!rows) return refuse(std::move(rows.error()));
    return std::move(*rows);
}

// The pointer leads into `rows`, so it holds only while that vector is alive and unchanged.
const nlohmann::json* find_app_purchase_row(const std::vector<nlohmann::json>& rows,
                                            std::string_view app_id) {
    for (const nlohmann::json& row : rows) {
        if (!row.is_object()) continue;
        auto id = row.find("app_id");
        if (id != row.end() && id->is_string() && id->get_ref<const std::string&>() == app_id)
            return &row;
    }
    return nullptr;
}

ApiResult<std::vector<std::string>> list_enabled_app_ids(const RequestContext& context) {
    auto rows = load_app_purchase_rows(context);
    if (!rows) return refuse(std::move(rows.error()));
    std::vector<std::string> ids = collect_enabled_app_ids(*rows);
    // std::string compares as unsigned bytes, the order the shell publishes.
    std::sort(ids.begin(), ids.end());
    return ids;
}

ApiReply list_app_purchases(const AppState& state) {
    auto context = gateway_request_context(state);
    if (!context) return std::move(context.error());
    auto rows = load_app_purchase_rows(*context);
    if (!rows) return std::move(rows.error());
    nlohmann::json listed = nlohmann::json::array();
    for (const nlohmann::json& row : *rows) {
        // A row that is no object or has no app_id is still listed, with a null id and its own
        // enabled state.
        nlohmann::json id = row.is_object() ? row.value("app_id", nlohmann::json()) : nullptr;
        listed.push_back({{"id", std::move(id)}, {"enabled", stored_true(row)}});
    }
    return ApiReply::json(
        {{"rows", std::move(listed)}, {"legacy", false}, {"migrationRequired", false}});
}

ApiReply set_app_enabled(const AppState& state, const ApiRequest& request) {
    auto context = gateway_request_context(state);
    if (!context) return std::move(context.error());
    if (context->tenant_role != "owner" && context->tenant_role != "admin")
        return api_error_with_status(403, kNotAdmin);

    // With exceptions off, text that is not JSON parses to a discarded value, which is no object
    // and so gets the same 400.
    const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object()) return api_error_with_status(400, kBadBody);
    auto app = body.find("appId");
    auto wanted = body.find("enabled");
    if (app == body.end() || !app->is_string() || app->get_ref<const std::string&>().empty() ||
        wanted == body.end() || !wanted->is_boolean())
        return api_error_with_status(400, kBadBody);
    const std::string app_id = app->get<std::string>();
    const bool enabled = wanted->get<bool>();
    if (std::find(kSwitchableApps.begin(), kSwitchableApps.end(), app_id) == kSwitchableApps.end())
        return api_error_with_status(400, kNotSwitchable);

    auto rows = load_app_purchase_rows(*context);
    if (!rows) return std::move(rows.error());
    const nlohmann::json* row = find_app_purchase_row(*rows, app_id);
    const bool was_on = row != nullptr && stored_true(*row);

    // An existing row is updated whichever way the switch goes, and a first switch-on inserts.
    // With no row and a switch-off nothing is written, because a missing row already counts as
    // off, and the reply is still a success.
    bool update = row != nullptr;
    if (!update && enabled) {
        auto inserted = insert_returning(*context, kTable,
                                         {{"organization_id", context->organization_id},
                                          {"app_id", app_id},
                                          {"enabled", true},
                                          {"purchased_by", context->profile_id}});
        if (!inserted) {
            // Someone switched the app on between our read and this insert: their row stands.
            if (!is_duplicate_key_error(inserted.error()))
                return map_gateway_error(std::move(inserted.error()));
            update = true;
        }
    }
    if (update) {
        auto updated =
            update_or_reply(*context, kTable, app_row_filter(*context, app_id), {{"enabled", enabled}});
        if (!updated) return std::move(updated.error());
    }
    // was_on comes from the read before the write, so switching on an app that was already on
    // starts no second backfill.
    if (enabled && !was_on)
        enqueue_app_backfill_jobs(state, *context, app_id, std::chrono::system_clock::now());
    return ApiReply::json({{"id", app_id}, {"enabled", enabled}});
}

}  // namespace corvane
