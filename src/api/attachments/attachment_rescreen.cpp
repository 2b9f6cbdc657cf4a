/*
 * Decides whether text completed on a mail's attachments came too late for the AI's judgement, and
 * reserves one more screening if so. The gateway rows are loaded first, then flattened into a
 * plain state that the verdict tests without further calls, and the claim finally raises the
 * counter on the mail row. The reads are separate requests and not one snapshot, so the claim
 * repeats the triaging and counter conditions in its own filter. The path taken right after a
 * screening replaces the queue fields in that state before it asks for the verdict.
 */
#include "api/attachments/attachment_rescreen.h"

namespace corvane {

namespace {

// Compared with the counter before the claim: a count of 2 still gives "ok" and is raised to 3,
// and a count of 3 gives "limit".
constexpr std::int64_t kMostAttachmentRescreens = 3;

// A null row, as stored when there is no job, is not an object and so yields none instead of
// throwing.
std::optional<std::string> text_of(const nlohmann::json& row, const char* key) {
    if (!row.is_object()) return std::nullopt;
    auto it = row.find(key);
    if (it == row.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<SysTime> time_of(const nlohmann::json& row, const char* key) {
    if (!row.is_object()) return std::nullopt;
    auto it = row.find(key);
    return it == row.end() ? std::nullopt : json_timestamp(*it);
}

}  // namespace

// The unsigned case comes first because the JSON library also reports unsigned numbers as
// integers. A value above INT64_MAX would turn negative in the cast and slip under the limit, so
// it reads as 0, as do fractions and strings.
std::int64_t rescreen_count(const nlohmann::json& mail_row) {
    if (!mail_row.is_object()) return 0;
    auto it = mail_row.find("ai_attachment_rescreens");
    if (it == mail_row.end()) return 0;
    if (it->is_number_unsigned()) {
        if (it->get<std::uint64_t>() > INT64_MAX) return 0;
        return static_cast<std::int64_t>(it->get<std::uint64_t>());
    }
    if (it->is_number_integer()) return it->get<std::int64_t>();
    return 0;
}

// Kept apart from the count, which is 0 for both a null and a stored 0, because the claim needs a
// different filter for each.
bool rescreen_count_unset(const nlohmann::json& mail_row) {
    if (!mail_row.is_object()) return true;
    auto it = mail_row.find("ai_attachment_rescreens");
    return it == mail_row.end() || it->is_null();
}

ApiResult<std::optional<LoadedRescreenRows>> load_rescreen_state(const RequestContext& context,
                                                                 std::string_view mail_id) {
    GatewayQuery mail_query;
    mail_query
        .query_param("select",
                     "id,handling_state,state_actor_type,processing_status,ai_processed_at,"
                     "ai_attachment_rescreens")
        .query_filter("id", "eq", mail_id);
    auto mail = select_one_or_reply(context, "email_messages", mail_query);
    if (!mail) return refuse(std::move(mail.error()));
    if (!*mail) return std::optional<LoadedRescreenRows>();

    LoadedRescreenRows rows;
    rows.mail = std::move(**mail);

    GatewayQuery job_query;
    job_query.query_param("select", "status,started_at").query_filter("email_message_id", "eq", mail_id);
    auto job = select_one_or_reply(context, "email_ai_jobs", job_query);
    if (!job) return refuse(std::move(job.error()));
    // Without a job the row becomes JSON null, which later reads as no job status and no start
    // time.
    rows.job = job->value_or(nullptr);

    GatewayQuery alert_query;
    alert_query.query_param("select", "email_message_id")
        .query_filter("email_message_id", "eq", mail_id)
        .query_filter("organization_id", "eq", context.organization_id);
    auto alert = select_one_or_reply(context, "mail_alerts", alert_query);
    if (!alert) return refuse(std::move(alert.error()));
    rows.has_alert = alert->has_value();

    GatewayQuery ready_query;
    ready_query.query_param("select", "updated_at")
        .query_filter("email_message_id", "eq", mail_id)
        .query_filter("extraction_status", "eq", "completed")
        .query_order("updated_at.desc");
    // With the newest update first, the single row taken is the latest completed attachment.
    auto ready = select_one_or_reply(context, "email_attachments", ready_query);
    if (!ready) return refuse(std::move(ready.error()));
    if (*ready) rows.attachments_ready_at = time_of(**ready, "updated_at");
    return std::optional<LoadedRescreenRows>(std::move(rows));
}

RescreenState build_rescreen_state(const LoadedRescreenRows& rows) {
    RescreenState state;
    state.handling_state = text_of(rows.mail, "handling_state");
    state.state_actor_type = text_of(rows.mail, "state_actor_type");
    state.processing_status = text_of(rows.mail, "processing_status");
    state.job_status = text_of(rows.job, "status");
    state.rescreens = rescreen_count(rows.mail);
    state.ai_processed_at = time_of(rows.mail, "ai_processed_at");
    state.reference_started_at = time_of(rows.job, "started_at");
    state.attachments_ready_at = rows.attachments_ready_at;
    state.has_alert = rows.has_alert;
    return state;
}

// The order of the tests picks the word when several apply: a mail with an alert and a running job
// gives "has_alert". An absent handling state or actor differs from the expected word and so ends
// in a refusal, while an absent job status passes.
std::string_view attachment_rescreen_verdict(const RescreenState& state) {
    if (state.handling_state != "triaging") return "not_triaging";
    if (state.state_actor_type != "ai") return "not_ai_decided";
    if (state.has_alert) return "has_alert";
    if (state.job_status == "processing") return "screening_running";
    if (state.job_status == "pending") return "screening_pending";
    if (state.processing_status == "processing" || state.processing_status == "pending")
        return "screening_pending";
    if (!state.ai_processed_at || state.processing_status != "completed") return "not_screened";
    if (!state.attachments_ready_at) return "already_seen";
    // The job's start is preferred to the finish because text that arrived during the run may have
    // been missed. With a start at 10:00, a finish at 10:06 and text at 10:05, the start gives
    // "ok", where the finish would give "already_seen". Equal times count as seen.
    const SysTime reference = state.reference_started_at.value_or(*state.ai_processed_at);
    if (*state.attachments_ready_at > reference)
        return state.rescreens >= kMostAttachmentRescreens ? "limit" : "ok";
    return "already_seen";
}

ApiResult<bool> claim_attachment_rescreen(const RequestContext& context, std::string_view mail_id,
                                          std::int64_t seen, bool seen_null) {
    GatewayQuery query;
    query.query_param("select", "id")
        .query_filter("id", "eq", mail_id)
        .query_filter("handling_state", "eq", "triaging");
    if (seen_null) {
        query.query_filter("ai_attachment_rescreens", "is", "null");
    } else {
        query.query_filter_int("ai_attachment_rescreens", "eq", seen);
    }
    auto changed = update_or_reply(context, "email_messages", query,
                                   {{"ai_attachment_rescreens", seen + 1}});
    if (!changed) return refuse(std::move(changed.error()));
    // Two callers that both saw 1 try to write 2; the first changes the row, and the second's
    // filter on 1 then matches nothing, so it gets false and no error.
    return !changed->empty();
}

ApiResult<bool> should_rescreen_after_attachments(const RequestContext& context,
                                                  std::string_view mail_id,
                                                  std::string_view run_start) {
    auto loaded = load_rescreen_state(context, mail_id);
    if (!loaded) return refuse(std::move(loaded.error()));
    if (!*loaded) return false;
    RescreenState state = build_rescreen_state(**loaded);
    // The three overrides describe the asking run as finished, since its own "processing" marks
    // would otherwise stop the verdict. If `run_start` does not parse, the reference is empty and
    // the verdict falls back to `ai_processed_at`.
    state.processing_status = "completed";
    state.job_status.reset();
    state.reference_started_at = parse_rfc3339(run_start);
    if (attachment_rescreen_verdict(state) != "ok") return false;
    const nlohmann::json& mail = (*loaded)->mail;
    return claim_attachment_rescreen(context, mail_id, rescreen_count(mail), rescreen_count_unset(mail));
}

}  // namespace corvane
