// What a screened mail's handling state becomes, who decided it and why: the first row of a fixed
// table that applies (platform notice, enforced consequence, auto no-action rule, then the AI's
// action type and importance). Also the recognisers of the platform's own notices and of no-reply
// senders. Pure; any thread may call these.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/rules/auto_rules.h"
#include "api/screening/context.h"
#include "api/screening/screening_answer.h"

namespace corvane {

struct ScreeningDecision {
    std::string reason;                       // shown to users as the state reason
    std::string state;                        // "no_action", "open" or "triaging"
    std::string actor;                        // "system", "rule" or "ai"
    std::optional<std::string> force_reason;  // "enforcement" when a consequence is enforced
};

// `label_keys` are the keys the mail carries after screening (a person's, else the AI's).
ScreeningDecision decide_screening(const ScreeningContext& context, const ScreeningInput& input,
                                   const ScreeningResult& result,
                                   const std::vector<std::string>& label_keys);

// The sender, trimmed and lower-cased, is the built-in no-reply address with a subject holding
// "新建工作流" or "Assigned to you", or is the configured platform sender. An empty setting never
// matches.
bool is_platform_notice(const ScreeningContext& context, std::string_view sender_address,
                        std::string_view subject);

// Every non-empty condition list passes (addresses, domain after the last "@", label keys,
// subject keywords); a rule with no condition matches nothing. `conditions` must already be
// trimmed and lower-cased (`lowered_rule_conditions`); the mail's side is normalised here.
bool rule_matches(const RuleConditions& conditions, std::string_view sender_address,
                  std::string_view subject, const std::vector<std::string>& label_keys);

// An address with an "@" holding, at the start or after one of "+-.@_", "no" and "reply" or
// "do", "not" and "reply" (each joined by at most one of "-._"), followed by its end, one of
// "+-.@_" or a digit: "noreply2@x" and "do-not-reply@x" are, "noreplyteam@x" is not.
bool is_no_reply_sender(std::string_view sender_address);

}  // namespace corvane
