/*
 * Checks a draft and returns it beside the team's workflows, recent mails and label catalogue,
 * leaving the matching itself to the receiver. Validation comes before the team's rows are loaded,
 * so a refused draft ends without those reads. The window rule, mail query and catalogue entries
 * come from the list code, which keeps both replies comparable.
 */
#include "api/mail_workflows/preview.h"

#include "api/labels/catalogue.h"
#include "api/mail_workflows/list.h"
#include "api/mail_workflows/records.h"
#include "api/mail_workflows/workflow_record.h"
#include "base/json_fields.h"
#include "base/uuid.h"

namespace corvane {

namespace {

// Has to cover what preview_mail_entry reads: the matching columns of the list view plus subject,
// sender, time and summary.
constexpr std::string_view kMailWorkflowsPreviewMailColumns =
    "id,subject,sender_address,sender_name,received_at,ai_labels,action_type,importance,ai_summary,"
    "processing_status";

}  // namespace

nlohmann::json preview_draft_item(const nlohmann::json& body, const MailWorkflowInput& input) {
    const nlohmann::json& workflow_id = json_member(body, "workflowId");
    // The length test admits only the 36-character form of a UUID, and it runs on a value already
    // known to be text.
    const bool saved = workflow_id.is_string() && workflow_id.get_ref<const std::string&>().size() == 36 &&
                       is_uuid(workflow_id.get_ref<const std::string&>());
    // A null priority passes validation as 0 but leaves the draft at the default.
    const bool priority_given = !json_member(body, "priority").is_null();
    // An explicit priority of 0 stays 0, while null or no priority gives 10.
    return {{"id", saved ? workflow_id : nlohmann::json("draft")},
            {"name", input.name.value_or("")},
            {"enabled", input.enabled.value_or(true)},
            {"priority", priority_given && input.priority ? *input.priority : 10},
            {"labelKeys", input.label_keys.value_or(std::vector<std::string>{})},
            {"assigneeProfileId", input.assignee_profile_id ? nlohmann::json(*input.assignee_profile_id) : nlohmann::json()},
            {"notifyVia", input.notify_via.value_or("auto")}};
}

ApiReply preview_mail_workflow(const AppState& state, const ApiRequest& request, SysTime (*now)()) {
    auto context = workflow_request_context(state, request, false);
    if (!context) return std::move(context.error());
    nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    // The parse above does not throw; unparsable text, like an array or a bare value, becomes null
    // here, and validation then decides on the answer.
    if (!body.is_object()) body = nlohmann::json();
    auto input = validate_workflow_body(body, false, request.lang);
    if (!input) return api_error_with_status(400, input.error());
    const int days = body.is_object() && body.contains("days") ? workflow_window_days(json_to_number(body["days"])) : 30;
    const nlohmann::json draft = preview_draft_item(body, *input);

    // These rows go into the reply as loaded, whereas the list handler first passes its rows
    // through resolve_workflow_label_keys.
    auto workflows = load_team_workflows(*context);
    if (!workflows) return std::move(workflows.error());
    auto mails = load_recent_team_mails(*context, kMailWorkflowsPreviewMailColumns, days, now());
    if (!mails) return std::move(mails.error());
    auto labels = fetch_team_labels(*context);
    if (!labels) return std::move(labels.error());

    nlohmann::json matching_workflows = nlohmann::json::array();
    for (const nlohmann::json& row : *workflows) matching_workflows.push_back(workflow_match_entry(row));
    nlohmann::json catalog = nlohmann::json::array();
    for (const EmailLabel& label : *labels) catalog.push_back(catalog_entry_item(label));
    // The draft is not merged into the workflows: when a saved workflow of this team is edited,
    // its stored row and the draft appear side by side under the same id.
    return ApiReply::json({{"days", days},
                           {"matching",
                            {{"draft", draft},
                             {"workflows", std::move(matching_workflows)},
                             {"emails", preview_mail_entry(*mails)},
                             {"catalog", std::move(catalog)}}}});
}

}  // namespace corvane
