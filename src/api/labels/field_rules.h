// The rules a label's editable fields meet before a label is created or changed: the body's field
// members checked and cleaned, example lines normalised, the fields an AI catalogue adjustment may
// set, who may see a members-only label, the two-level tree and the one-name-per-team rule. Pure
// functions over the request's JSON, the catalogue and the caller's profile id.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/api_result.h"
#include "api/labels/catalogue.h"
#include "gateway/failures.h"

namespace corvane {

inline constexpr std::size_t kLabelNameMax = 20;
inline constexpr std::size_t kLabelDescriptionMax = 500;
inline constexpr std::size_t kLabelExamplesMax = 2000;
inline constexpr std::size_t kLabelExampleLinesMax = 10;
inline constexpr std::size_t kTeamLabelsMax = 100;
inline constexpr std::string_view default_label_color = "violet";

// The field members of one request after the checks; an absent field was not given.
struct LabelFieldPatch {
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::string> examples;
    std::optional<std::string> color;
    std::optional<std::string> visibility;
    std::optional<std::vector<std::string>> visible_profile_ids;
    std::optional<bool> enabled;
    std::optional<bool> allow_overlap;
};

// Reads "name", "description", "examples", "color", "enabled", "allowOverlap", "visibility" and
// "visibleProfileIds" in that order; the first member that breaks its rule answers 400 with its
// text. A null member counts as given and fails its type check. Other members are ignored.
ApiResult<LabelFieldPatch> validate_label_fields(const nlohmann::json& body);

// Non-empty trimmed lines, the first 10, joined by "\n"; past 2,000 characters only the whole
// lines that fit stay (none when the first line alone does not).
std::string clip_label_examples(std::string_view text);

// What an AI catalogue adjustment may set: name and description, and the colour when
// `keep_color` (a new label).
LabelFieldPatch restrict_ai_adjust_fields(LabelFieldPatch patch, bool keep_color);

// The visibility and profile list to store: "everyone" with no profiles, or "members" with a
// non-empty list that names only the caller.
ApiResult<std::pair<std::string, std::vector<std::string>>> resolve_label_visibility(
    const LabelFieldPatch& patch, const std::string& current_visibility,
    const std::vector<std::string>& current_profile_ids, std::string_view profile_id);

// The parent the body's "parentKey" names (null: top level), kept to two levels; `own_key` is
// the changed label's key (none for a new label).
ApiResult<std::optional<EmailLabel>> resolve_label_parent(const std::vector<EmailLabel>& catalogue,
                                                          const nlohmann::json& parent_key,
                                                          std::optional<std::string_view> own_key);

// True when a label other than `own_key` has `name` in full lower case.
bool label_name_taken(const std::vector<EmailLabel>& catalogue, std::string_view name,
                      std::optional<std::string_view> own_key);

// 409 "已经有叫「name」的分类了，换个名字".
ApiError duplicate_label_name_error(std::string_view name);

// A duplicate refusal of a write that carried a name answers as the name check does; every
// other failure goes through `map_gateway_error`.
ApiError map_label_write_error(GatewayError error, const std::optional<std::string>& name);

}  // namespace corvane
