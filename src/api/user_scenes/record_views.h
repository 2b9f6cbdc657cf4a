// The steps the scene reads apply to rows already loaded: which scenes the list shows and in what
// order, which switched-on scenes it still has to fetch, which published versions it loads and
// which version each listed scene shows; and, for the works side, which scenes a space runs under
// which names. Nothing here talks to the gateway or fails: a column of the wrong type counts as
// absent. The returned pointers and views point into the rows passed in, which must outlive them.
// Pure; any thread may call these.
#pragma once

#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "api/labels/catalogue.h"
#include "gateway/request_context.h"

namespace corvane {

using SceneIdSet = std::unordered_set<std::string_view>;

// Adds the text id of every row of both lists to `ids`.
void collect_listed_scene_ids(std::span<const nlohmann::json> own,
                              std::span<const nlohmann::json> community, SceneIdSet& ids);
// The text scene_id of every enable row switched on (boolean true) whose scene is not listed, in
// enable-row order.
std::vector<std::string> missing_enabled_scene_ids(std::span<const nlohmann::json> enables,
                                                   const SceneIdSet& listed);
// The rows to list: every own row; then each community row outside the current space that is not
// an own id; then each fetched row that is not an own id.
std::vector<const nlohmann::json*> select_visible_scenes(const RequestContext& context,
                                                         std::span<const nlohmann::json> own,
                                                         std::span<const nlohmann::json> community,
                                                         std::span<const nlohmann::json> fetched,
                                                         const SceneIdSet& own_ids);
// For each visible row outside the space, the text version_id of its first enable row (switched
// on or not); for each visible row, its text public_version_id. Each once, in that order.
std::vector<std::string> collect_shown_version_ids(const RequestContext& context,
                                                   std::span<const nlohmann::json* const> visible,
                                                   std::span<const nlohmann::json> enables);
// The text id of each visible row read without its definition (no "definition_json" member) that
// shows its own content: a row of the space, or one from outside whose shown version is not among
// `versions`. Each once, in order.
std::vector<std::string> ids_showing_unread_definitions(const RequestContext& context,
                                                        std::span<const nlohmann::json* const> visible,
                                                        std::span<const nlohmann::json> enables,
                                                        std::span<const nlohmann::json> versions);
// One item per visible row, in order, each with its first enable row and the loaded version
// `shown_version_id` names; rows and versions as the gateway stored them (`stored_scene_item`).
nlohmann::ordered_json build_scene_items(const RequestContext& context,
                                         std::span<const nlohmann::json* const> visible,
                                         std::span<const nlohmann::json> enables,
                                         std::span<const nlohmann::json> versions);
// The same items with each definition as written text (`written_scene_item`): the same text once
// written with `dump_json_compact`, for the list's answer.
nlohmann::ordered_json build_written_scene_items(const RequestContext& context,
                                                 std::span<const nlohmann::json* const> visible,
                                                 std::span<const nlohmann::json> enables,
                                                 std::span<const nlohmann::json> versions);

// For each scene outside the current space, the text version_id of its first enable row.
std::vector<std::string> outside_scene_version_ids(const RequestContext& context,
                                                   std::span<const nlohmann::json> scenes,
                                                   std::span<const nlohmann::json> enables);
// The text scene_id of each row, in order, repeats kept.
std::vector<std::string> enabled_scene_ids(std::span<const nlohmann::json> enables);
// (app id, display name) for each switched-on row, in order: a scene of the space under its own
// name; a scene from outside only through a loaded version (the followed one, else the public
// one) under that version's non-empty name, else the scene's name. Rows without a scene or a
// usable name give nothing.
std::vector<std::pair<std::string, std::string>> enabled_scene_entries(
    const RequestContext& context, std::span<const nlohmann::json> enabled,
    std::span<const nlohmann::json> scenes, std::span<const nlohmann::json> versions);

// One display text per key, in order: "<parent name> / <name>" for a catalogue label with a parent
// key (the parent key itself when no label has it), the name for a top-level label, the key for
// a key no label has. The first catalogue label of a key decides.
std::vector<std::string> resolve_label_names(const std::vector<std::string>& keys,
                                             const std::vector<EmailLabel>& catalogue);

}  // namespace corvane
