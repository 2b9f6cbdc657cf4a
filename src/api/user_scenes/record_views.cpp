/*
 * Joins scene, enable and version rows in memory, for the scene list and for the (app id, name)
 * pairs of switched-on scenes. For the list, the set of listed ids tells which enabled scenes are
 * still to be fetched, the visible rows then tell which versions to load, and the loaded versions
 * are joined back onto those visible rows to make the items. The steps share no state but the rows
 * themselves: sets and indexes hold views into their strings and the visible list holds pointers
 * to them, so the row vectors must not be changed or moved between steps.
 */
#include "api/user_scenes/record_views.h"

#include <unordered_map>

#include "api/user_scenes/records.h"
#include "api/user_scenes/row_fields.h"

namespace corvane {

namespace {

// Appends `id` when it is text and not yet taken.
void add_once(const std::string* id, SceneIdSet& seen, std::vector<std::string>& out) {
    // The set views the row's own string rather than the copy in `out`, because `out` may move its
    // strings as it grows and would leave the views dangling.
    if (id != nullptr && seen.insert(*id).second) out.push_back(*id);
}

// A row without a text id is never an own row, so this test does not keep it out of the visible
// list.
bool is_own_id(const nlohmann::json& row, const SceneIdSet& own_ids) {
    const std::string* id = row_text(row, "id");
    return id != nullptr && own_ids.contains(*id);
}

const nlohmann::json* enable_row_of(const nlohmann::json& row,
                                    std::span<const nlohmann::json> enables) {
    const std::string* id = row_text(row, "id");
    return id != nullptr ? find_row_for_scene(enables, *id) : nullptr;
}

}  // namespace

void collect_listed_scene_ids(std::span<const nlohmann::json> own,
                              std::span<const nlohmann::json> community, SceneIdSet& ids) {
    // The loop copies two spans, not rows, so the views put in `ids` point into the caller's data
    // and stay good after the return.
    for (auto rows : {own, community}) {
        for (const nlohmann::json& row : rows) {
            if (const std::string* id = row_text(row, "id")) ids.insert(*id);
        }
    }
}

std::vector<std::string> missing_enabled_scene_ids(std::span<const nlohmann::json> enables,
                                                   const SceneIdSet& listed) {
    std::vector<std::string> ids;
    for (const nlohmann::json& row : enables) {
        // The comparison is with the JSON boolean, so a stored "true" or 1 counts as switched off.
        if (row_member(row, "enabled") != true) continue;
        const std::string* id = row_text(row, "scene_id");
        // `listed` is not extended here, so two switched-on rows for one unlisted scene give its
        // id twice.
        if (id != nullptr && !listed.contains(*id)) ids.push_back(*id);
    }
    return ids;
}

std::vector<const nlohmann::json*> select_visible_scenes(const RequestContext& context,
                                                         std::span<const nlohmann::json> own,
                                                         std::span<const nlohmann::json> community,
                                                         std::span<const nlohmann::json> fetched,
                                                         const SceneIdSet& own_ids) {
    std::vector<const nlohmann::json*> visible;
    visible.reserve(own.size() + community.size() + fetched.size());
    for (const nlohmann::json& row : own) visible.push_back(&row);
    for (const nlohmann::json& row : community) {
        // Lying in the space is enough to drop a community row, even when `own` does not hold it;
        // fetched rows are judged by id alone. Community and fetched rows are not compared with
        // each other, so a scene in both would be listed twice. Fetching just the ids
        // `missing_enabled_scene_ids` gives, with the community ids in its set, prevents that.
        if (!row_in_current_space(context, row) && !is_own_id(row, own_ids)) visible.push_back(&row);
    }
    for (const nlohmann::json& row : fetched) {
        if (!is_own_id(row, own_ids)) visible.push_back(&row);
    }
    return visible;
}

namespace {

// The first row of each text value of `column`: a list at its caps looks up 445 scenes among 220
// enable rows and 420 versions.
std::unordered_map<std::string_view, const nlohmann::json*> first_rows_by(std::span<const nlohmann::json> rows,
                                                                          std::string_view column) {
    std::unordered_map<std::string_view, const nlohmann::json*> index;
    index.reserve(rows.size());
    for (const nlohmann::json& row : rows) {
        // `emplace` leaves an existing key alone, so the first row wins, as in a scan from the
        // front. With 445 scenes and 220 enable rows, scanning per scene could take 445 x 220 =
        // 97,900 comparisons; the index needs one lookup per scene.
        if (const std::string* key = row_text(row, column)) index.emplace(*key, &row);
    }
    return index;
}

// Accepts a null key so that the result of `row_text` can be passed in unchecked.
const nlohmann::json* indexed(const std::unordered_map<std::string_view, const nlohmann::json*>& index,
                              const std::string* key) {
    if (key == nullptr) return nullptr;
    auto it = index.find(*key);
    return it == index.end() ? nullptr : it->second;
}

}  // namespace

std::vector<std::string> collect_shown_version_ids(const RequestContext& context,
                                                   std::span<const nlohmann::json* const> visible,
                                                   std::span<const nlohmann::json> enables) {
    std::vector<std::string> ids;
    SceneIdSet seen;
    const auto enable_of = first_rows_by(enables, "scene_id");
    for (const nlohmann::json* row : visible) {
        if (!row_in_current_space(context, *row)) {
            // Both ids are collected for an outside row because `shown_version_id` may settle on
            // either. With v1 followed and v2 public, the row shows v1 while switched on and v2
            // while switched off.
            if (const nlohmann::json* enable = indexed(enable_of, row_text(*row, "id")))
                add_once(row_text(*enable, "version_id"), seen, ids);
        }
        add_once(row_text(*row, "public_version_id"), seen, ids);
    }
    return ids;
}

std::vector<std::string> ids_showing_unread_definitions(const RequestContext& context,
                                                        std::span<const nlohmann::json* const> visible,
                                                        std::span<const nlohmann::json> enables,
                                                        std::span<const nlohmann::json> versions) {
    std::vector<std::string> ids;
    SceneIdSet seen;
    const auto enable_of = first_rows_by(enables, "scene_id");
    const auto version_of = first_rows_by(versions, "id");
    for (const nlohmann::json* row : visible) {
        // Only the presence of the key counts: a "definition_json" of null has been read and is
        // not asked for again.
        if (!row->is_object() || row->contains("definition_json")) continue;
        if (!row_in_current_space(context, *row)) {
            const nlohmann::json* enable = indexed(enable_of, row_text(*row, "id"));
            const std::optional<std::string> shown = shown_version_id(context, *row, enable);
            // A loaded version supplies the definition, so the row's own is not needed. If the
            // version was not loaded, the item falls back to the row, whose definition must then
            // be read.
            if (shown && indexed(version_of, &*shown) != nullptr) continue;
        }
        add_once(row_text(*row, "id"), seen, ids);
    }
    return ids;
}

namespace {

template <class Item>
nlohmann::ordered_json scene_items(const RequestContext& context,
                                   std::span<const nlohmann::json* const> visible,
                                   std::span<const nlohmann::json> enables,
                                   std::span<const nlohmann::json> versions, Item item_of) {
    const auto enable_of = first_rows_by(enables, "scene_id");
    const auto version_of = first_rows_by(versions, "id");
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    // The JSON type has no `reserve` of its own, so the underlying vector is reached through
    // `get_ref`, which throws unless the value is already an array.
    items.get_ref<nlohmann::ordered_json::array_t&>().reserve(visible.size());
    for (const nlohmann::json* row : visible) {
        const nlohmann::json* enable = indexed(enable_of, row_text(*row, "id"));
        const std::optional<std::string> shown = shown_version_id(context, *row, enable);
        // Null both when the row shows its own content and when the named version was not loaded;
        // the item is built from the row in either case.
        const nlohmann::json* version = shown ? indexed(version_of, &*shown) : nullptr;
        items.push_back(item_of(*row, enable, version));
    }
    return items;
}

}  // namespace

nlohmann::ordered_json build_scene_items(const RequestContext& context,
                                         std::span<const nlohmann::json* const> visible,
                                         std::span<const nlohmann::json> enables,
                                         std::span<const nlohmann::json> versions) {
    return scene_items(context, visible, enables, versions,
                       [&](const nlohmann::json& row, const nlohmann::json* enable, const nlohmann::json* version) {
                           return stored_scene_item(context, row, enable, version);
                       });
}

nlohmann::ordered_json build_written_scene_items(const RequestContext& context,
                                                 std::span<const nlohmann::json* const> visible,
                                                 std::span<const nlohmann::json> enables,
                                                 std::span<const nlohmann::json> versions) {
    // Kept outside the callback so that one buffer serves all rows; `written_scene_item` clears it
    // before writing.
    std::string scratch;
    return scene_items(context, visible, enables, versions,
                       [&](const nlohmann::json& row, const nlohmann::json* enable, const nlohmann::json* version) {
                           return written_scene_item(context, row, enable, version, scratch);
                       });
}

std::vector<std::string> outside_scene_version_ids(const RequestContext& context,
                                                   std::span<const nlohmann::json> scenes,
                                                   std::span<const nlohmann::json> enables) {
    std::vector<std::string> ids;
    for (const nlohmann::json& scene : scenes) {
        if (row_in_current_space(context, scene)) continue;
        // The first enable row decides even if it has no version id; later rows for the same scene
        // are not tried.
        const nlohmann::json* enable = enable_row_of(scene, enables);
        if (enable == nullptr) continue;
        if (const std::string* version = row_text(*enable, "version_id")) ids.push_back(*version);
    }
    return ids;
}

// The "enabled" column is not read here, nor in `enabled_scene_entries`; both take the rows they
// get as switched on.
std::vector<std::string> enabled_scene_ids(std::span<const nlohmann::json> enables) {
    std::vector<std::string> ids;
    for (const nlohmann::json& row : enables) {
        if (const std::string* id = row_text(row, "scene_id")) ids.push_back(*id);
    }
    return ids;
}

std::vector<std::pair<std::string, std::string>> enabled_scene_entries(
    const RequestContext& context, std::span<const nlohmann::json> enabled,
    std::span<const nlohmann::json> scenes, std::span<const nlohmann::json> versions) {
    std::vector<std::pair<std::string, std::string>> entries;
    for (const nlohmann::json& row : enabled) {
        const std::string* scene_id = row_text(row, "scene_id");
        if (scene_id == nullptr) continue;
        const nlohmann::json* scene = find_row_by_id(scenes, *scene_id);
        if (scene == nullptr) continue;
        const std::string* name = nullptr;
        if (row_in_current_space(context, *scene)) {
            name = row_text(*scene, "name");
        } else {
            const nlohmann::json* version = nullptr;
            if (const std::string* followed = row_text(row, "version_id"))
                version = find_row_by_id(versions, *followed);
            // A followed version that was not loaded gives way to the public one. The list
            // differs: with v1 followed but not loaded and v2 public and loaded, this takes the
            // name from v2, while the list item stays with v1 and so shows the row itself.
            if (version == nullptr) {
                if (const std::string* published = row_text(*scene, "public_version_id"))
                    version = find_row_by_id(versions, *published);
            }
            // The scene's own name does not stand in for a missing version, so an outside scene
            // without a loaded version is left out.
            if (version == nullptr) continue;
            const std::string* version_name = row_text(*version, "name");
            name = version_name != nullptr && !version_name->empty() ? version_name
                                                                      : row_text(*scene, "name");
        }
        if (name == nullptr) continue;
        // The same prefix and id make up "appId" in the scene items, so the two can be matched.
        entries.emplace_back(std::string(kUserScenePrefix) + *scene_id, *name);
    }
    return entries;
}

std::vector<std::string> resolve_label_names(const std::vector<std::string>& keys,
                                             const std::vector<EmailLabel>& catalogue) {
    auto find = [&](std::string_view key) -> const EmailLabel* {
        for (const EmailLabel& label : catalogue)
            if (label.key == key) return &label;
        return nullptr;
    };
    std::vector<std::string> names;
    names.reserve(keys.size());
    for (const std::string& key : keys) {
        const EmailLabel* label = find(key);
        if (label == nullptr) {
            names.push_back(key);
        } else if (label->parent_key) {
            // Just one level is resolved, so a parent's own parent is not shown. A label named
            // "Invoices" whose parent is named "Finance" gives "Finance / Invoices".
            const EmailLabel* parent = find(*label->parent_key);
            names.push_back((parent != nullptr ? parent->name : *label->parent_key) + " / " + label->name);
        } else {
            names.push_back(label->name);
        }
    }
    return names;
}

}  // namespace corvane
