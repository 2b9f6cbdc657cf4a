/*
 * Loads scene, enable and version rows through the gateway, decides how a scene relates to the
 * caller's space, and builds the item that describes it. The central test is
 * `row_in_current_space`: a scene of the space shows its own columns, while one from outside shows
 * the version `shown_version_id` names, once the caller has loaded it. The item builders share
 * `scene_item_with` and differ in how they prepare the definition. Loader and builder must match:
 * `user_scene_item` goes with loaders that normalize the definition, the stored and written
 * builders with the loaders whose names end in `_rows`. Gateway errors are passed on, and a row
 * that is not found is an empty optional, not an error.
 */
#include "api/user_scenes/records.h"

#include "gateway/request_context.h"
#include "api/user_scenes/row_fields.h"
#include "api/user_scenes/validate.h"
#include "base/json_dump.h"

namespace corvane {

namespace {

// Goes out with the 403 of `scene_request_context`; it says that read-only access cannot create or
// enable plugins.
constexpr std::string_view kReadOnlyRefusal = "只读权限不能创建或启用插件";

// No enable row means the scene was not switched on here; a value other than the boolean true
// counts as off too.
bool is_enabled(const nlohmann::json* enable_row) {
    return enable_row != nullptr && row_member(*enable_row, "enabled") == true;
}

bool same_organization(const RequestContext& context, const nlohmann::json& row) {
    return row_text_is(row, "organization_id", context.organization_id);
}

// The version's text when it is non-empty, else the row's value as stored.
nlohmann::ordered_json shown_text(const nlohmann::json& row, const nlohmann::json* version,
                                  std::string_view column) {
    // The fallback works column by column: a version with a name but an empty description shows
    // its own name beside the row's description.
    if (version != nullptr) {
        const std::string* text = row_text(*version, column);
        if (text != nullptr && !text->empty()) return *text;
    }
    return row_member(row, column);
}

template <class Json>
bool has_domains(const Json& definition) {
    // `find` gives `end()` on a value that is not an object, so a definition of null is simply one
    // without domains.
    auto it = definition.find("domains");
    return it != definition.end() && it->is_array() && !it->empty();
}

}  // namespace

ApiResult<RequestContext> scene_request_context(const AppState& state) {
    auto context = gateway_request_context(state);
    if (!context) return context;
    // The role is checked for teams alone; a personal space passes whatever its role says.
    if (!context->is_personal && context->role != "team_admin" && context->role != "member")
        return refuse(api_error_with_status(403, kReadOnlyRefusal));
    return context;
}

bool row_in_current_space(const RequestContext& context, const nlohmann::json& row) {
    if (!same_organization(context, row)) return false;
    const std::string* team = row_text(row, "team_id");
    // A personal space holds the organization's rows without a team. In organization o1, a row
    // without a team belongs to the personal space and one with team t1 to t1, so no row is in
    // both.
    if (context.is_personal) return team == nullptr;
    return team != nullptr && *team == context.team_id;
}

// Does not look at where the row lives, and in a personal space says yes to any row. Callers must
// test `row_in_current_space` as well.
bool can_manage_scene(const RequestContext& context, const nlohmann::json& row) {
    return context.is_personal || row_text_is(row, "created_by", context.profile_id) ||
           context.role == "team_admin" || context.tenant_role == "owner" ||
           context.tenant_role == "admin";
}

bool scene_hidden_from_space(const RequestContext& context, const nlohmann::json& row,
                             bool enabled_here) {
    // Judges rows of the caller's organization alone; a row of another one gives false whatever
    // its status.
    if (!same_organization(context, row)) return false;
    if (row_in_current_space(context, row) || enabled_here) return false;
    return !row_text_is(row, "status", "public");
}

std::optional<std::string> shown_version_id(const RequestContext& context,
                                            const nlohmann::json& row,
                                            const nlohmann::json* enable_row) {
    if (row_in_current_space(context, row)) return std::nullopt;
    // The followed version counts only while the scene is switched on. With v1 followed and v3
    // public, a switched-on scene shows v1 and a switched-off one v3; a switched-on scene that
    // follows no version also shows v3.
    if (is_enabled(enable_row)) {
        if (const std::string* followed = row_text(*enable_row, "version_id")) return *followed;
    }
    if (const std::string* published = row_text(row, "public_version_id")) return *published;
    return std::nullopt;
}

std::string_view scene_origin(const RequestContext& context, const nlohmann::json& row) {
    if (!same_organization(context, row)) return "community";
    // Both conditions are needed, so the caller's own scene in another team of the organization is
    // "colleague", not "mine".
    if (row_in_current_space(context, row) && row_text_is(row, "created_by", context.profile_id))
        return "mine";
    return "colleague";
}

namespace {

// The row or version whose content the item shows.
const nlohmann::json& shown_content(const RequestContext& context, const nlohmann::json& row,
                                    const nlohmann::json* version) {
    // A version passed for a scene of the space is ignored, and a null version means the row's own
    // content, so callers may pass whatever their lookup gave.
    return version != nullptr && !row_in_current_space(context, row) ? *version : row;
}

// The item with `definition` as its shown definition.
nlohmann::ordered_json scene_item_with(const RequestContext& context, const nlohmann::json& row,
                                       const nlohmann::json* enable_row,
                                       const nlohmann::json* version,
                                       nlohmann::ordered_json definition, bool can_enable) {
    const bool in_space = row_in_current_space(context, row);
    // The same choice as in `shown_content`, so that name, description and icon come from the same
    // source as the definition.
    const nlohmann::json* shown = in_space ? nullptr : version;
    const std::string* id_text = row_text(row, "id");
    // A row without a text id still gives an item, with an empty "id" and the bare prefix as
    // "appId".
    const std::string id = id_text != nullptr ? *id_text : std::string();
    const std::string_view origin = scene_origin(context, row);
    const bool enabled = is_enabled(enable_row);

    const std::string* followed =
        enable_row != nullptr ? row_text(*enable_row, "version_id") : nullptr;
    const std::string* published = row_text(row, "public_version_id");
    // An update needs a followed version that differs from the public one: v1 followed and v2
    // public gives true. A scene that follows no version already shows the public one, so it has
    // none.
    const bool has_update = enabled && !in_space && row_text_is(row, "status", "public") &&
                            followed != nullptr && published != nullptr && *followed != *published;

    // Room for the 20 members set below; raise it when adding one. They are written in the order
    // they are assigned.
    nlohmann::ordered_json item = ordered_object_with_room(20);
    item["id"] = id;
    item["appId"] = std::string(kUserScenePrefix) + id;
    item["name"] = shown_text(row, shown, "name");
    item["description"] = shown_text(row, shown, "description");
    item["icon"] = shown_text(row, shown, "icon");
    // Status and prompt come from the row even when a version supplies the rest of the content.
    item["status"] = row_member(row, "status");
    item["prompt"] = row_member(row, "prompt");
    item["canEnable"] = can_enable;
    item["definition"] = std::move(definition);
    item["createdBy"] = row_member(row, "created_by");
    item["createdAt"] = row_member(row, "created_at");
    item["updatedAt"] = row_member(row, "updated_at");
    // The space is tested first because `can_manage_scene` does not test it.
    item["canEdit"] = in_space && (origin == "mine" || can_manage_scene(context, row));
    item["enabled"] = enabled;
    item["enabledAt"] =
        enable_row != nullptr ? row_member(*enable_row, "enabled_at") : nlohmann::json();
    // Taken from the enable row whether or not it is switched on, so "versionId" may be set while
    // "enabled" is false.
    item["versionId"] =
        enable_row != nullptr ? row_member(*enable_row, "version_id") : nlohmann::json();
    item["publicVersionId"] = row_member(row, "public_version_id");
    item["origin"] = origin;
    item["mine"] = origin == "mine";
    item["hasUpdate"] = has_update;
    return item;
}

}  // namespace

nlohmann::ordered_json user_scene_item(const RequestContext& context, const nlohmann::json& row,
                                       const nlohmann::json* enable_row,
                                       const nlohmann::json* version) {
    nlohmann::ordered_json definition =
        normalize_stored_definition(row_member(shown_content(context, row, version), "definition_json"));
    // Worked out in its own statement because the next one moves the definition away, and the
    // order in which arguments are evaluated is not fixed.
    const bool can_enable = has_domains(definition);
    return scene_item_with(context, row, enable_row, version, std::move(definition), can_enable);
}

nlohmann::ordered_json stored_scene_item(const RequestContext& context, const nlohmann::json& row,
                                         const nlohmann::json* enable_row,
                                         const nlohmann::json* version) {
    // Rows that take the other route are normalized once on loading and again in
    // `user_scene_item`. Raw rows have had neither pass, so both are applied here to give the same
    // item.
    nlohmann::ordered_json definition = normalize_stored_definition_twice(
        row_member(shown_content(context, row, version), "definition_json"));
    const bool can_enable = has_domains(definition);
    return scene_item_with(context, row, enable_row, version, std::move(definition), can_enable);
}

nlohmann::ordered_json written_scene_item(const RequestContext& context, const nlohmann::json& row,
                                          const nlohmann::json* enable_row,
                                          const nlohmann::json* version, std::string& scratch) {
    const nlohmann::json& stored = row_member(shown_content(context, row, version), "definition_json");
    // When the stored value can be given as text directly, that text and its domains flag are
    // enough, and the normalization below is skipped.
    if (const auto written = written_stored_definition(stored))
        return scene_item_with(context, row, enable_row, version, written_json(written->text),
                               written->has_domains);
    // A null `form.value` means the result is in `form.tree`, which is then read without a further
    // check.
    const KeptForm form = normalize_stored_definition_twice_form(stored);
    // The value read as itself keeps its members, domains among them, as they are.
    const bool can_enable = form.value != nullptr ? has_domains(*form.value) : has_domains(*form.tree);
    // The form is appended, so text left from the previous row has to go first.
    scratch.clear();
    append_stored_definition_form(scratch, form);
    return scene_item_with(context, row, enable_row, version, written_json(scratch), can_enable);
}

nlohmann::json with_normal_definition(const nlohmann::json& row) {
    // The same row as `normalize_row_definition` gives, built without copying the stored
    // definition or the whole row twice.
    nlohmann::json out = nlohmann::json::object();
    if (row.is_object()) {
        for (auto it = row.begin(); it != row.end(); ++it)
            if (it.key() != "definition_json") out[it.key()] = it.value();
    }
    // Set even when the row has no such column, or is not an object at all. The result therefore
    // always counts as read for `ids_showing_unread_definitions`, which needs raw rows to find
    // what is unread.
    out["definition_json"] = nlohmann::json(normalize_stored_definition(row_member(row, "definition_json")));
    return out;
}

namespace {

std::vector<nlohmann::json> with_normal_definitions(std::vector<nlohmann::json> rows) {
    // The new row is complete before it replaces the old one, so reading from `row` while
    // assigning to it does no harm.
    for (nlohmann::json& row : rows) row = with_normal_definition(row);
    return rows;
}

}  // namespace

ApiResult<std::vector<nlohmann::json>> load_space_scenes(const RequestContext& context) {
    auto rows = load_space_scene_rows(context);
    if (!rows) return refuse(std::move(rows.error()));
    return with_normal_definitions(std::move(*rows));
}

ApiResult<std::vector<nlohmann::json>> load_space_scene_rows(
    const RequestContext& context, std::shared_ptr<const RowMemberReading> definitions) {
    GatewayQuery query;
    query.row_member_reading = std::move(definitions);
    query.query_param("select", kUserSceneColumns)
        .query_filter("organization_id", "eq", context.organization_id);
    // These filters mirror `row_in_current_space`, and the two must change together. Null needs
    // `is`, since in SQL nothing equals null.
    if (context.is_personal)
        query.query_filter("team_id", "is", "null");
    else
        query.query_filter("team_id", "eq", context.team_id);
    // Newest first, so when a space has more scenes than the limit, those left unchanged longest
    // are cut.
    query.query_order("updated_at.desc").query_param_number("limit", kSpaceSceneLimit);
    return select_or_reply(context, kUserScenesTable, query);
}

ApiResult<std::optional<nlohmann::json>> load_user_scene(const RequestContext& context,
                                                         std::string_view id) {
    GatewayQuery query;
    // Filters by id alone, so the row may belong to another space or organization. The caller has
    // to judge it, as `load_scene_in_space` does.
    query.query_param("select", kUserSceneColumns).query_filter("id", "eq", id);
    auto row = select_one_or_reply(context, kUserScenesTable, query);
    if (!row) return refuse(std::move(row.error()));
    if (!*row) return std::optional<nlohmann::json>();
    return std::optional<nlohmann::json>(with_normal_definition(**row));
}

ApiResult<std::vector<nlohmann::json>> load_space_enables(const RequestContext& context) {
    GatewayQuery query;
    // A personal space keeps its switches per organization and a team per team, in separate
    // tables; "enabled_by" is read for teams only.
    if (context.is_personal) {
        query.query_param("select", "scene_id,enabled,enabled_at,version_id")
            .query_filter("organization_id", "eq", context.organization_id)
            .query_param_number("limit", kSpaceEnableLimit);
        return select_or_reply(context, kOrganizationSceneEnablesTable, query);
    }
    query.query_param("select", "scene_id,enabled,enabled_at,version_id,enabled_by")
        .query_filter("team_id", "eq", context.team_id)
        .query_param_number("limit", kSpaceEnableLimit);
    return select_or_reply(context, kTeamSceneEnablesTable, query);
}

ApiResult<std::optional<nlohmann::json>> load_scene_in_space(const RequestContext& context,
                                                             std::string_view id) {
    auto row = load_user_scene(context, id);
    if (!row || !*row) return row;
    // A scene outside the space gives the same empty result as one that does not exist, so callers
    // cannot tell them apart.
    if (!row_in_current_space(context, **row)) return std::optional<nlohmann::json>();
    return row;
}

ApiResult<std::vector<nlohmann::json>> load_scene_versions(const RequestContext& context,
                                                           std::span<const std::string> ids) {
    auto rows = load_scene_version_rows(context, ids);
    if (!rows) return refuse(std::move(rows.error()));
    return with_normal_definitions(std::move(*rows));
}

ApiResult<std::vector<nlohmann::json>> load_scene_version_rows(const RequestContext& context,
                                                               std::span<const std::string> ids) {
    // Without ids there is nothing to ask for, and the limit below would be 0.
    if (ids.empty()) return std::vector<nlohmann::json>();
    GatewayQuery query;
    query.query_param("select", kSceneVersionColumns).query_param_number("limit", ids.size());
    return gateway_get_by_ids(context, kSceneVersionsTable, "id", ids, query);
}

ApiResult<std::optional<nlohmann::json>> load_scene_version(const RequestContext& context,
                                                            const std::optional<std::string>& id) {
    // Lets the result of `shown_version_id` be passed straight in: no id gives no version, without
    // a request.
    if (!id) return std::optional<nlohmann::json>();
    auto rows = load_scene_versions(context, std::span<const std::string>(&*id, 1));
    if (!rows) return refuse(std::move(rows.error()));
    // A version that no longer exists is not an error; the item builders then show the row's own
    // content.
    if (rows->empty()) return std::optional<nlohmann::json>();
    return std::optional<nlohmann::json>(std::move(rows->front()));
}

const nlohmann::json* find_row_for_scene(std::span<const nlohmann::json> rows,
                                         std::string_view scene_id) {
    // Scans from the front and returns the first match, which suits a few lookups; the list builds
    // indexes instead.
    for (const nlohmann::json& row : rows) {
        if (row_text_is(row, "scene_id", scene_id)) return &row;
    }
    return nullptr;
}

const nlohmann::json* find_row_by_id(std::span<const nlohmann::json> rows, std::string_view id) {
    for (const nlohmann::json& row : rows) {
        if (row_text_is(row, "id", id)) return &row;
    }
    return nullptr;
}

}  // namespace corvane
