// Applying a confirmed handling plan: the plan becomes a personal guidance rule of the space,
// folded into the active version's rules (the rules it contradicts dropped, room made when the
// list is full) and into the draft's, published through the gateway's procedure together with a
// seed that lets the gateway judge the similar mails again; then the disputed mail is corrected,
// the publish audited, and the answer lists what happened in the page's language.
//
// Blocking: gateway calls one after another. Call from the blocking pool.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/feedback/records.h"
#include "api/guidance/guidance.h"
#include "core/app_state.h"
#include "base/api_result.h"
#include "base/time_text.h"
#include "gateway/request_context.h"

namespace corvane {

// The rule the plan stands for ("fyi" for skip, "action_required" for handle, the rule text as
// note); none when it does not validate as a guidance item.
std::optional<GuidanceRule> guidance_rule_from_plan(const HandlingPlan& plan);

struct RulesWithNewRule {
    std::vector<GuidanceRule> rules;     // at most 20, the new rule last
    std::optional<GuidanceRule> replaced;  // the rule that made room
};

// The rules without those at `drop` (positions from 0), then, when 20 or more remain, without the
// first of the new rule's sender domain (else the first), cut to 19, and the new rule appended.
RulesWithNewRule rules_with_new_rule(const std::vector<GuidanceRule>& rules, const GuidanceRule& rule,
                                     const std::vector<std::uint64_t>& drop);

// `text` with `more` appended.
std::string concat_texts(std::string text, std::string_view more);

// {"published","versionNo","replaced","conflictsRemoved","draftSynced","email","notices"}, or the
// refusal: 400 for a plan that gives no rule, 409 `rules_changed` when the active version is not
// the plan's base (or the gateway says either version moved, after one fresh retry for the
// draft), 503 `schema_missing`, 502 for other refusals. `now` dates the seed's window.
ApiResult<nlohmann::json> apply_guidance_rule_plan(const AppState& state, const RequestContext& context,
                                                   const FeedbackContext& mail, const HandlingPlan& plan,
                                                   const std::function<SysTime()>& now);

}  // namespace corvane
