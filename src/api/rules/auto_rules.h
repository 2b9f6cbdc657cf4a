// A team's auto no-action rules: mail matching a rule's conditions needs no action, so AI
// screening marks it so instead of putting it up for triage. The rules live on the gateway
// (`mail_auto_no_action_rules`); the four routes list, create (also as a one-click rule for one
// sender), change and remove them. Conditions: the kinds combine with AND, the entries of one kind
// with OR, an empty kind places no condition. Blocking handlers, run on the blocking pool.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/api_result.h"
#include "api/http.h"
#include "core/app_state.h"
#include "base/time_text.h"

namespace corvane {

inline constexpr std::size_t kRuleNameMaxChars = 180;
inline constexpr std::size_t kRuleConditionMaxEntries = 100;

struct RuleConditions {
    std::vector<std::string> sender_addresses;
    std::vector<std::string> sender_domains;  // without leading "@"
    std::vector<std::string> labels;
    std::vector<std::string> subject_keywords;

    bool empty() const {
        return sender_addresses.empty() && sender_domains.empty() && labels.empty() &&
               subject_keywords.empty();
    }
};

// One row of the rule table, as the listing and the sender shortcut read it.
struct AutoNoActionRule {
    std::string id;
    RuleConditions conditions;
    bool enabled = true;
};

// The normal form of any JSON value: per kind the distinct trimmed texts, the first 100, domains
// without their leading "@".
RuleConditions parse_rule_conditions(const nlohmann::json& value);

// {"labels","senderAddresses","senderDomains","subjectKeywords"}, each an array of texts.
nlohmann::json rule_conditions_json(const RuleConditions& conditions);

// The valid rule fields of a body ("name", "enabled", "priority", "conditions"), or the first
// failure (400). Full mode requires name and conditions; partial mode skips absent fields.
ApiResult<nlohmann::json> validate_rule_fields(const nlohmann::json& body, bool partial);

// A sender address the shortcut accepts: one "@", not first, something after it, no white space.
bool is_rule_sender_address(std::string_view address);

// The first enabled rule whose only condition is sender addresses, one of which is `address`
// (trimmed, lower-cased on both sides).
const AutoNoActionRule* find_sender_only_rule(const std::vector<AutoNoActionRule>& rules,
                                              std::string_view address);

ApiReply list_auto_rules(const AppState& state);
ApiReply create_auto_rule(const AppState& state, const ApiRequest& request);
ApiReply update_auto_rule(const AppState& state, const ApiRequest& request,
                          const std::function<SysTime()>& now);
ApiReply delete_auto_rule(const AppState& state, const ApiRequest& request);

}  // namespace corvane
