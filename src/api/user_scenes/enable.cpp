/*
 * Switches a scene on or off for the current space, and moves a scene from outside to its
 * published version. Both calls load the scene and the space's enable rows and settle whether the
 * change is allowed before they write. A scene newly switched on, or moved, then gets backfill
 * jobs, and the reply is built from enable rows read again after the write. Two questions steer
 * everything: whether the scene belongs to the space, which decides if its own row or a version
 * row supplies the definition, and whether the space is personal, which decides the enable table
 * and its key column.
 */
#include "api/user_scenes/enable.h"

#include "api/apps/backfill.h"
#include "api/user_scenes/backfill.h"
#include "api/user_scenes/drafting.h"
#include "api/user_scenes/records.h"
#include "api/user_scenes/row_fields.h"
#include "api/user_scenes/validate.h"
#include "base/logging.h"
#include "base/uuid.h"
#include "gateway/config.h"
#include "gateway/failures.h"
#include "gateway/table_client.h"

namespace corvane {

namespace {

// The table, the filter in scene_enable_query and the key in write_enable_row all follow
// is_personal and must change together: the team table has no organization_id to filter on or
// fill.
std::string_view enable_table(const RequestContext& context) {
    return context.is_personal ? kOrganizationSceneEnablesTable : kTeamSceneEnablesTable;
}

std::optional<std::string> text_column(const nlohmann::json& row, std::string_view column) {
    const std::string* text = row_text(row, column);
    return text != nullptr ? std::optional<std::string>(*text) : std::nullopt;
}

std::int64_t backfill_days(const AppState& state) {
    // Without gateway settings the window is 30 days.
    return state.access.gateway ? state.access.gateway->works_backfill_days : 30;
}

bool may_pause_in_team(const RequestContext& context, const nlohmann::json& scene,
                       const nlohmann::json& enable_row, bool own) {
    // Tested first, so a member without any admin role may still pause what they switched on.
    // Otherwise a scene of the space asks for the right to manage it, and a scene from outside for
    // a team_admin, or an owner or admin of the tenant.
    if (row_text_is(enable_row, "enabled_by", context.profile_id)) return true;
    if (own) return can_manage_scene(context, scene);
    return context.role == "team_admin" || context.tenant_role == "owner" || context.tenant_role == "admin";
}

// Writes the space's enable row: PATCH when it exists, else one insert keyed by the space.
ApiResult<void> write_enable_row(const RequestContext& context, std::string_view scene_id,
                                 bool exists, nlohmann::json body, const std::string& now_text) {
    if (exists) {
        auto updated = update_or_reply(context, enable_table(context), scene_enable_query(context, scene_id), body);
        if (!updated) return refuse(std::move(updated.error()));
        return {};
    }
    // The team table is keyed by team and scene alone; only the personal space's table has an
    // organisation column.
    body["scene_id"] = std::string(scene_id);
    // An insert always carries enabled_at, even when the space's first row comes from a
    // switch-off; a PATCH carries it only when the body already does.
    body["enabled_at"] = now_text;
    if (context.is_personal)
        body["organization_id"] = context.organization_id;
    else
        body["team_id"] = context.team_id;
    auto inserted = gateway_insert(*context.tables, context.access_token, enable_table(context), body);
    // The plain insert returns a gateway error that still has to be mapped; the error of
    // update_or_reply above is passed on as it is.
    if (!inserted) return refuse(map_gateway_error(std::move(inserted.error())));
    return {};
}

// The scene's item after a write: the space's enable row read again, and the version it shows.
ApiResult<nlohmann::ordered_json> reloaded_item(const RequestContext& context, const nlohmann::json& scene,
                                                std::string_view scene_id,
                                                const std::optional<nlohmann::json>& fallback_version) {
    // The row the caller holds was read before the write, so the item needs a new read.
    auto enables = load_space_enables(context);
    if (!enables) return refuse(std::move(enables.error()));
    const nlohmann::json* row = find_row_for_scene(*enables, scene_id);
    std::optional<nlohmann::json> version;
    // For a scene of the space the version stays empty, and the item is built from the scene row.
    // A scene from outside shows the version its enable row pins, or the caller's fallback when
    // that row pins none.
    if (!row_in_current_space(context, scene)) {
        std::optional<std::string> pinned = row != nullptr ? text_column(*row, "version_id") : std::nullopt;
        if (pinned) {
            auto loaded = load_scene_version(context, pinned);
            if (!loaded) return refuse(std::move(loaded.error()));
            version = std::move(*loaded);
        } else {
            version = fallback_version;
        }
    }
    return user_scene_item(context, scene, row, version ? &*version : nullptr);
}

}  // namespace

GatewayQuery scene_enable_query(const RequestContext& context, std::string_view scene_id) {
    GatewayQuery query;
    query.query_filter("scene_id", "eq", scene_id);
    if (context.is_personal)
        query.query_filter("organization_id", "eq", context.organization_id);
    else
        query.query_filter("team_id", "eq", context.team_id);
    return query;
}

ApiReply set_user_scene_enabled(const AppState& state, std::string_view id, const ApiRequest& request,
                                SysTime (*now)()) {
    auto context = scene_request_context(state);
    if (!context) return ApiReply::error(std::move(context.error()));
    if (!is_uuid(id)) return ApiReply::error(api_error_with_status(404, kMissingScene));
    const nlohmann::json body_json = scene_request_body(request.body);
    const nlohmann::json& wanted = row_member(body_json, "enabled");
    // Only a JSON true or false will do: "true", 1 and a missing member all get the 400, so no
    // direction is ever assumed.
    if (!wanted.is_boolean()) return ApiReply::error(api_error_with_status(400, "请说明要启用还是停用"));
    const bool enable = wanted.get<bool>();

    auto scene = load_user_scene(*context, id);
    if (!scene) return ApiReply::error(std::move(scene.error()));
    if (!*scene) return ApiReply::error(api_error_with_status(404, kMissingScene));
    const nlohmann::json& row = **scene;

    auto enables = load_space_enables(*context);
    if (!enables) return ApiReply::error(std::move(enables.error()));
    // Points into `enables`, which must stay alive and unchanged until the write below.
    const nlohmann::json* enable_row = find_row_for_scene(*enables, id);
    // A row with enabled false counts as off, just like no row at all; only the choice between
    // PATCH and insert tells them apart.
    const bool was_on = enable_row != nullptr && row_member(*enable_row, "enabled") == true;
    const bool own = row_in_current_space(*context, row);
    // A scene from outside that is not public answers like a missing one, unless the space is
    // running it: such a space must still be able to switch it off.
    if (!own && !was_on && !row_text_is(row, "status", "public"))
        return ApiReply::error(api_error_with_status(404, kMissingScene));

    // Asked only when something would really stop in a team space. was_on also guarantees that
    // enable_row is not null here.
    if (!enable && was_on && !context->is_personal && !may_pause_in_team(*context, row, *enable_row, own))
        return ApiReply::error(api_error_with_status(403, "只有创建者、启用的人或团队管理者可以暂停插件"));

    std::optional<nlohmann::json> version;
    if (!own) {
        // This is the currently published version, not the one the space may have pinned earlier.
        // They agree where it matters: the backfill is counted only when newly switched on, and
        // that is also when this version's id is pinned.
        auto loaded = load_scene_version(*context, text_column(row, "public_version_id"));
        if (!loaded) return ApiReply::error(std::move(loaded.error()));
        version = std::move(*loaded);
    }
    nlohmann::json definition = row_member(version ? *version : row, "definition_json");
    // Only switching on needs a valid definition; one that no longer passes can still be switched
    // off.
    if (enable) {
        auto checked = validate_scene_definition(definition, true);
        if (!checked) return ApiReply::error(api_error_with_status(400, checked.error()));
        definition = nlohmann::json(std::move(*checked));
    }

    // One clock reading serves enabled_at, the backfill jobs and the statistics, so all three
    // start from the same moment.
    const SysTime started = now();
    const std::string now_text = format_rfc3339_millis(started);
    nlohmann::json body = {{"enabled", enable}};
    if (enable) {
        body["enabled_at"] = now_text;
        // Pins only on the step from off to on. If the space pins version 1 and version 2 is
        // public, enabling again while on keeps 1, while switching off and on gives 2.
        if (!own && !was_on) body["version_id"] = row_member(row, "public_version_id");
        // may_pause_in_team reads this column, so enabling a scene that is already on passes the
        // right to pause it to the present caller.
        if (!context->is_personal) body["enabled_by"] = context->profile_id;
    }
    // Written before any job is queued, so a failed write leaves no jobs behind.
    auto written = write_enable_row(*context, id, enable_row != nullptr, std::move(body), now_text);
    if (!written) return ApiReply::error(std::move(written.error()));

    // Stays null unless the scene is newly switched on and the statistics succeed.
    nlohmann::ordered_json backfill;
    if (enable && !was_on) {
        enqueue_app_backfill_jobs(state, *context, std::string(kUserScenePrefix) + std::string(id), started);
        // A failure here is only logged: the scene is already on and its jobs have been requested,
        // so the request still succeeds.
        auto stats = scene_backfill_stats(*context, definition, backfill_days(state), started);
        if (stats)
            backfill = scene_backfill_stats_json(*stats);
        else
            log_line("[USER_SCENE] 启用后统计补处理失败 " + std::string(id) + "：" + stats.error().message);
    }

    auto item = reloaded_item(*context, row, id, version);
    if (!item) return ApiReply::error(std::move(item.error()));
    nlohmann::ordered_json reply = nlohmann::ordered_json::object();
    reply["item"] = std::move(*item);
    reply["backfill"] = std::move(backfill);
    return ApiReply::json_record(std::move(reply));
}

ApiReply follow_user_scene_version(const AppState& state, std::string_view id, SysTime (*now)()) {
    auto context = scene_request_context(state);
    if (!context) return ApiReply::error(std::move(context.error()));
    if (!is_uuid(id)) return ApiReply::error(api_error_with_status(404, kMissingScene));

    auto scene = load_user_scene(*context, id);
    if (!scene) return ApiReply::error(std::move(scene.error()));
    if (!*scene) return ApiReply::error(api_error_with_status(400, kMissingScene));
    const nlohmann::json& row = **scene;
    if (row_in_current_space(*context, row))
        return ApiReply::error(api_error_with_status(400, "本账户的插件改完立刻生效，不用跟版本"));
    const std::optional<std::string> public_version = text_column(row, "public_version_id");
    // The id alone proves nothing, since it outlives a take-down; the status has to be public as
    // well.
    if (!public_version || !row_text_is(row, "status", "public"))
        return ApiReply::error(api_error_with_status(400, "没有可跟的新版本"));

    auto enables = load_space_enables(*context);
    if (!enables) return ApiReply::error(std::move(enables.error()));
    const nlohmann::json* enable_row = find_row_for_scene(*enables, id);
    // A scene that is off has nothing to move: switching it on pins the published version anyway.
    if (enable_row == nullptr || row_member(*enable_row, "enabled") != true)
        return ApiReply::error(api_error_with_status(400, "先启用再跟新版本"));

    // Only version_id changes, so enabled_at and enabled_by keep telling of the original
    // switch-on. The pinned version is not compared first: following twice writes the same id and
    // requests the backfill again.
    auto updated = update_or_reply(*context, enable_table(*context), scene_enable_query(*context, id),
                                   {{"version_id", *public_version}});
    if (!updated) return ApiReply::error(std::move(updated.error()));
    enqueue_app_backfill_jobs(state, *context, std::string(kUserScenePrefix) + std::string(id), now());

    auto reloaded = load_space_enables(*context);
    if (!reloaded) return ApiReply::error(std::move(reloaded.error()));
    // Loaded by the id just written, so the item shows the version the space now runs.
    auto version = load_scene_version(*context, public_version);
    if (!version) return ApiReply::error(std::move(version.error()));
    nlohmann::ordered_json reply = nlohmann::ordered_json::object();
    reply["item"] = user_scene_item(*context, row, find_row_for_scene(*reloaded, id),
                                    *version ? &**version : nullptr);
    return ApiReply::json_record(std::move(reply));
}

}  // namespace corvane
