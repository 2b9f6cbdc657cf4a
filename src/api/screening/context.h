// What AI screening loads once per team before it judges that team's mail (catalogue, enabled
// auto no-action rules, the platform's own sending addresses, the auto-archive switch, whether
// the space is personal), and what it reads of one mail's gateway row. The context is built on
// the thread of the round or preview and shared read-only with the screening of each mail.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/api_result.h"
#include "api/labels/catalogue.h"
#include "api/rules/auto_rules.h"
#include "gateway/config.h"
#include "gateway/request_context.h"

namespace corvane {

// At most this many enabled rules are evaluated, in priority, then creation order.
inline constexpr std::size_t kMostScreeningRules = 200;

// One enabled auto no-action rule. Its condition texts are trimmed and lower-cased once, when the
// context is loaded, so matching a mail compares them as they stand.
struct ScreeningRule {
    std::string name;  // empty when the row holds no text
    RuleConditions conditions;
};

struct ScreeningContext {
    std::vector<EmailLabel> labels;         // the whole catalogue, disabled labels included
    std::vector<ScreeningRule> rules;       // evaluation order
    std::optional<std::string> platform_sender;  // trimmed, lower-cased; none when unusable
    // The platform's built-in no-reply address (a setting, read once per load); empty: unset.
    std::string no_reply_address;
    bool ai_auto_archive = true;
    bool is_personal = false;
    // The round's clients; the context must not outlive them.
    const GatewayClient* gateway = nullptr;
    const RequestContext* request = nullptr;
};

// The screening's read of one gateway mail row; never fails. `edited_labels` is present only when
// "labels_edited_at" is not null (then the labels a person set, possibly none).
struct ScreeningInput {
    std::string id;
    std::string team_id;
    std::string sender_address;
    std::string subject;
    std::string received_at;
    std::optional<std::string> sender_name;
    std::optional<std::vector<std::string>> edited_labels;
    std::optional<std::string> mail_id;  // none when missing, no text or empty
    bool already_processed = false;
};

// The columns the screening reads of a mail's row.
inline constexpr const char* kScreeningInputColumns =
    "id,organization_id,team_id,sender_name,sender_address,subject,received_at,ai_labels,"
    "labels_edited_at,platform_notification,mail_id,ai_processed_at";

// The condition texts trimmed and lower-cased, for `rule_matches`.
RuleConditions lowered_rule_conditions(const RuleConditions& conditions);

// Five reads in order: the space kind, the catalogue, the platform sender (a failure logged
// "[AI] 读取平台发信地址失败：…" and left absent), the rules, the auto-archive switch (a failure
// reads as on). A failed space kind, catalogue or rules read fails the load with the reply of
// `map_gateway_error`. Blocking.
ApiResult<ScreeningContext> load_screening_context(const GatewayClient* gateway,
                                                   const RequestContext& request);

ScreeningInput screening_input_from_row(const nlohmann::json& row);

}  // namespace corvane
