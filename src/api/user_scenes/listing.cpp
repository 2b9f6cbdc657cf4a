#include "api/user_scenes/listing.h"

#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "gateway/request_context.h"
#include "api/remote/parallel_reads.h"
#include "api/team_assign/scene_versions.h"
#include "api/user_scenes/record_views.h"
#include "api/user_scenes/records.h"
#include "api/user_scenes/row_fields.h"
#include "api/user_scenes/validate.h"
#include "base/uuid.h"
#include "runtime/panic_report.h"

namespace corvane {

namespace {

// A scene row's columns without its definition: the list reads a scene from outside the space
// without it, since the item shows its version's instead, and reads it afterwards only for the
// few rows that turn out to show their own (`ids_showing_unread_definitions`). At the caps this
// halves what the gateway sends.
constexpr std::string_view kSceneColumnsButDefinition =
    "id,organization_id,team_id,created_by,name,description,icon,status,prompt,"
    "public_version_id,created_at,updated_at";

// The ids of one read by id, as the table client chunks them.
constexpr std::size_t kIdsPerRead = 100;

// The public scenes as stored, definitions unread.
ApiResult<std::vector<nlohmann::json>> load_public_scenes(const RequestContext& context) {
    GatewayQuery query;
    query.query_param("select", kSceneColumnsButDefinition)
        .query_filter("status", "eq", "public")
        .query_order("updated_at.desc")
        .query_param_number("limit", kPublicSceneLimit);
    return select_or_reply(context, kUserScenesTable, query);
}

// Rows of `table` by id, 100 ids per request, the requests side by side (a list at its caps reads
// five chunks of versions, and each one's reply is parsed while the gateway sends the next);
// the rows in chunk order, or the first failed chunk's error. No ids, no request.
ApiResult<std::vector<nlohmann::json>> load_by_ids_side_by_side(const RequestContext& context,
                                                                std::string_view table,
                                                                std::span<const std::string> ids,
                                                                const GatewayQuery& query) {
    std::vector<std::string> unique;
    std::unordered_set<std::string_view> seen;
    for (const std::string& id : ids)
        if (!id.empty() && seen.insert(id).second) unique.push_back(id);
    if (unique.size() <= kIdsPerRead) return gateway_get_by_ids(context, table, "id", unique, query);
    std::vector<ParallelJob<JsonRows>> reads;
    for (std::size_t at = 0; at < unique.size(); at += kIdsPerRead) {
        const auto chunk = std::span<const std::string>(unique).subspan(
            at, std::min(kIdsPerRead, unique.size() - at));
        reads.emplace_back([&context, table, chunk, &query]() -> ApiResult<JsonRows> {
            return gateway_get_by_ids(context, table, "id", chunk, query);
        });
    }
    auto chunks = join_all_boxed(std::move(reads));
    if (!chunks) return refuse(std::move(chunks.error()));
    std::vector<nlohmann::json> rows;
    for (JsonRows& chunk : *chunks)
        for (nlohmann::json& row : chunk) rows.push_back(std::move(row));
    return rows;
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

// Reads the stored definition of each row of `rows` that `ids` names and that was read without
// one. A row gone since keeps none, and shows as a row stored without a definition.
ApiResult<> read_definitions_of(const RequestContext& context, std::span<const std::string> ids,
                                std::span<std::vector<nlohmann::json>* const> rows) {
    if (ids.empty()) return {};
    GatewayQuery query;
    query.query_param("select", "id,definition_json").query_param_number("limit", ids.size());
    query.row_member_reading = stored_definition_text_reading();
    auto read = gateway_get_by_ids(context, kUserScenesTable, "id", ids, query);
    if (!read) return refuse(std::move(read.error()));
    std::unordered_map<std::string_view, nlohmann::json*> definition_of;
    for (nlohmann::json& row : *read) {
        const std::string* id = row_text(row, "id");
        if (id != nullptr && row.contains("definition_json"))
            definition_of.emplace(*id, &row["definition_json"]);
    }
    for (std::vector<nlohmann::json>* list : rows) {
        for (nlohmann::json& row : *list) {
            if (!row.is_object() || row.contains("definition_json")) continue;
            const std::string* id = row_text(row, "id");
            if (id == nullptr) continue;
            auto found = definition_of.find(*id);
            if (found != definition_of.end()) row["definition_json"] = *found->second;
        }
    }
    return {};
}

ApiResult<nlohmann::ordered_json> list_items(const RequestContext& context) {
    // The space's rows as stored; the rows from outside without their definitions. Each item
    // reads the one definition it shows (a row's own, or its version's), and the definitions no
    // item shows are never read.
    // The enable rows are read beside the two scene reads, which stay one after the other (the
    // space's rows are asked for first). A failure answers as it did when the three ran in turn:
    // the space's rows' error, then the enables', then the public scenes'.
    std::optional<ApiResult<JsonRows>> enables_read;
    auto started = start_parallel_thread("parallel-read", [&] {
        if (run_catching([&] { enables_read.emplace(load_space_enables(context)); }))
            enables_read.emplace(refuse(parallel_crash_error()));
    });
    std::optional<ApiResult<JsonRows>> own_read;
    std::optional<ApiResult<JsonRows>> community_read;
    {
        // The thread borrows the context: it ends before this block is left, however it is left.
        struct Joined {
            Result<std::thread>& thread;
            ~Joined() {
                if (thread) thread->join();
            }
        } joined{started};
        own_read.emplace(load_space_scene_rows(context, stored_definition_text_reading()));
        if (*own_read) community_read.emplace(load_public_scenes(context));
    }
    if (!*own_read) return refuse(std::move(own_read->error()));
    if (!started) enables_read.emplace(load_space_enables(context));
    if (!enables_read) return refuse(parallel_crash_error());
    if (!*enables_read) return refuse(std::move(enables_read->error()));
    if (!community_read) return refuse(parallel_crash_error());
    if (!*community_read) return refuse(std::move(community_read->error()));

    JsonRows* own = &**own_read;
    JsonRows* enables = &**enables_read;
    JsonRows* community = &**community_read;

    SceneIdSet listed;
    collect_listed_scene_ids(*own, *community, listed);
    const std::vector<std::string> extra_ids = missing_enabled_scene_ids(*enables, listed);
    GatewayQuery extra_query;
    extra_query.query_param("select", kSceneColumnsButDefinition)
        .query_param_number("limit", extra_ids.size());
    auto extra = load_by_ids_side_by_side(context, kUserScenesTable, extra_ids, extra_query);
    if (!extra) return refuse(std::move(extra.error()));

    SceneIdSet own_ids;
    collect_listed_scene_ids(*own, {}, own_ids);
    const std::vector<const nlohmann::json*> visible =
        select_visible_scenes(context, *own, *community, *extra, own_ids);
    const std::vector<std::string> version_ids =
        collect_shown_version_ids(context, visible, *enables);
    GatewayQuery versions_query;
    versions_query.query_param("select", kSceneVersionColumns)
        .query_param_number("limit", version_ids.size());
    versions_query.row_member_reading = stored_definition_text_reading();
    auto versions =
        load_by_ids_side_by_side(context, kSceneVersionsTable, version_ids, versions_query);
    if (!versions) return refuse(std::move(versions.error()));

    const std::vector<std::string> unread =
        ids_showing_unread_definitions(context, visible, *enables, *versions);
    std::vector<nlohmann::json>* read_without[] = {&*community, &*extra};
    if (auto read = read_definitions_of(context, unread, read_without); !read)
        return refuse(std::move(read.error()));
    // The items are only written out: each definition goes in as its text. The definitions of
    // the own rows, the versions and the rows read afterwards come as that text already
    // (`stored_definition_text_reading`), none of them built as a tree.
    return build_written_scene_items(context, visible, *enables, *versions);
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
