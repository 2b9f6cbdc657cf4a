/*
 * Puts mails back in line for AI screening, one at a time on request or in bulk, and reports how a
 * mail's screening stands. Both ways write in the same order: first the job row is created or
 * reset, then the mail's processing status, and last the screening round is woken to find them.
 * The single-mail path first loads the mail through scope and label checks and refuses one that is
 * in progress or already has a result; the bulk path filters only the ids and records an event for
 * each mail.
 */
#include "api/screening/analyze.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "api/labels/catalogue.h"
#include "api/labels/visibility.h"
#include "gateway/request_context.h"
#include "api/screening/queue.h"
#include "api/screening/write_back.h"
#include "base/logging.h"
#include "base/utf8_cut.h"
#include "base/uuid.h"
#include "gateway/ai_workflow.h"
#include "gateway/failures.h"

namespace corvane {

namespace {

constexpr std::string_view kMailNotFound = "未找到该邮件";

// A text column as stored: the text, or null for anything else.
nlohmann::json analyze_text_or_null(const nlohmann::json& row, const char* key) {
    auto found = row.find(key);
    if (found == row.end() || !found->is_string()) return nullptr;
    return *found;
}

// A missing, null or non-text column equals nothing, so incomplete rows need no separate check.
bool is_text(const nlohmann::json& row, const char* key, std::string_view expected) {
    auto found = row.find(key);
    return found != row.end() && found->is_string() && found->get_ref<const std::string&>() == expected;
}

// Only a mail without a usable result may be analysed again: still waiting for a person's
// judgement with no action decided, or its last screening failed.
bool lacks_usable_result(const nlohmann::json& row) {
    // A failed screening is enough by itself, whatever the handling state or action type says.
    if (is_text(row, "processing_status", "failed")) return true;
    auto action = row.find("action_type");
    const bool no_action = action == row.end() || action->is_null();
    return is_text(row, "handling_state", "triaging") && no_action;
}

// The ids that can name a gateway mail, repeats removed, at most `kRescreenMaxMails`.
std::vector<std::string> rescreen_ids(const std::vector<std::string>& mail_ids) {
    std::vector<std::string> kept;
    std::unordered_set<std::string> seen;
    for (const auto& id : mail_ids) {
        if (!is_uuid(id)) {
            log_line(fmt::format("[AI] 邮件编号不是 UUID，不交回 AI 判断：{}", first_chars(id, 80)));
            continue;
        }
        if (!seen.insert(id).second) continue;
        kept.push_back(id);
        // Counts kept ids, so malformed and repeated ones use up no places. Ids after the last
        // kept one are neither examined nor logged.
        if (kept.size() == kRescreenMaxMails) break;
    }
    return kept;
}

}  // namespace

ApiResult<nlohmann::json> load_email_status(const RequestContext& context, std::string_view mail_id) {
    // Ids reach gateway filters only as UUIDs; anything else names no gateway mail.
    if (!is_uuid(mail_id)) return refuse(api_error_with_status(404, kMailNotFound));
    GatewayQuery query = scope_filter(context);
    query.query_param("select", "id,processing_status,handling_state,action_type,ai_error,ai_labels")
        .query_filter("id", "eq", mail_id)
        .query_filter("deleted_at", "is", "null");
    auto row = select_one_or_reply(context, "email_messages", query);
    if (!row) return refuse(std::move(row.error()));
    if (!*row) return refuse(api_error_with_status(404, kMailNotFound));
    // Fetched only once the mail is found, because visibility depends on the team's label
    // catalogue as well as the mail's labels. If the catalogue cannot be read the call fails
    // rather than show a mail that may be hidden.
    auto catalogue = fetch_team_labels(context);
    if (!catalogue) return refuse(std::move(catalogue.error()));
    // A mail hidden by its labels does not exist for this user.
    if (!labels_visible_to(*catalogue, (*row)->value("ai_labels", nlohmann::json()), context.profile_id))
        return refuse(api_error_with_status(404, kMailNotFound));
    return std::move(**row);
}

ApiReply get_email_analysis(const AppState& state, std::string_view mail_id) {
    // Repeats the check in load_email_status so that a malformed id is answered before a context
    // is resolved.
    if (!is_uuid(mail_id)) return api_error_with_status(404, kMailNotFound);
    auto context = gateway_request_context(state);
    if (!context) return std::move(context.error());
    auto row = load_email_status(*context, mail_id);
    if (!row) return std::move(row.error());
    return ApiReply::json({{"processingStatus", analyze_text_or_null(*row, "processing_status")},
                           {"handlingState", analyze_text_or_null(*row, "handling_state")},
                           {"aiError", analyze_text_or_null(*row, "ai_error")}});
}

ApiReply request_email_analysis(const AppState& state, std::string_view mail_id) {
    if (!is_uuid(mail_id)) return api_error_with_status(404, kMailNotFound);
    auto context = gateway_request_context(state);
    if (!context) return std::move(context.error());
    auto row = load_email_status(*context, mail_id);
    if (!row) return std::move(row.error());
    // Has to precede the result check: a queued mail can still be triaging without an action,
    // which lacks_usable_result would accept, and it would be queued twice.
    if (is_text(*row, "processing_status", "processing") || is_text(*row, "processing_status", "pending"))
        return api_error_with_status(409, "AI 正在分析这封邮件，稍等一下就有结果");
    if (!lacks_usable_result(*row))
        return api_error_with_status(409, "这封邮件已经有 AI 的结果，不用重新分析");
    // Only success matters here, as the team itself is not used. It stands before the first write,
    // so a refusal leaves the job and the mail untouched.
    auto billing = resolve_ai_billing_team(*context, context->team_id);
    if (!billing) return std::move(billing.error());

    // Starts without the scope filter; load_email_status has already tied this mail id to the
    // caller's scope.
    GatewayQuery query;
    query.query_param("select", "id,status").query_filter("email_message_id", "eq", mail_id);
    auto job = select_one_or_reply(*context, "email_ai_jobs", query);
    if (!job) return std::move(job.error());
    // Remains null in the reply when the mail has no job row.
    nlohmann::json previous = nullptr;
    const std::string id(mail_id);
    ApiResult<> queued;
    if (!*job) {
        queued = queue_ai_jobs(*context, {id});
    } else {
        previous = (*job)->value("status", nlohmann::json());
        // A job row without a usable id cannot be reset by id; queueing passes over it.
        const auto job_id = ai_job_id(**job);
        queued = job_id ? reset_ai_jobs(*context, {std::to_string(*job_id)})
                        : queue_ai_jobs(*context, {id});
    }
    if (!queued) return std::move(queued.error());
    // Follows the job write on purpose. Were the mail set to pending first and the job write then
    // failed, the check above would answer 409 to further requests although nothing was queued.
    if (auto reset = reset_processing_status(*context, {id}); !reset) return std::move(reset.error());
    wake_screening_round(state);
    return ApiReply::json({{"success", true}, {"status", "pending"}, {"previousStatus", previous}});
}

ApiResult<std::size_t> rescreen_emails(const AppState& state, const RequestContext& context,
                                       const std::vector<std::string>& mail_ids,
                                       std::string_view title,
                                       const std::optional<std::string>& reason,
                                       const std::vector<std::string>& example_keys) {
    const std::vector<std::string> ids = rescreen_ids(mail_ids);
    if (ids.empty()) return 0;

    GatewayQuery base;
    base.query_param("select", "id,email_message_id")
        .query_param("limit", std::to_string(kRescreenSliceRows));
    auto jobs = gateway_get_by_ids(context, "email_ai_jobs", "email_message_id", ids, base);
    if (!jobs) return refuse(std::move(jobs.error()));

    // One read yields two lists: mails that have a job row, and the ids of jobs that can be reset.
    // A row without a usable id still marks its mail as having a job, so that mail is not queued
    // again.
    std::unordered_set<std::string> with_job;
    std::vector<std::string> job_ids;
    for (const auto& job : *jobs) {
        if (auto mail = job.find("email_message_id"); mail != job.end() && mail->is_string())
            with_job.insert(mail->get<std::string>());
        if (auto job_id = ai_job_id(job)) job_ids.push_back(std::to_string(*job_id));
    }
    // With three mails of which two have jobs, one is queued here and the other two are reset.
    std::vector<std::string> without_job;
    for (const auto& id : ids)
        if (!with_job.contains(id)) without_job.push_back(id);

    if (auto queued = queue_ai_jobs(context, without_job); !queued) return refuse(std::move(queued.error()));
    if (auto reset = reset_ai_jobs(context, job_ids); !reset) return refuse(std::move(reset.error()));
    if (auto reset = reset_processing_status(context, ids); !reset) return refuse(std::move(reset.error()));

    nlohmann::json metadata{{"title", title}};
    if (!example_keys.empty()) metadata["exampleKeys"] = example_keys;
    // Built from the filtered ids, so dropped and repeated mails get no event.
    const std::vector<nlohmann::json> events = build_rescreen_events(context, ids, reason, metadata);
    // Posts in slices of 100: 150 events go out as 0 to 99 and 100 to 149. The min() keeps the
    // last slice from running past the end.
    for (std::size_t at = 0; at < events.size(); at += kRescreenSliceRows) {
        const auto end = events.begin() + static_cast<std::ptrdiff_t>(
                                              std::min(at + kRescreenSliceRows, events.size()));
        nlohmann::json slice = nlohmann::json::array();
        for (auto row = events.begin() + static_cast<std::ptrdiff_t>(at); row != end; ++row)
            slice.push_back(*row);
        auto written = insert_returning(context, "email_handling_events", slice);
        if (!written) return refuse(map_gateway_error(std::move(written.error())));
    }
    // Reached only when every slice is written; an earlier failure returns without waking the
    // round.
    wake_screening_round(state);
    return ids.size();
}

}  // namespace corvane
