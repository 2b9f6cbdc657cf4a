/*
 * Applies the naming rules to rows and ids the caller has already loaded, so nothing here reads
 * the gateway. Collecting strips the prefix from app ids to get bare scene ids, and the name map
 * puts it back, so its keys compare directly with a work's app id.
 */
#include "api/works/scene_names.h"

#include "api/user_scenes/records.h"
#include "api/user_scenes/row_fields.h"
#include "base/uuid.h"

namespace corvane {

std::vector<nlohmann::json> keep_enabled_rows(std::span<const nlohmann::json> rows) {
    std::vector<nlohmann::json> kept;
    for (const nlohmann::json& row : rows) {
        if (row_member(row, "enabled") == true) kept.push_back(row);
    }
    return kept;
}

void collect_user_scene_ids(std::span<const std::string> app_ids, std::set<std::string>& ids) {
    for (const std::string& app_id : app_ids) {
        // The prefix and a 36-character UUID make 39 characters; checking both first keeps the cut
        // below inside the text.
        if (app_id.size() != kUserScenePrefix.size() + 36 || !app_id.starts_with(kUserScenePrefix))
            continue;
        std::string_view id = std::string_view(app_id).substr(kUserScenePrefix.size());
        if (is_uuid(id)) ids.emplace(id);
    }
}

SceneNameMap map_scene_display_names(const RequestContext& context,
                                     std::span<const nlohmann::json> scenes,
                                     std::span<const nlohmann::json> enables,
                                     std::span<const nlohmann::json> versions) {
    SceneNameMap names;
    for (const nlohmann::json& scene : scenes) {
        const std::string* id = row_text(scene, "id");
        if (id == nullptr) continue;
        const std::string* name = nullptr;
        // For a scene from elsewhere, a missing enable row, version id, version or name leaves
        // `name` null, and the scene's own name is used below.
        if (!row_in_current_space(context, scene)) {
            const nlohmann::json* enable = find_row_for_scene(enables, *id);
            const std::string* followed =
                enable != nullptr ? row_text(*enable, "version_id") : nullptr;
            const nlohmann::json* version =
                followed != nullptr ? find_row_by_id(versions, *followed) : nullptr;
            if (version != nullptr) name = row_text(*version, "name");
        }
        if (name == nullptr) name = row_text(scene, "name");
        // Skipping here keeps an entry that an earlier row with the same id has made.
        if (name == nullptr) continue;
        names.insert_or_assign(std::string(kUserScenePrefix) + *id, *name);
    }
    return names;
}

}  // namespace corvane
