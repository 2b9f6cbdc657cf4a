/*
 * Changes or deletes one scene, both behind the same gate: a request context, a well-formed id,
 * and a row of the current space that the caller may manage. The update collects the given changes
 * in a SceneEdit, saves it against the row just read, then loads the scene's item anew for the
 * reply. The delete first rules out scenes with a public version id or with a work, and only then
 * removes the row.
 */
#include "api/user_scenes/edit.h"

#include "api/user_scenes/drafting.h"
#include "api/user_scenes/listing.h"
#include "api/user_scenes/records.h"
#include "api/user_scenes/refinement.h"
#include "api/user_scenes/row_fields.h"
#include "api/user_scenes/validate.h"
#include "base/uuid.h"

namespace corvane {

namespace {

// The start of a sentence that managed_scene ends with its action: "修改插件" gives
// "只有创建者或团队管理者可以修改插件".
constexpr std::string_view kManagersOnly = "只有创建者或团队管理者可以";

// The scene of the current space the caller may manage, or the refusal.
ApiResult<nlohmann::json> managed_scene(const RequestContext& context, std::string_view id,
                                        std::string_view action) {
    auto row = load_scene_in_space(context, id);
    if (!row) return refuse(std::move(row.error()));
    // The outer result tells of a failed read, the inner optional of a missing row. The 404 has to
    // come before the permission check, which needs a row to judge.
    if (!*row) return refuse(api_error_with_status(404, kMissingScene));
    if (!can_manage_scene(context, **row))
        return refuse(api_error_with_status(403, std::string(kManagersOnly) + std::string(action)));
    return std::move(**row);
}

// nullopt means "not given": a missing key and {"name": 5} both give it, while {"name": ""} gives
// an empty text, which counts as given.
std::optional<nlohmann::json> text_member(const nlohmann::json& body, std::string_view key) {
    if (!body.is_object()) return std::nullopt;
    auto it = body.find(key);
    if (it == body.end() || !it->is_string()) return std::nullopt;
    return *it;
}

}  // namespace

ApiReply update_user_scene(const AppState& state, std::string_view id, const ApiRequest& request,
                           SysTime (*now)()) {
    auto context = scene_request_context(state);
    if (!context) return ApiReply::error(std::move(context.error()));
    if (!is_uuid(id)) return ApiReply::error(api_error_with_status(404, kMissingScene));
    const nlohmann::json body = scene_request_body(request.body);
    auto row = managed_scene(*context, id, "修改插件");
    if (!row) return ApiReply::error(std::move(row.error()));

    SceneEdit edit;
    // The definition is judged before the header, so a bad definition with a bad name gets the
    // validator's message.
    const nlohmann::json& given = row_member(body, "definition");
    // Null and false both mean that no definition was sent. Other values, such as 0, "" or {}, go
    // to the validator and are judged there.
    if (!given.is_null() && given != false) {
        auto checked = validate_scene_definition(given, false);
        if (!checked) return ApiReply::error(api_error_with_status(400, checked.error()));
        // The validator's result is what gets saved, not the JSON as it was sent.
        edit.definition = nlohmann::json(std::move(*checked));
    }
    edit.name = text_member(body, "name");
    edit.description = text_member(body, "description");
    edit.icon = text_member(body, "icon");
    edit.prompt = text_member(body, "prompt");
    auto saved = save_scene_edit(*context, *row, edit, now);
    if (!saved) return ApiReply::error(std::move(saved.error()));

    // This read comes after the save, so an error from it does not mean that the edit was undone.
    auto item = load_scene_item(*context, id);
    if (!item) return ApiReply::error(std::move(item.error()));
    nlohmann::ordered_json reply = nlohmann::ordered_json::object();
    reply["item"] = *item ? std::move(**item) : nlohmann::ordered_json();
    return ApiReply::json_record(std::move(reply));
}

ApiReply delete_user_scene(const AppState& state, std::string_view id) {
    auto context = scene_request_context(state);
    if (!context) return ApiReply::error(std::move(context.error()));
    if (!is_uuid(id)) return ApiReply::error(api_error_with_status(404, kMissingScene));
    auto row = managed_scene(*context, id, "删除插件");
    if (!row) return ApiReply::error(std::move(row.error()));
    // A published scene keeps its public version id after a take-down, so it is never deleted.
    if (row_text(*row, "public_version_id") != nullptr)
        return ApiReply::error(api_error_with_status(400, "已经发布过，不能删，只能下架"));

    // One id is enough, since the only question is whether any work exists under this scene's app
    // id, the prefix followed by the scene id.
    GatewayQuery works;
    works.query_param("select", "id")
        .query_filter("app_id", "eq", std::string(kUserScenePrefix) + std::string(id))
        .query_param_number("limit", 1);
    auto work = select_one_or_reply(*context, "works", works);
    if (!work) return ApiReply::error(std::move(work.error()));
    if (*work) return ApiReply::error(api_error_with_status(400, "已经有工作了，不能删，只能停用"));

    GatewayQuery scene;
    // The organisation is part of the delete itself, so it matches no row outside the caller's
    // organisation, whatever was read before.
    scene.query_filter("id", "eq", id).query_filter("organization_id", "eq", context->organization_id);
    auto deleted = delete_or_reply(*context, kUserScenesTable, scene);
    if (!deleted) return ApiReply::error(std::move(deleted.error()));
    return ApiReply::json({{"ok", true}});
}

}  // namespace corvane
