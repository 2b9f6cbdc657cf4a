/*
 * Lists the runs of one workflow and hands a pending run to another team member. Both routes
 * settle the request context, the id's form and the workflow's existence before they touch a run.
 * The list then reads the runs, fetches their mails and profiles side by side and joins the three
 * in run_item_from_row. The reassignment checks the run it read, repeats the decisive conditions
 * in the update itself, and queues a notification only after that update has changed a row.
 */
#include "api/mail_workflows/runs.h"

#include <algorithm>
#include <cmath>

#include "api/feedback/texts.h"
#include "api/mail_workflows/records.h"
#include "api/mail_workflows/validation.h"
#include "api/mail_workflows/workflow_record.h"
#include "api/remote/parallel_reads.h"
#include "base/json_fields.h"
#include "base/uuid.h"
#include "gateway/table_client.h"

namespace corvane {

namespace {

const LocalizedText kInvalid{"参数无效", "Invalid parameters"};
const LocalizedText kRunNotFound{"派单记录不存在", "Assignment not found"};
const LocalizedText kNotYours{"只有负责人或管理者可以改派",
                              "Only the assignee or a manager can reassign this item"};
const LocalizedText kUrgent{"紧急提醒不能改派", "Urgent reminders cannot be reassigned"};
const LocalizedText kEnded{"已结束的派单不能改派", "Completed assignments cannot be reassigned"};

// Shared by both routes. The reassignment needs team_id and workflow_id here, since
// run_in_workflow_scope turns down a run without them; the list needs created_at as the fallback
// for a missing mail.
constexpr std::string_view kRunColumns =
    "id,team_id,workflow_id,email_id,assignee_profile_id,run_type,status,notified_at,notify_channel,"
    "completed_at,created_at";

// The length test holds ids to the 36-character hyphenated form, whatever else is_uuid may take.
bool valid_id(std::string_view id) { return id.size() == 36 && is_uuid(id); }

// The "limit" query value read as the page's script would: none or NaN 50, else 1..200 without
// its fraction.
std::uint64_t runs_limit(const ApiRequest& request) {
    const auto given = request.query.find("limit");
    if (given == request.query.end()) return 50;
    const double number = json_to_number(given->second);
    // Must come before the cast: clamp lets NaN through, and converting NaN to an integer is
    // undefined. The clamp likewise keeps negative and huge numbers out of the cast, so -3 gives
    // 1, 7.9 gives 7 and 1000 gives 200.
    if (std::isnan(number)) return 50;
    return static_cast<std::uint64_t>(std::trunc(std::clamp(number, 1.0, 200.0)));
}

std::optional<std::string> body_id(const nlohmann::json& body, const char* key) {
    const nlohmann::json value = json_member(body, key);
    if (!value.is_string() || !valid_id(value.get_ref<const std::string&>())) return std::nullopt;
    return value.get<std::string>();
}

}  // namespace

nlohmann::json reassigned_run_item(const nlohmann::json& row) {
    return {{"id", json_member(row, "id")},
            {"assigneeProfileId", json_member(row, "assignee_profile_id")},
            {"status", json_member(row, "status")},
            {"notifiedAt", json_member(row, "notified_at")}};
}

ApiReply list_mail_workflow_runs(const AppState& state, const ApiRequest& request, std::string_view id) {
    auto context = workflow_request_context(state, request, false);
    if (!context) return std::move(context.error());
    if (!valid_id(id)) return localized_error(request.lang, 404, kWorkflowNotFound);
    const std::uint64_t limit = runs_limit(request);
    const auto status = request.query.find("status");
    // Another status value is ignored, not refused: "merged" or a misspelt word gives the same
    // list as no status, which is the runs of any status but merged.
    const bool one_status = status != request.query.end() &&
                            (status->second == "pending" || status->second == "done" ||
                             status->second == "cancelled");
    auto workflow = load_mail_workflow(*context, id);
    if (!workflow) return std::move(workflow.error());
    if (!*workflow) return localized_error(request.lang, 404, kWorkflowNotFound);

    GatewayQuery query;
    query.query_param("select", kRunColumns)
        .query_filter("workflow_id", "eq", id)
        .query_filter("run_type", "eq", "assignment");
    if (one_status) query.query_filter("status", "eq", status->second);
    else query.query_filter("status", "neq", "merged");
    query.query_order("created_at.desc").query_param_number("limit", limit);
    auto runs = select_or_reply(*context, "mail_workflow_runs", query);
    if (!runs) return std::move(runs.error());
    if (runs->empty()) return ApiReply::json({{"runs", nlohmann::json::array()}});

    const std::vector<std::string> mail_ids = collect_run_email_ids(*runs);
    const std::vector<std::string> profile_ids = collect_run_assignee_ids(*runs);
    const RequestContext& ctx = *context;
    std::vector<ParallelJob<JsonRows>> reads;
    // A deleted mail is filtered out here, so its run is still listed, with the fallbacks for a
    // missing mail. The jobs hold references to this function's locals and must be joined before
    // it returns.
    reads.emplace_back([&]() -> ApiResult<JsonRows> {
        GatewayQuery mails;
        mails.query_param("select", "id,subject,sender_address,sender_name,received_at,ai_summary")
            .query_filter("deleted_at", "is", "null")
            .query_param_number("limit", 500);
        return gateway_get_by_ids(ctx, "email_messages", "id", mail_ids, mails);
    });
    reads.emplace_back([&]() -> ApiResult<JsonRows> {
        GatewayQuery profiles;
        profiles.query_param("select", "id,display_name,email").query_param_number("limit", 200);
        return gateway_get_by_ids(ctx, "profiles", "id", profile_ids, profiles);
    });
    // Results are taken by position, so the order in which the jobs were added matters: mails
    // first, profiles second.
    auto read = join_all_boxed(std::move(reads));
    if (!read) return std::move(read.error());
    if (read->size() != 2) return api_error_with_status(500, "读取派单记录出错");
    return ApiReply::json({{"runs", run_item_from_row(*runs, (*read)[0], (*read)[1])}});
}

ApiReply reassign_mail_workflow_run(const AppState& state, const ApiRequest& request,
                                    std::string_view id, const std::function<SysTime()>& now) {
    auto context = workflow_request_context(state, request, false);
    if (!context) return std::move(context.error());
    if (!valid_id(id)) return localized_error(request.lang, 404, kWorkflowNotFound);
    // With exceptions off, malformed JSON gives a discarded value instead of throwing, and body_id
    // does the judging.
    const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    const auto run_id = body_id(body, "runId");
    const auto assignee = body_id(body, "assigneeProfileId");
    if (!run_id || !assignee) return localized_error(request.lang, 400, kInvalid);
    auto workflow = load_mail_workflow(*context, id);
    if (!workflow) return std::move(workflow.error());
    if (!*workflow) return localized_error(request.lang, 404, kWorkflowNotFound);

    GatewayQuery lookup;
    lookup.query_param("select", kRunColumns).query_filter("id", "eq", *run_id);
    auto found = select_one_or_reply(*context, "mail_workflow_runs", lookup);
    if (!found) return std::move(found.error());
    // The lookup goes by run id alone, so this test is what keeps out runs of another team or
    // workflow; they get the same 404 as a run that does not exist.
    const auto run = run_in_workflow_scope(*found, id, context->team_id);
    if (!run) return localized_error(request.lang, 404, kRunNotFound);
    if (context->role != "team_admin" && json_member(*run, "assignee_profile_id") != context->profile_id)
        return localized_error(request.lang, 403, kNotYours);
    // Comes before the type and status tests, so an inactive assignee is the reported reason even
    // when the run has ended.
    auto active = find_active_team_member(*context, *assignee);
    if (!active) return std::move(active.error());
    if (!*active) return localized_error(request.lang, 400, kAssigneeNotActive);
    if (json_member(*run, "run_type") != "assignment") return localized_error(request.lang, 400, kUrgent);
    if (json_member(*run, "status") != "pending") return localized_error(request.lang, 400, kEnded);

    // The write itself names the run's state, so a run that ended after the checks stays as it is.
    GatewayQuery target;
    target.query_filter("id", "eq", *run_id)
        .query_filter("team_id", "eq", context->team_id)
        .query_filter("workflow_id", "eq", id)
        .query_filter("run_type", "eq", "assignment")
        .query_filter("status", "eq", "pending");
    // Clearing notified_at and notify_channel drops the marks of the notice sent to the previous
    // assignee.
    auto updated = update_or_reply(*context, "mail_workflow_runs", target,
                                   {{"assignee_profile_id", *assignee},
                                    {"notified_at", nullptr},
                                    {"notify_channel", nullptr},
                                    {"updated_at", format_rfc3339_millis(now())}});
    if (!updated) return std::move(updated.error());
    // No row matched although the checks passed, so the run changed in between; it is answered
    // like one that had already ended.
    if (updated->empty()) return localized_error(request.lang, 400, kEnded);
    const nlohmann::json& row = updated->front();
    // Only a literal false skips the notice; a missing key, null, 0 or the text "false" queues it.
    // The reassignment is already stored by now, so a failed queue call replies with an error
    // while the new assignee stays.
    if (json_member(body, "renotify") != false) {
        auto queued = rpc_or_reply(*context, "enqueue_mail_workflow_notify_job", {{"p_run_id", json_member(row, "id")}});
        if (!queued) return std::move(queued.error());
    }
    return ApiReply::json({{"run", reassigned_run_item(row)}});
}

}  // namespace corvane
