// A catalogue adjustment plan: a list of create, update and merge operations on a team's label
// catalogue, proposed by the AI in the adjustment chat and published by the apply route. The
// cleaner turns the AI's raw operations into the one canonical form, dropping what does not fit;
// the checks accept or reject a whole plan sent back by the page; the order, the snapshots and the
// reclassification request serve the apply route. Every function here is pure and safe from any
// thread; none reads the gateway or the local database.
//
// Both sides keep the catalogue two levels deep: a label is only ever placed under a label that
// is top-level and stays so (an existing top-level label the plan does not move, or a label the
// plan creates at the top level), a label with children (in the catalogue or in the plan) is
// never moved under another label, and no label that has or receives children is merged. Merges
// can all be applied in order: a label is merged away into one target only (an identical merge
// may repeat) and merges never form a cycle. The cleaner keeps only operations the checks accept,
// so a plan the chat calls ready is publishable.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "api/labels/catalogue.h"
#include "api/label_ai/orl_reclassify.h"

namespace corvane {

inline constexpr std::size_t kAdjustMaxOperations = 30;
inline constexpr std::size_t kAdjustNameChars = 20;
inline constexpr std::size_t kAdjustTempIdChars = 40;
inline constexpr std::size_t kAdjustReasonChars = 200;
inline constexpr std::size_t kAdjustDescriptionChars = 500;

// What the plan rules need of a catalogue: its keys, the keys of its top-level labels and the
// keys some label names as its parent.
struct AdjustCatalogue {
    std::unordered_set<std::string> keys;
    std::unordered_set<std::string> top_level;
    std::unordered_set<std::string> parents;
};

// From label prompt objects (or the onboarding wizard's drafts in that form): an entry counts when
// its "key" is a text; its "parentKey" when a non-empty text names its parent.
AdjustCatalogue adjust_catalogue_from_prompts(const nlohmann::json& labels);
AdjustCatalogue adjust_catalogue_from_labels(const std::vector<EmailLabel>& labels);

// Trimmed, every "," and "，" made a blank, the first 20 characters, trimmed again; empty when
// nothing is left.
std::string clean_label_name(std::string_view text);

// The AI's raw `operations` cleaned against the catalogue (label prompt objects): of the first 30
// objects, the ones that fit, each rewritten into its canonical form with its id, in the AI's
// order. Never fails: anything unusable gives an empty array.
nlohmann::json clean_adjust_operations(const nlohmann::json& operations,
                                       const nlohmann::json& catalogue);

// The page's plan checked whole against the live catalogue: 1 to 30 objects, each a valid
// operation, unique tempIds of [A-Za-z0-9_-] that name no catalogue label, and the two-level rules
// above. The normalized operations in plan order, or none when any check fails.
std::optional<std::vector<nlohmann::json>> normalize_adjust_operations(
    const nlohmann::json& plan, const AdjustCatalogue& catalogue);

// Apply order: top-level creates, child creates, updates, then merges so that a merge into a
// label comes before the merge of that label away (a cycle is broken at its first member).
// Operations of any other type are left out.
std::vector<nlohmann::json> order_adjust_operations(const std::vector<nlohmann::json>& operations);

// One {"description","key","name","parentKey"} per label, parentKey null at the top level,
// stably sorted by key bytes.
std::vector<nlohmann::json> catalog_snapshot_entries(const std::vector<EmailLabel>& catalogue);

// The same from the page's baseline elements: an element counts when its key, name and
// description are texts (taken as they are); its parentKey of any type, null when missing.
std::vector<nlohmann::json> baseline_snapshot_entries(const nlohmann::json& baseline);

// Same length and every entry equal as JSON values ("" differs from null).
bool snapshots_match(const std::vector<nlohmann::json>& a, const std::vector<nlohmann::json>& b);

// The tempIds of the plan's create operations.
std::unordered_set<std::string> create_temp_ids(const std::vector<nlohmann::json>& operations);

// What an applied plan queues for reclassification: merge targets and changed labels (byte
// order, once each), no subjects, untagged mail whenever the plan held anything.
ReclassifyRequest reclassify_request_from_plan(const std::vector<nlohmann::json>& operations);

}  // namespace corvane
