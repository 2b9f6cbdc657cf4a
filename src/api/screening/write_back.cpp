/*
 * Builds the column set of a finished screening and writes it in one or two updates: first
 * together with the state columns under a triage guard, then, if no row matched, the AI columns
 * alone. The other half serves repeat screenings: one function builds the event rows that request
 * them, and another reads the latest such event back and decides whether its example keys are
 * still due. The write reports gateway failures to the caller, while the key lookup turns them
 * into "no keys".
 */
#include "api/screening/write_back.h"

#include "api/emails/event_writers.h"
#include "api/labels/catalogue.h"

namespace corvane {

namespace {

nlohmann::json write_back_text_or_null(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

}  // namespace

nlohmann::json screening_ai_body(const ScreeningInput& input, const ScreeningResult& result,
                                 const ScreeningDecision& decision,
                                 const std::optional<std::string>& guidance_version_id,
                                 bool write_work, std::string_view processed_at) {
    nlohmann::json body{{"importance", result.importance},
                        {"importance_score", result.importance_score},
                        {"ai_summary", result.summary},
                        {"ai_reason", result.reason},
                        {"action_type", write_back_text_or_null(result.action_type)},
                        {"ai_enforcement", write_back_text_or_null(result.enforcement)},
                        {"ai_enforce_deadline", write_back_text_or_null(result.enforce_deadline)},
                        {"ai_force_reason", write_back_text_or_null(decision.force_reason)},
                        {"ai_processed_at", processed_at},
                        {"ai_error", nullptr},
                        {"processing_status", "completed"},
                        {"ai_guidance_version_id", write_back_text_or_null(guidance_version_id)}};
    // Leaving the key out keeps the stored labels as they are, whereas a null would overwrite
    // them.
    if (!input.edited_labels) body["ai_labels"] = result.labels;
    // With `write_work` set and no work in the result, an explicit null clears what an earlier
    // screening stored; without it the column is not touched.
    if (write_work) body["ai_work"] = result.work ? *result.work : nlohmann::json(nullptr);
    return body;
}

ApiResult<> write_screening_result(const RequestContext& context, const ScreeningInput& input,
                                   const ScreeningResult& result, const ScreeningDecision& decision,
                                   const std::optional<std::string>& guidance_version_id,
                                   bool write_work, const std::function<SysTime()>& now) {
    // The clock is read once, so both possible updates carry the same `ai_processed_at`.
    const nlohmann::json ai_body = screening_ai_body(input, result, decision, guidance_version_id,
                                                     write_work, format_rfc3339_millis(now()));
    nlohmann::json full = ai_body;
    // The guard already requires "triaging", so a decision that keeps this state has nothing to
    // change in the column. The actor and reason are still written.
    if (decision.state != "triaging") full["handling_state"] = decision.state;
    full["state_actor_type"] = decision.actor;
    full["state_changed_by"] = nullptr;
    full["state_reason"] = decision.reason;

    GatewayQuery guarded;
    // The state check is part of the update itself. Reading the state first and writing afterwards
    // would leave a gap in which a person's change could be overwritten.
    guarded.query_filter("id", "eq", input.id).query_filter("handling_state", "eq", "triaging");
    auto written = update_or_reply(context, "email_messages", guarded, full);
    if (!written) return refuse(std::move(written.error()));
    // The update answers with the rows it changed, so an empty list means that the guard matched
    // nothing and not that the call failed.
    if (!written->empty()) return {};

    // A person (or another client) took the mail out of triage meanwhile: their state stands.
    GatewayQuery plain;
    plain.query_filter("id", "eq", input.id);
    // `ai_body` has no state columns, so this update needs no guard and leaves the actor, reason
    // and state as the other writer set them.
    auto ai_only = update_or_reply(context, "email_messages", plain, ai_body);
    if (!ai_only) return refuse(std::move(ai_only.error()));
    return {};
}

std::optional<std::vector<std::string>> load_rescreen_example_keys(const RequestContext& context,
                                                                   const std::string& mail_id) {
    GatewayQuery event_query;
    event_query.query_param("select", "created_at,metadata")
        .query_filter("email_message_id", "eq", mail_id)
        .query_filter("action_key", "eq", "ai_rescreen")
        .query_order("created_at.desc");
    // Newest first, so the single row taken is the latest request; older requests and their keys
    // are ignored.
    auto event = gateway_select_one(*context.tables, context.access_token, "email_handling_events",
                                    event_query);
    if (!event || !*event) return std::nullopt;
    const nlohmann::json& row = **event;
    std::vector<std::string> keys;
    if (auto metadata = row.find("metadata"); metadata != row.end() && metadata->is_object()) {
        if (auto listed = metadata->find("exampleKeys"); listed != metadata->end())
            keys = unique_trimmed_strings(*listed);
    }
    // Without keys the answer is already settled, which spares the second gateway read.
    if (keys.empty()) return std::nullopt;

    GatewayQuery mail_query;
    mail_query.query_param("select", "ai_processed_at").query_filter("id", "eq", mail_id);
    auto mail = gateway_select_one(*context.tables, context.access_token, "email_messages",
                                   mail_query);
    if (!mail || !*mail) return std::nullopt;
    auto time_of = [](const nlohmann::json& r, const char* key) -> std::optional<SysTime> {
        auto it = r.find(key);
        return it == r.end() ? std::nullopt : json_timestamp(*it);
    };
    const auto requested = time_of(row, "created_at");
    const auto screened = time_of(**mail, "ai_processed_at");
    // A screening at the same instant as the request counts as having served it: requested
    // 10:00:05 and screened 10:00:05 gives none, screened 10:00:04 gives the keys. If either time
    // is missing or unreadable the request is taken as still open.
    if (requested && screened && *screened >= *requested) return std::nullopt;
    return keys;
}

std::vector<nlohmann::json> build_rescreen_events(const RequestContext& context,
                                                  const std::vector<std::string>& mail_ids,
                                                  const std::optional<std::string>& reason,
                                                  const nlohmann::json& metadata) {
    std::vector<nlohmann::json> rows;
    rows.reserve(mail_ids.size());
    for (const auto& id : mail_ids)
        rows.push_back(handling_event_row(context, id, "ai_rescreen", reason, metadata));
    return rows;
}

}  // namespace corvane
