// Before a workflow is written its body passes two stages: `validate_workflow_body` checks the
// shape and range of each field without the gateway, `check_workflow_references` then checks that
// what the input names exists on the gateway (an active member, labels of the team's catalogue,
// channels that may be linked). A refusal is one message in the page's language, answered with
// status 400. Also here: the reading of numeric inputs the way the page's script engine converts
// values to numbers, so the back end accepts exactly what the page sends, and the mapping of a
// duplicate-name refusal. The checks against the gateway (defined in references.cpp, apart from the
// pure body checks) block: call them from the blocking pool.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "api/feedback/texts.h"
#include "base/api_result.h"
#include "gateway/failures.h"
#include "gateway/request_context.h"

namespace corvane {

// null, false, "" and [] give 0; true 1; a number its value; a text (trimmed of white space and
// U+FEFF) "Infinity"/"+Infinity"/"-Infinity", or a decimal literal of digits, "+", "-", ".",
// "e" and "E"; a one-element array converts its element (a boolean or a container in it gives
// NaN); every other value NaN.
double json_to_number(const nlohmann::json& value);

inline constexpr std::size_t kWorkflowNameMaxUnits = 80;
inline constexpr std::size_t kWorkflowLabelsMax = 50;
inline constexpr std::size_t kWorkflowChannelsMax = 10;
inline constexpr std::int64_t kWorkflowPriorityMax = 100000;

// A checked body; a field is absent when the body did not give it (and no create default applies).
struct MailWorkflowInput {
    std::optional<std::string> name;  // trimmed, 1..80 UTF-16 units
    std::optional<bool> enabled;
    std::optional<std::int64_t> priority;                // 0..100000
    std::optional<std::vector<std::string>> label_keys;  // 1..50 distinct trimmed keys, body order
    std::optional<std::string> assignee_profile_id;      // hyphenated UUID, unchanged
    std::optional<std::string> notify_via;               // one of the five methods
    std::optional<std::vector<std::string>> webhook_channel_ids;  // at most 10 distinct ids

    bool has_no_field() const {
        return !name && !enabled && !priority && !label_keys && !assignee_profile_id &&
               !notify_via && !webhook_channel_ids;
    }
};

// The fields in a fixed order (name, enabled, priority, labelKeys, assigneeProfileId, notifyVia,
// webhookChannelIds); the first refusal is the only message, in the page's language. A body that
// is not a JSON object counts as none: with `partial` (update) an input without fields, else the
// name refusal. Without `partial` (create, preview) name, labelKeys and assigneeProfileId are
// required and notifyVia defaults to "auto". Never fails otherwise.
tl::expected<MailWorkflowInput, std::string> validate_workflow_body(const nlohmann::json& body,
                                                                    bool partial,
                                                                    std::string_view lang);

// The gateway checks of the fields the input has, in this order: the assignee is an active team
// member, every label key is in the team's catalogue, the channels may be linked (a create
// without channel ids checks the empty list, which still reads the team's channels; an update
// without them skips the step). 400 with the field's message; a gateway failure as mapped.
// `workflow_id` is given on update.
ApiResult<> check_workflow_references(const RequestContext& context, std::string_view lang,
                                      const MailWorkflowInput& input,
                                      const std::optional<std::string>& workflow_id);

// Whether the profile has an active "team_members" row in the context's team.
ApiResult<bool> find_active_team_member(const RequestContext& context, std::string_view profile_id);

// Whether every key names a label of the context's team (exact comparison); false for none
// without a request.
ApiResult<bool> load_existing_label_keys(const RequestContext& context,
                                         const std::vector<std::string>& keys);

// The channel check: each id must name an enabled generic channel of the team that no rule owns,
// or such a channel in any state when the workflow already links it. Acceptable: the workflow's
// current channel ids (none without a workflow id); not acceptable: none.
ApiResult<std::optional<std::vector<std::string>>> check_webhook_channels(
    const RequestContext& context, const std::optional<std::string>& workflow_id,
    const std::vector<std::string>& channel_ids);

// A refused insert or update of "mail_workflows": 409 "同名工作流已存在" / "A workflow with this
// name already exists" for status 409 or a body holding "23505" or "duplicate key"; every other
// failure as `map_gateway_error` answers it.
ApiError map_workflow_write_error(std::string_view lang, GatewayError failure);

// The pair's half for the language with every "{max}" replaced by `max` in decimal digits.
std::string fill_max_placeholder(const LocalizedText& pair, std::string_view lang, std::int64_t max);

// The channel refusal, also answered when the channels changed between the check and the save.
ApiError workflow_channels_refused(std::string_view lang);

}  // namespace corvane
