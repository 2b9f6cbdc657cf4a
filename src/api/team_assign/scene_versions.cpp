/*
 * Passes both row lists through one shared filter, so an id named by an enable row and again by a
 * scene is listed once.
 */
#include "api/team_assign/scene_versions.h"

#include <unordered_set>

#include "api/user_scenes/row_fields.h"

namespace corvane {

std::vector<std::string> collect_scene_version_ids(std::span<const nlohmann::json> enables,
                                                   std::span<const nlohmann::json> scenes) {
    std::vector<std::string> ids;
    // The views point into the caller's rows, not into ids, whose strings may move as it grows.
    std::unordered_set<std::string_view> seen;
    auto add = [&](const std::string* id) {
        if (id != nullptr && seen.insert(*id).second) ids.push_back(*id);
    };
    for (const nlohmann::json& row : enables) add(row_text(row, "version_id"));
    for (const nlohmann::json& row : scenes) add(row_text(row, "public_version_id"));
    return ids;
}

}  // namespace corvane
