// Reading the plan a feedback chat proposes, never trusting it: every field normalised against
// the disputed mail's context, what does not fit dropped, a plan that says nothing usable read as
// none; and writing a plan back in the form the page shows and sends again. Pure; any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/feedback/records.h"
#include "api/guidance/guidance.h"
#include "base/api_error.h"

namespace corvane {

// The plan of a proposal (anything; null when absent) read against the context: a handling plan
// ("handling" "handle"/"skip", a cleaned non-empty "rule" of at most 300 characters, the scope,
// the masked subject hint, the conflicts that name a context rule of the other handling, the
// context's version as base), a label plan (at most 5 resolvable labels, at most 2 rewrites of
// labels the plan, the mail or its last manual edit concern, whose cleaned description says
// something new; without "noFit" true both lists must be non-empty), or none (monostate).
FeedbackPlan read_feedback_plan(const nlohmann::json& proposal, const FeedbackContext& context);

// {"baseVersionId","conflicts","handling","issue":"handling","rule","scope","senderDomain",
// "subjectHint"} or {"issue":"label","labels","noFit","rewrites"}; null for no plan.
nlohmann::json feedback_plan_to_json(const FeedbackPlan& plan);

// The key of the first label whose key is the trimmed text, or whose name equals it in full lower
// case; none for anything but a text non-empty after trimming. Only the labels the user may
// choose are passed in, so a plan can never name a hidden or disabled label.
std::optional<std::string> resolve_label_ref(const nlohmann::json& value,
                                             const std::vector<FeedbackLabel>& labels);

// Every run of three or more ASCII digits made one "#"; shorter runs and every other character
// (full-width digits too) copied.
std::string mask_digit_runs(std::string_view text);

// 409 `rules_changed`: the plan was made against rules that changed since.
ApiError rules_changed_error(std::string_view language);

// Copies of the rules whose position (from 0) is not among `conflicts`, in order.
std::vector<GuidanceRule> rules_without_conflicts(const std::vector<GuidanceRule>& examples,
                                                  const std::vector<std::uint64_t>& conflicts);

// The object entries of the proposal's "rewrites" array, in order, borrowed from it; none when
// there is no such array.
std::optional<std::vector<const nlohmann::json*>> rewrite_objects(const nlohmann::json& proposal);

}  // namespace corvane
