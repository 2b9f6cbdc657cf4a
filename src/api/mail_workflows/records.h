// Gateway rows of the mail-workflow routes turned into what the page and the gateway writes
// take. Pure functions: they send nothing, keep no state and never fail on odd rows (a missing
// key or a value of another type gives the stated fallback). Safe from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "gateway/request_context.h"

namespace corvane {

// The elements of an array but null, false, numbers equal to 0 and the empty text, copied in
// order (true, other numbers, other texts, arrays and objects stay); none for a non-array.
std::vector<nlohmann::json> collect_truthy_values(const nlohmann::json& value);

// The rows linking a workflow to its channels, one per channel id in list order:
// {"workflow_id","channel_id","organization_id","team_id","created_by"} from the ids and the
// context. No ids, no rows.
std::vector<nlohmann::json> webhook_target_rows(std::string_view workflow_id,
                                                const std::vector<std::string>& channel_ids,
                                                const RequestContext& context);

// The elements of `value` that are non-empty JSON strings, in order, repeats kept; anything else
// (numbers, objects, empty texts) skipped. Not an array: an empty list.
std::vector<std::string> collect_json_strings(const nlohmann::json& value);

// The "key" texts of label rows (the empty text included); rows without a text key are skipped.
std::unordered_set<std::string> collect_label_row_keys(const std::vector<nlohmann::json>& rows);

// The matching form of a workflow: {"id","name","enabled","priority","labelKeys",
// "assigneeProfileId","notifyVia"}, values copied, labelKeys the truthy elements of label_keys,
// notifyVia one of the five methods or "auto".
nlohmann::json workflow_match_entry(const nlohmann::json& row);

// The page form of each workflow row with "webhookChannelIds": the map's list for the row's id
// (a non-text id is looked up as the empty text), [] without one.
std::vector<nlohmann::json> workflow_list_entry(const std::vector<nlohmann::json>& rows,
                                                const std::unordered_map<std::string, std::vector<std::string>>& targets);

// {"id", "labelKeys"} of each routing row of the labels view (workflows or auto-assign rules).
std::vector<nlohmann::json> label_view_entry(const std::vector<nlohmann::json>& rows);

// {"id","name","hint","enabled"} of each channel row; hint is the webhook_hint text or "".
std::vector<nlohmann::json> channel_option_from_row(const std::vector<nlohmann::json>& rows);

// A run as the page shows it, one per run row in order, with the first mail and the first
// profile of equal id (JSON equality); a missing mail gives "subject" and "sender" "", "summary"
// null and "receivedAt" the run's created_at; a missing profile "assigneeName" "成员".
std::vector<nlohmann::json> run_item_from_row(const std::vector<nlohmann::json>& runs,
                                              const std::vector<nlohmann::json>& mails,
                                              const std::vector<nlohmann::json>& profiles);

// The text email_id (resp. assignee_profile_id) of each run in order, repeats and empty texts kept.
std::vector<std::string> collect_run_email_ids(const std::vector<nlohmann::json>& runs);
std::vector<std::string> collect_run_assignee_ids(const std::vector<nlohmann::json>& runs);

// A mail of the estimate material: {"id","labels" (non-empty texts of ai_labels),"actionType",
// "importance","pending" (true unless processing_status is exactly "completed")}.
nlohmann::json matching_email_item(const nlohmann::json& row);

// `matching_email_item` of each preview mail with "subject" and "receivedAt" copied (null when
// missing), "sender" (`sender_display_name`) and "summary" (ai_summary copied).
std::vector<nlohmann::json> preview_mail_entry(const std::vector<nlohmann::json>& rows);

// The first 50 entries as the suggestion's AI input: {"name","label_keys","assignee_name",
// "enabled","priority"}; assignee_name is the first member of that id's text name, else the id
// itself, "" for an entry without a text assignee.
std::vector<nlohmann::json> workflow_ai_form(const std::vector<nlohmann::json>& entries,
                                             const std::vector<nlohmann::json>& members);

// The run when its workflow_id and team_id are texts equal to the path's workflow and the
// request's team; none otherwise.
std::optional<nlohmann::json> run_in_workflow_scope(const std::optional<nlohmann::json>& run,
                                                    std::string_view workflow_id, std::string_view team_id);

// Profiles bound to the collaboration platform: the text profile_id of every binding with a
// non-empty text orvia_user_id, and the text id of every profile whose identity_subject begins
// with "orvia:".
std::unordered_set<std::string> collect_orvia_linked_profiles(const std::vector<nlohmann::json>& bindings,
                                                              const std::vector<nlohmann::json>& profiles);

}  // namespace corvane
