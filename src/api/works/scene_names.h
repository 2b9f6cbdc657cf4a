// How works name the scenes that made them: which app ids name a user scene ("us:" and the
// scene's id), which name a scene is shown under in a space, and which enable rows count as
// switched on. The scene lookups that load the rows live with the scenes
// (api/user_scenes/listing.h); these are the rules they apply. Pure; any thread may call them.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "gateway/request_context.h"

namespace corvane {

// App id ("us:" and the scene id) → display name.
using SceneNameMap = std::map<std::string, std::string>;

// The rows whose "enabled" is exactly the boolean true, in order (a text "true" does not count).
std::vector<nlohmann::json> keep_enabled_rows(std::span<const nlohmann::json> rows);

// Adds to `ids` the scene id of every app id that is "us:" followed by a hyphenated UUID (either
// letter case, kept as written); every other app id is passed over.
void collect_user_scene_ids(std::span<const std::string> app_ids, std::set<std::string>& ids);

// For each scene row with a text id: the name of the version its first enable row follows, when
// the scene lies outside the current space and that version is among `versions` with a text name
// (an empty one too); else the scene's own text name; else no entry. A later row with the same id
// replaces an earlier one.
SceneNameMap map_scene_display_names(const RequestContext& context,
                                     std::span<const nlohmann::json> scenes,
                                     std::span<const nlohmann::json> enables,
                                     std::span<const nlohmann::json> versions);

}  // namespace corvane
