/*
 * Writes the two records that make a mail due for screening: its job in email_ai_jobs and the
 * processing status on the mail itself. requeue_screening chains the steps: find the job, reset or
 * insert it, set the mail pending, then wake the round. The wake-up comes last so that the round
 * finds both rows ready. Each write is a gateway call of its own with no transaction around them,
 * so a failure leaves earlier writes standing.
 */
#include "api/screening/queue.h"

#include <fmt/format.h>

#include <algorithm>
#include <span>

#include "api/shell/shell.h"
#include "base/logging.h"
#include "base/time_text.h"
#include "base/utf8_cut.h"
#include "base/uuid.h"
#include "gateway/failures.h"

namespace corvane {

namespace {

// PATCHes `body` onto the rows whose id is in each slice of `ids`, in order.
ApiResult<> patch_in_slices(const RequestContext& context, std::string_view table,
                            std::span<const std::string> ids, const nlohmann::json& body) {
    // With 250 ids the slices start at 0, 100 and 200, the last holding 50. An empty list sends no
    // request and counts as success.
    for (std::size_t at = 0; at < ids.size(); at += kQueueSliceIds) {
        // The min keeps the last slice inside the span; a count past its end would be undefined
        // behaviour.
        const auto slice = ids.subspan(at, std::min(kQueueSliceIds, ids.size() - at));
        GatewayQuery query;
        query.query_param("select", "id").query_in_strings("id", slice);
        auto written = update_or_reply(context, table, query, body);
        if (!written) return refuse(std::move(written.error()));
    }
    return {};
}

// Status and attempts are not sent, so their first values are left to the table.
nlohmann::json job_row(const RequestContext& context, const std::string& mail_id) {
    return {{"organization_id", context.organization_id}, {"email_message_id", mail_id}};
}

}  // namespace

std::optional<std::int64_t> ai_job_id(const nlohmann::json& row) {
    if (!row.is_object()) return std::nullopt;
    auto id = row.find("id");
    if (id == row.end()) return std::nullopt;
    // An unsigned value past the signed range is no usable id.
    if (id->is_number_unsigned()) {
        if (id->get<std::uint64_t>() > INT64_MAX) return std::nullopt;
        return static_cast<std::int64_t>(id->get<std::uint64_t>());
    }
    // Only signed values get here, as is_number_integer is also true for unsigned ones and those
    // were handled above. The JSON parser stores 42 as unsigned and -1 as signed; the text "42" or
    // the number 42.0 gives no id.
    if (id->is_number_integer()) return id->get<std::int64_t>();
    return std::nullopt;
}

ApiResult<> queue_ai_jobs(const RequestContext& context, const std::vector<std::string>& mail_ids) {
    if (mail_ids.empty()) return {};
    nlohmann::json rows = nlohmann::json::array();
    for (const auto& id : mail_ids) rows.push_back(job_row(context, id));
    auto batch = insert_returning(context, "email_ai_jobs", rows);
    if (batch) return {};
    if (!is_duplicate_key_error(batch.error())) return refuse(map_gateway_error(std::move(batch.error())));
    // One duplicate refuses the whole statement: insert the rows one at a time.
    for (const auto& id : mail_ids) {
        // A duplicate here means the mail already has its job, which is the wanted state. With
        // three mails of which the second is queued, the batch is refused, then the first and
        // third go in and the second is passed over.
        auto one = insert_returning(context, "email_ai_jobs", job_row(context, id));
        if (!one && !is_duplicate_key_error(one.error()))
            return refuse(map_gateway_error(std::move(one.error())));
    }
    return {};
}

ApiResult<> reset_ai_jobs(const RequestContext& context, const std::vector<std::string>& job_ids) {
    if (job_ids.empty()) return {};
    // One time for all slices. As available_at it makes the jobs due at once in select_due_jobs.
    const std::string now = now_rfc3339_millis();
    const nlohmann::json body{{"status", "pending"},     {"attempts", 0},
                              {"available_at", now},     {"last_error", nullptr},
                              {"started_at", nullptr},   {"completed_at", nullptr},
                              {"updated_at", now}};
    return patch_in_slices(context, "email_ai_jobs", job_ids, body);
}

ApiResult<> reset_processing_status(const RequestContext& context,
                                    const std::vector<std::string>& mail_ids) {
    // If no id survives the check, no request is sent and the call still succeeds.
    std::vector<std::string> ids;
    ids.reserve(mail_ids.size());
    for (const auto& id : mail_ids) {
        if (is_uuid(id)) {
            ids.push_back(id);
        } else {
            log_line(fmt::format("[AI] 邮件编号不是 UUID，不重置处理状态：{}", first_chars(id, 80)));
        }
    }
    const nlohmann::json body{{"processing_status", "pending"}, {"ai_error", nullptr}};
    return patch_in_slices(context, "email_messages", ids, body);
}

void wake_screening_round(const AppState& state) {
    if (!desktop_screening_on(state)) return;
    if (state.process_wake) state.process_wake->notify();
}

ApiResult<> requeue_screening(const AppState& state, const RequestContext& context,
                              const std::string& mail_id) {
    GatewayQuery query;
    query.query_param("select", "id").query_filter("email_message_id", "eq", mail_id);
    auto job = select_one_or_reply(context, "email_ai_jobs", query);
    if (!job) return refuse(std::move(job.error()));
    // None when the mail has no job yet, which selects the insert instead of the reset.
    const std::optional<std::int64_t> job_id = *job ? ai_job_id(**job) : std::nullopt;
    auto queued = job_id ? reset_ai_jobs(context, {std::to_string(*job_id)})
                         : queue_ai_jobs(context, {mail_id});
    if (!queued) return queued;
    // The job goes first: if it cannot be queued, the mail keeps its old status rather than
    // showing as pending.
    if (auto reset = reset_processing_status(context, {mail_id}); !reset) return reset;
    wake_screening_round(state);
    return {};
}

}  // namespace corvane
