// The small operations the personal feedback routes share: the two context reads (the space's
// active personal guidance and the mail's last manual label edit), the rules and labels a mail's
// context offers, the cleaning of the texts the AI writes into a plan, the JSON shapes in which
// labels, rules and rewrites travel to the AI, the page and the gateway, the checks that a plan
// still fits the rules it was made against, and the steps the rule writers use.
//
// Everything is pure and shares nothing, except the two loads, which block on one gateway read
// each and may run side by side on any threads. Characters are Unicode scalar values; white space
// is the Unicode White_Space property.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/feedback/records.h"
#include "api/guidance/guidance.h"
#include "base/api_result.h"
#include "gateway/request_context.h"

namespace corvane {

// --- Loading the context ---

struct ActiveGuidance {
    std::string id;
    GuidanceContent content;
};

// The space's active ai_guidance_versions row ("id,content", by team and status "active"): none
// without a row or when its id is not a text. Gateway failures are the `map_gateway_error` reply.
ApiResult<std::optional<ActiveGuidance>> load_active_guidance_version(const RequestContext& context);

// The "metadata" of the mail's newest "labels_edited" event made by the user (ties on created_at
// broken by the higher id), copied whatever its kind; null without such an event.
ApiResult<nlohmann::json> load_last_label_edit_metadata(const RequestContext& context,
                                                        std::string_view mail_id);

// The labels the user took off by hand, while the mail still shows that edit's result: empty
// unless the metadata is an object whose "to" texts are exactly the mail's current keys; then the
// "from" texts that are context labels, not on the mail again, each once, in "from" order.
std::vector<std::string> labels_removed_by_last_edit(const nlohmann::json& metadata,
                                                     const std::vector<std::string>& current_keys,
                                                     const std::vector<std::string>& label_keys);

// The rule at `index` of the active guidance as it applies to a mail from `sender_domain` (empty
// when the mail has none): kept when its action type stands for a handling and its domain is
// empty or covers the sender's (subdomains count).
std::optional<MatchingRule> matching_rule_for_mail(const GuidanceRule& rule, std::uint64_t index,
                                                   std::string_view sender_domain);

// --- JSON shapes ---

// For the AI: [{"description" (first 500 characters),"key","name"}].
nlohmann::json catalogue_labels_json(const std::vector<FeedbackLabel>& labels);
// For the AI: [{"handling","id" (the index),"note","senderDomain","subject"}].
nlohmann::json matching_rules_json(const std::vector<MatchingRule>& rules);
// For the page: [{"key","name"}].
nlohmann::json feedback_labels_json(const std::vector<FeedbackLabel>& labels);
// For the page: [{"handling","id","note","senderDomain"}] (no subject).
nlohmann::json feedback_rules_json(const std::vector<MatchingRule>& rules);
// [{"description","labelKey","original"}], in plan order.
nlohmann::json label_rewrites_json(const std::vector<LabelRewrite>& rewrites);
// Appends {"description","key","original"} per rewrite to `array` (an array; anything else is
// replaced by one) and gives it: the form the gateway's label-rule procedure takes.
nlohmann::json label_rewrites_rpc_json(const std::vector<LabelRewrite>& rewrites,
                                       nlohmann::json array);
// [{"key","name"}] per key, the name of the first context label with that key, else the key.
nlohmann::json label_refs_json(const std::vector<std::string>& keys,
                               const std::vector<FeedbackLabel>& labels);

// --- Reading the AI's plan ---

// A plan text made safe and short: "" for anything but a JSON text; controls (and the blank)
// made blanks, the reserved prompt markers removed, every run of two or more white-space
// characters one blank (a single one kept as it is), trimmed, then the first `max_chars`.
std::string clean_plan_text(const nlohmann::json& value, std::size_t max_chars);

// A position as a plan writes it: a non-negative whole number (a float above 2^64-1 gives
// 2^64-1) or a text of ASCII digits only that fits 64 bits; none for everything else.
std::optional<std::uint64_t> json_non_negative_integer(const nlohmann::json& value);

// Appends `text` with every control character but the line feed, and DEL, made one blank.
void push_text_keeping_line_feeds(std::string_view text, std::string& out);

// --- Checking a plan against the current rules ---

// Whether the proposal's "baseVersionId" (a non-empty text, else none) is the context's active
// version: with no active version only a plan without a base fits.
bool guidance_base_version_current(const nlohmann::json& proposal, const FeedbackContext& context);

// Whether every rewrite still starts from the catalogue's description: the proposal's first
// "rewrites" entry naming the rewrite's label ("labelKey", or "label" when that is absent or
// null) must carry that description as its text "original".
bool label_rewrites_unchanged(const nlohmann::json& proposal,
                              const std::vector<LabelRewrite>& rewrites,
                              const std::vector<FeedbackLabel>& labels);

// `map` (an object) with every field of `value` put in, same names replaced; a `value` that is
// not an object is dropped.
nlohmann::json merge_object_fields(nlohmann::json map, const nlohmann::json& value);

// --- Trying a plan ---

// One trial mail per row, in row order, each with the work link the map holds for its id.
std::vector<TrialMail> build_trial_candidates(const std::vector<nlohmann::json>& rows,
                                              const std::map<std::string, WorkLink>& work_links);

// --- Applying a confirmed plan ---

// Advances `remaining` past the next rule whose `guidance_rule_key` is not among `keys` and
// gives a copy of it; none when the rules run out.
std::optional<GuidanceRule> next_rule_not_in_keys(std::span<const GuidanceRule>& remaining,
                                                  const std::vector<std::string>& keys);

// Appends one note per label row the label-rule apply gave back, naming the row's "name" (empty
// when not a text), in the page language.
void label_rule_update_notes(const std::vector<nlohmann::json>& rows, std::string_view language,
                             std::vector<std::string>& notes);

}  // namespace corvane
