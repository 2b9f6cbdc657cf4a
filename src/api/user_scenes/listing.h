// Reading scenes: the apps page's list (GET user-scenes) and one scene for the editor
// (GET user-scenes/{id}), and, for the works pages and team assignment, the scenes a space runs
// and the display names of scene app ids. Every read follows the access rules of records.h: a
// scene shows when it belongs to the current space, the space runs it, or it is public; any other
// scene reads as missing. Blocking: call on the blocking pool. Gateway failures are the reply of
// `map_gateway_error`; nothing partial is ever answered.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/api_result.h"
#include "api/http.h"
#include "api/works/scene_names.h"
#include "core/app_state.h"
#include "gateway/request_context.h"

namespace corvane {

// 200 {"items": [UserSceneItem…]}: the space's newest 25 scenes, then the newest 200 public ones
// from outside the space, then the switched-on scenes neither list holds. Three selects (the
// enables beside the two scene reads, which go one after the other), plus one per started 100
// such scenes and one per started 100 versions to show (each side by side), and one per started
// 100 scenes from outside that show their own definition for want of a loaded version.
ApiReply list_user_scenes(const AppState& state);
// 200 {"item": UserSceneItem}; 404 "插件不存在" for an id that is not a hyphenated UUID (before
// any scene is read) and for a scene that does not exist or is hidden from the space.
ApiReply get_user_scene(const AppState& state, std::string_view id);

// The item of one visible scene, or none. At most three selects.
ApiResult<std::optional<nlohmann::ordered_json>> load_scene_item(const RequestContext& context,
                                                                 std::string_view id);

// (app id, display name) of every scene the space has switched on, in enable-row order: its own
// scenes under their current names, others only through a loadable published version.
ApiResult<std::vector<std::pair<std::string, std::string>>> load_enabled_scenes(
    const RequestContext& context);
// App id → display name for the scene app ids among `app_ids`; no request without any.
ApiResult<SceneNameMap> load_scene_names(const RequestContext& context,
                                         std::span<const std::string> app_ids);

}  // namespace corvane
