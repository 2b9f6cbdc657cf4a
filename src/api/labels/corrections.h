// A person's fix of one mail's labels: the wanted labels resolved against what the person may
// see, the change written through one gateway procedure that also keeps it as evidence for the
// AI, a handling event on the mail, a team admin's fix taught to the labels' example lines, and
// a reclassification job for the team. Blocking: run on the blocking pool.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/api_result.h"
#include "api/http.h"
#include "core/app_state.h"
#include "gateway/request_context.h"

namespace corvane {

inline constexpr std::size_t kMailLabelsMax = 5;
inline constexpr std::size_t kCorrectionInstructionMaxChars = 500;
inline constexpr std::size_t kExampleLineMaxChars = 200;

// PATCH emails/{id}/labels with {"labels": [keys or names], "instruction"?}.
ApiReply set_email_labels(const AppState& state, const ApiRequest& request, std::string_view mail_id);

// Calls "apply_email_label_correction_with_evidence" and, on success, writes the "labels_edited"
// event ({"from","to"}; a failed event is only logged). Refusals: "permission_denied" 403,
// "email_not_found" 404, anything else 502; a failed call as `map_gateway_error` answers.
ApiResult<> apply_label_correction_rpc(const RequestContext& context, std::string_view mail_id,
                                       const std::vector<std::string>& previous_keys,
                                       const std::vector<std::string>& resolved_keys,
                                       const std::string& instruction);

// After a successful correction: for a team admin, the mail's subject becomes an example line of
// each added label and leaves each removed one (each label written only if its examples are
// still as read, at most 3 attempts, audited); then the reclassification job. Never fails; its
// failures are logged or dropped. `mail_id` is a UUID.
void learn_examples_from_correction(const AppState& state, const RequestContext& context,
                                    std::string_view mail_id,
                                    const std::vector<std::string>& previous_keys,
                                    const std::vector<std::string>& resolved_keys);

// The subject with white space collapsed, when it then holds 1 to 200 characters.
std::optional<std::string> example_line_from_subject(std::string_view subject);

// The example lines with `line` added (none when a line equal in lower case is there; at most 10
// lines and 2,000 characters, oldest dropped first), or none when nothing changes.
std::optional<std::string> examples_with_line(std::string_view examples, std::string_view line);

// The example lines without those equal to `line` once collapsed and lower-cased, or none when
// no line goes.
std::optional<std::string> examples_without_line(std::string_view examples, std::string_view line);

}  // namespace corvane
