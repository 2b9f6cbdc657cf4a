#include "api/user_scenes/listing.h"

#include <set>

#include "gateway/request_context.h"
#include "api/team_assign/scene_versions.h"
#include "api/user_scenes/record_views.h"
#include "api/user_scenes/records.h"
#include "api/user_scenes/row_fields.h"
#include "base/uuid.h"

namespace corvane {

namespace {

// The public scenes as stored, definitions unread.
ApiResult<std::vector<nlohmann::json>> load_public_scenes(const RequestContext& context) {
    GatewayQuery query;
    query.query_param("select", kUserSceneColumns)
        .query_filter("status", "eq", "public")
        .query_order("updated_at.desc")
        .query_param_number("limit", kPublicSceneLimit);
    return select_or_reply(context, kUserScenesTable, query);
}

// Scenes by id with the given columns, 100 ids per request; no ids, no request.
ApiResult<std::vector<nlohmann::json>> load_scenes_by_id(const RequestContext& context,
                                                         std::span<const std::string> ids,
                                                         std::string_view columns) {
    if (ids.empty()) return std::vector<nlohmann::json>();
    GatewayQuery query;
    query.query_param("select", columns).query_param_number("limit", ids.size());
    return gateway_get_by_ids(context, kUserScenesTable, "id", ids, query);
}

ApiResult<nlohmann::ordered_json> list_items(const RequestContext& context) {
    // Every row as stored: each item reads the one definition it shows (a row's own, or its
    // version's), and the definitions no item shows are never read.
    auto own = load_space_scene_rows(context);
    if (!own) return refuse(std::move(own.error()));
    auto enables = load_space_enables(context);
    if (!enables) return refuse(std::move(enables.error()));
    auto community = load_public_scenes(context);
    if (!community) return refuse(std::move(community.error()));

    SceneIdSet listed;
    collect_listed_scene_ids(*own, *community, listed);
    const std::vector<std::string> extra_ids = missing_enabled_scene_ids(*enables, listed);
    auto extra = load_scenes_by_id(context, extra_ids, kUserSceneColumns);
    if (!extra) return refuse(std::move(extra.error()));

    SceneIdSet own_ids;
    collect_listed_scene_ids(*own, {}, own_ids);
    const std::vector<const nlohmann::json*> visible =
        select_visible_scenes(context, *own, *community, *extra, own_ids);
    const std::vector<std::string> version_ids =
        collect_shown_version_ids(context, visible, *enables);
    auto versions = load_scene_version_rows(context, version_ids);
    if (!versions) return refuse(std::move(versions.error()));
    return build_scene_items(context, visible, *enables, *versions);
}

}  // namespace

ApiReply list_user_scenes(const AppState& state) {
    auto context = scene_request_context(state);
    if (!context) return ApiReply::error(std::move(context.error()));
    auto items = list_items(*context);
    if (!items) return ApiReply::error(std::move(items.error()));
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["items"] = std::move(*items);
    return ApiReply::json_record(std::move(body));
}

ApiReply get_user_scene(const AppState& state, std::string_view id) {
    auto context = scene_request_context(state);
    if (!context) return ApiReply::error(std::move(context.error()));
    if (!is_uuid(id)) return ApiReply::error(api_error_with_status(404, kMissingScene));
    auto item = load_scene_item(*context, id);
    if (!item) return ApiReply::error(std::move(item.error()));
    if (!*item) return ApiReply::error(api_error_with_status(404, kMissingScene));
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["item"] = std::move(**item);
    return ApiReply::json_record(std::move(body));
}

ApiResult<std::optional<nlohmann::ordered_json>> load_scene_item(const RequestContext& context,
                                                                 std::string_view id) {
    using Item = std::optional<nlohmann::ordered_json>;
    auto row = load_user_scene(context, id);
    if (!row) return refuse(std::move(row.error()));
    if (!*row) return Item();
    auto enables = load_space_enables(context);
    if (!enables) return refuse(std::move(enables.error()));
    const nlohmann::json* enable = find_row_for_scene(*enables, id);
    const bool enabled_here = enable != nullptr && row_member(*enable, "enabled") == true;

    // A scene of another organisation shows only when it is public or the space runs it; the
    // rules below judge the scenes of the caller's own organisation.
    const nlohmann::json& scene = **row;
    if (!enabled_here && !row_text_is(scene, "organization_id", context.organization_id) &&
        !row_text_is(scene, "status", "public"))
        return Item();
    if (scene_hidden_from_space(context, scene, enabled_here)) return Item();

    auto version = load_scene_version(context, shown_version_id(context, scene, enable));
    if (!version) return refuse(std::move(version.error()));
    return Item(user_scene_item(context, scene, enable, *version ? &**version : nullptr));
}

ApiResult<std::vector<std::pair<std::string, std::string>>> load_enabled_scenes(
    const RequestContext& context) {
    using Entries = std::vector<std::pair<std::string, std::string>>;
    auto enables = load_space_enables(context);
    if (!enables) return refuse(std::move(enables.error()));
    const std::vector<nlohmann::json> kept = keep_enabled_rows(*enables);
    const std::vector<std::string> ids = enabled_scene_ids(kept);
    if (ids.empty()) return Entries();
    auto scenes = load_scenes_by_id(context, ids, "id,organization_id,team_id,name,public_version_id");
    if (!scenes) return refuse(std::move(scenes.error()));
    const std::vector<std::string> version_ids = collect_scene_version_ids(kept, *scenes);
    auto versions = load_scene_versions(context, version_ids);
    if (!versions) return refuse(std::move(versions.error()));
    return enabled_scene_entries(context, kept, *scenes, *versions);
}

ApiResult<SceneNameMap> load_scene_names(const RequestContext& context,
                                         std::span<const std::string> app_ids) {
    std::set<std::string> id_set;
    collect_user_scene_ids(app_ids, id_set);
    if (id_set.empty()) return SceneNameMap();
    const std::vector<std::string> ids(id_set.begin(), id_set.end());
    auto scenes = load_scenes_by_id(context, ids, "id,organization_id,team_id,name");
    if (!scenes) return refuse(std::move(scenes.error()));
    std::vector<nlohmann::json> enables;
    for (const nlohmann::json& scene : *scenes) {
        if (row_in_current_space(context, scene)) continue;
        auto loaded = load_space_enables(context);
        if (!loaded) return refuse(std::move(loaded.error()));
        enables = std::move(*loaded);
        break;
    }
    const std::vector<std::string> version_ids = outside_scene_version_ids(context, *scenes, enables);
    auto versions = load_scene_versions(context, version_ids);
    if (!versions) return refuse(std::move(versions.error()));
    return map_scene_display_names(context, *scenes, enables, *versions);
}

}  // namespace corvane
