// User scenes on the gateway: the rows of "user_scenes", their published snapshots in
// "user_scene_versions", and the two tables that say whether a space runs a scene
// ("team_user_scene_enables" for a team space, "organization_user_scene_enables" for the personal
// space of an organisation). Here are the guard every scene request starts with, the rules that
// decide who may see, run and manage a scene in the current space, the loaders all scene
// handlers share, and `user_scene_item`, the one description of a scene the page receives.
//
// Rows stay JSON objects as the gateway gives them; the loaders only replace a row's
// definition_json by its normal form (the list's, by its written text: `written_scene_item`). Loaders block (call them on the blocking pool) and answer a
// gateway failure with the reply of `map_gateway_error`; the rules and the item builder are pure,
// never fail, accept rows of any shape, and may be called from any thread.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/api_result.h"
#include "core/app_state.h"
#include "gateway/request_context.h"

namespace corvane {

inline constexpr std::string_view kUserScenesTable = "user_scenes";
inline constexpr std::string_view kSceneVersionsTable = "user_scene_versions";
inline constexpr std::string_view kTeamSceneEnablesTable = "team_user_scene_enables";
inline constexpr std::string_view kOrganizationSceneEnablesTable = "organization_user_scene_enables";

// Every column of a scene row, in the order the loaders select them.
inline constexpr std::string_view kUserSceneColumns =
    "id,organization_id,team_id,created_by,name,description,icon,status,prompt,definition_json,"
    "public_version_id,created_at,updated_at";
inline constexpr std::string_view kSceneVersionColumns =
    "id,scene_id,version_no,name,description,icon,definition_json,published_at";

// The answer to a request for a scene that is not there, or not there for the one asking.
inline constexpr std::string_view kMissingScene = "插件不存在";

// A scene takes part in works and team assignment under "us:" and its id.
inline constexpr std::string_view kUserScenePrefix = "us:";

// Caps of the reads: the newest own scenes, the newest public scenes, the enable rows of a space.
inline constexpr std::size_t kSpaceSceneLimit = 25;
inline constexpr std::size_t kPublicSceneLimit = 200;
inline constexpr std::size_t kSpaceEnableLimit = 220;

// The request context of a scene handler: `gateway_request_context`'s errors unchanged; in a team
// space a role other than "team_admin" or "member" gets 403 "只读权限不能创建或启用插件" (no code).
// In the personal space every role passes. Blocking.
ApiResult<RequestContext> scene_request_context(const AppState& state);

// The scene belongs to the current space: its organization_id is the context's, and its team_id
// is not text while the space is personal, or is the context's team in a team space.
bool row_in_current_space(const RequestContext& context, const nlohmann::json& row);
// The caller may edit, publish and delete the scene: always in the personal space; else as its
// creator, as "team_admin", or with the tenant role "owner" or "admin".
bool can_manage_scene(const RequestContext& context, const nlohmann::json& row);
// A scene of the caller's organisation that the space neither owns nor runs and that is not
// public. Scenes of other organisations are never hidden here (the caller judges them).
bool scene_hidden_from_space(const RequestContext& context, const nlohmann::json& row,
                             bool enabled_here);
// The version whose content the item shows: none for a scene of the space; else the version the
// space follows (an enable row switched on with a text version_id), else the public version.
std::optional<std::string> shown_version_id(const RequestContext& context,
                                            const nlohmann::json& row,
                                            const nlohmann::json* enable_row);
// "mine" (the caller made it in this space), "colleague" (the caller's organisation) or
// "community".
std::string_view scene_origin(const RequestContext& context, const nlohmann::json& row);

// The page's description of a scene: id, appId, name, description, icon, status, prompt,
// canEnable, definition, createdBy, createdAt, updatedAt, canEdit, enabled, enabledAt, versionId,
// publicVersionId, origin, mine, hasUpdate, in that order. Stored values are copied with their
// JSON type (missing ones as null); a row without a text id gives the id "" and the app id "us:".
// Name, description, icon and definition come from `version` for a scene outside the space when
// one is given (each text falling back to the row's when the version's is empty).
nlohmann::ordered_json user_scene_item(const RequestContext& context, const nlohmann::json& row,
                                       const nlohmann::json* enable_row,
                                       const nlohmann::json* version);
// The same item of a row and version as the gateway stored them, before their loader's reading:
// the item `user_scene_item` gives of the rows the loaders hand on, for readers that skip
// building those rows (the list).
nlohmann::ordered_json stored_scene_item(const RequestContext& context, const nlohmann::json& row,
                                         const nlohmann::json* enable_row,
                                         const nlohmann::json* version);

// `stored_scene_item` with its definition as written text (`written_json`), written straight from
// the stored value where it is its own normal form, or taken as it is from a definition read by
// `stored_definition_text_reading`: the same text once the item is written
// (`dump_json_compact`), for a reader that only writes the item out. `scratch` is a buffer the
// caller keeps from one item to the next.
nlohmann::ordered_json written_scene_item(const RequestContext& context, const nlohmann::json& row,
                                          const nlohmann::json* enable_row,
                                          const nlohmann::json* version, std::string& scratch);

// The row with its definition_json in normal form, as every loader hands rows on.
nlohmann::json with_normal_definition(const nlohmann::json& row);

// The newest 25 scenes of the current space, definitions in normal form.
ApiResult<std::vector<nlohmann::json>> load_space_scenes(const RequestContext& context);
// The same rows as stored, definitions unread, for a reader that builds items with
// `stored_scene_item`; with `definitions`, each row's definition_json read by it.
ApiResult<std::vector<nlohmann::json>> load_space_scene_rows(
    const RequestContext& context, std::shared_ptr<const RowMemberReading> definitions = nullptr);
// One scene by id (no organisation filter: callers apply the rules), definition in normal form.
ApiResult<std::optional<nlohmann::json>> load_user_scene(const RequestContext& context,
                                                         std::string_view id);
// The space's enable rows (at most 220) in the gateway's order; enabled_by only in a team space.
ApiResult<std::vector<nlohmann::json>> load_space_enables(const RequestContext& context);
// One scene only when it exists and belongs to the current space; any other scene reads as none,
// exactly like a missing one, so callers answer both with the same 404.
ApiResult<std::optional<nlohmann::json>> load_scene_in_space(const RequestContext& context,
                                                             std::string_view id);

// The published versions of those ids that exist (each id read once, 100 per request, none
// without ids), definitions in normal form.
ApiResult<std::vector<nlohmann::json>> load_scene_versions(const RequestContext& context,
                                                           std::span<const std::string> ids);
// The same versions as stored, definitions unread.
ApiResult<std::vector<nlohmann::json>> load_scene_version_rows(const RequestContext& context,
                                                               std::span<const std::string> ids);
// One version; none without an id (no request) or when it does not exist.
ApiResult<std::optional<nlohmann::json>> load_scene_version(const RequestContext& context,
                                                            const std::optional<std::string>& id);

// The first row whose scene_id is text equal to `scene_id`; rows of other shapes are passed over.
const nlohmann::json* find_row_for_scene(std::span<const nlohmann::json> rows,
                                         std::string_view scene_id);
// The first row whose id is text equal to `id`.
const nlohmann::json* find_row_by_id(std::span<const nlohmann::json> rows, std::string_view id);

}  // namespace corvane
