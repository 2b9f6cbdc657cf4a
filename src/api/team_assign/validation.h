// What the writes of a team's auto-assign rules check before they write: the body reader and the
// checks against the gateway (a name unique within the team, apps and labels of the team, webhook
// channels a rule may use). Each failure is one 400 text without a code (a taken name 409). The
// body reader is pure (validation.cpp); the checks block (rule_checks.cpp): call them from the
// blocking pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/api_result.h"
#include "gateway/request_context.h"

namespace corvane {

inline constexpr std::size_t kAssignRuleNameMaxUnits = 80;
inline constexpr std::string_view kAssignRuleChannelsRefused = "只能选启用中的外部系统 Webhook，最多 10 个";

enum class AssignRuleBodyMode { create, update };

// What a body asks for; a field is absent when its key is.
struct AssignRuleInput {
    std::optional<std::string> name;                      // trimmed, 1..80 UTF-16 units
    std::optional<bool> enabled;
    std::optional<std::vector<std::string>> app_ids;      // at most 50, trimmed, distinct
    std::optional<std::vector<std::string>> label_keys;   // at most 50, trimmed, distinct
    std::optional<std::int64_t> priority;                 // 0..100000, an integer-typed number
    std::optional<std::string> assignee_profile_id;       // hyphenated UUID in lower case
    std::optional<std::vector<std::string>> webhook_channel_ids;  // at most 10 UUIDs, case kept
};

// The keys in order (name, enabled, appIds, labelKeys, the create check that some kind of mail is
// named, priority, assigneeProfileId, webhookChannelIds); the first failure is the answer. Create
// mode requires name and assignee. `body` is an object (the handlers pass {} for anything else).
ApiResult<AssignRuleInput> read_assign_rule_body(const nlohmann::json& body, AssignRuleBodyMode mode);

// `appIds` / `labelKeys`: absent, or an array of at most 50 non-blank texts, trimmed, repeats dropped.
ApiResult<std::optional<std::vector<std::string>>> read_trimmed_string_list(const nlohmann::json& body,
                                                                            const char* key);

// Whether another rule of the team (at most 200 read; `ignore` skipped) has the name, compared
// trimmed of white space and lower-cased.
ApiResult<bool> assign_rule_name_taken(const RequestContext& context, std::string_view name,
                                       const std::optional<std::string>& ignore);

// Given app ids must be enabled scenes of the space or already on the rule; given label keys
// must be in the team's catalogue.
ApiResult<> check_assign_rule_apps_and_labels(const RequestContext& context, const AssignRuleInput& input,
                                              const std::vector<std::string>& current_app_ids);

// Every id must name a generic channel of the team no rule owns that is enabled, or already
// linked to the rule.
ApiResult<> check_assign_rule_webhook_channels(const RequestContext& context,
                                               const std::vector<std::string>& channel_ids,
                                               const std::vector<std::string>& linked);

}  // namespace corvane
