// Label rule suggestions: the AI's proposed description and positive examples for one label of
// the team's catalogue, kept on the gateway with the label corrections behind them. This file
// reads them (the newest pending one of a label, the mails behind evidence rows), turns rows into
// the form the pages receive, and serves the review routes that list them and accept or reject
// one. Suggestions are created and changed only by the gateway's procedures, never written here.
//
// The converters are pure and safe from any thread; the reads and the routes block on gateway
// requests: call them on the blocking pool.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/api_result.h"
#include "api/http.h"
#include "api/labels/catalogue.h"
#include "core/app_state.h"
#include "gateway/request_context.h"

namespace corvane {

// The one select list of `email_label_rule_suggestions`.
inline constexpr const char* kRuleSuggestionColumns =
    "id,email_message_id,label_id,label_key,source_label_keys,target_label_keys,"
    "current_description,proposed_description,current_examples,proposed_examples,reason,status,"
    "generation_status,revision,generated_at,evidence_updated_at,created_by,reviewed_by,"
    "created_at,reviewed_at";
// The full select list of `email_label_rule_suggestion_evidence`.
inline constexpr const char* kRuleEvidenceColumns =
    "id,suggestion_id,email_message_id,effect,source_label_keys,target_label_keys,instruction,"
    "created_at";

// {"id","emailId","labelKey","sourceLabelKeys","targetLabelKeys","currentDescription",
// "proposedDescription","currentExamples","proposedExamples","reason","status",
// "generationStatus","revision","generatedAt","evidenceUpdatedAt","evidenceCount","evidence",
// "createdBy","reviewedBy","createdAt","reviewedAt"}: the row's values unchanged (null when
// missing), the three key lists cleaned (`unique_trimmed_strings`, always an array of texts).
nlohmann::ordered_json rule_suggestion_to_json(const nlohmann::json& row, std::size_t evidence_count,
                                               nlohmann::ordered_json evidence);

// {"id","emailId","effect","sourceLabelKeys","targetLabelKeys","instruction","createdAt","email"}:
// "email" is {"id","subject","senderName","senderAddress","labelKeys"} of the mail the row names
// when its id is a text found in `mails`, else null ("subject" "" unless a text).
nlohmann::ordered_json rule_evidence_to_json(const nlohmann::json& row,
                                             const std::map<std::string, nlohmann::json>& mails);

// `rule_evidence_to_json` of each row, in order.
nlohmann::ordered_json rule_evidence_list_json(const std::vector<nlohmann::json>& rows,
                                               const std::map<std::string, nlohmann::json>& mails);

// The team's `email_messages` rows behind the evidence rows: each distinct text
// `email_message_id` once, in first-seen order, 100 ids per request with `limit` 100 and the
// caller's select list. Only ids of the UUID form go into the id list (a comma or a parenthesis
// would change the query); other ids simply find no mail. No id: no request. A gateway failure is
// the `map_gateway_error` reply.
ApiResult<std::vector<nlohmann::json>> fetch_evidence_emails(const RequestContext& context,
                                                             const std::vector<nlohmann::json>& evidence,
                                                             std::string_view select);

// The mails the caller may see (`labels_visible_to` over their "ai_labels"), indexed by id: a
// hidden mail is treated as a deleted one.
std::map<std::string, nlohmann::json> index_visible_mails(const std::vector<nlohmann::json>& mails,
                                                          const std::vector<EmailLabel>& catalogue,
                                                          std::string_view profile_id);

// The newest (by `created_at`) pending suggestion of the team for the key, or none; a gateway
// failure is the `map_gateway_error` reply.
ApiResult<std::optional<nlohmann::json>> find_pending_rule_suggestion(const RequestContext& context,
                                                                      std::string_view label_key);

// The catalogue label of exactly this key that the profile may see, or null: a label hidden from
// the caller does not exist for them.
const EmailLabel* find_visible_label(const std::vector<EmailLabel>& catalogue, std::string_view key,
                                     std::string_view profile_id);

// GET email-labels/rule-suggestions: {"suggestions": [...]} of the team, newest first, at most 100;
// `labelKey` (trimmed) narrows to one label and fills the evidence lists, `status` "all",
// "accepted" or "rejected" (anything else: "pending"). Team administrators only.
ApiReply list_label_rule_suggestions(const AppState& state, const ApiRequest& request);

// POST email-labels/rule-suggestions/{id}: {"action": "accept"|"reject", "proposedDescription"?,
// "proposedExamples"?}; {"success","labelKey","description","examples"} or the refusal the
// procedure's code stands for. An accepted rule queues its label's mail for reclassification.
ApiReply decide_label_rule_suggestion(const AppState& state, std::string_view id, std::string_view body);

}  // namespace corvane
