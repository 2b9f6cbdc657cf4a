#include "api/tidy/mail_tidy.h"

#include <algorithm>

#include "api/tidy/job_store.h"
#include "api/tidy/scope.h"
#include "base/database.h"
#include "base/time_text.h"
#include "gateway/failures.h"

namespace corvane {

namespace {

// The request layer's text for a count answer without a usable total.
constexpr std::string_view kNoTotal = "网关没有返回总数（Content-Range）";

}  // namespace

void pause_running_tidy_jobs(const AppState& state, std::string_view note) {
    if (!state.db_path) return;
    auto db = open_database(*state.db_path);
    if (!db) return;
    auto stmt = db->prepare(
        "UPDATE mail_tidy_jobs SET state = 'paused', note = ?1, updated_at = ?2 "
        "WHERE state = 'running'");
    if (!stmt || !stmt->bind_all(note, now_rfc3339_millis())) return;
    (void)stmt->run();
}

bool tidy_relabel_pending(const AppState& state, std::string_view team_id) {
    auto job = load_active_tidy_job(state, team_id);
    if (!job || job->state != "running") return false;
    if (job->phase != "relabel" && job->phase != "fetch" && job->phase != "retry") return false;
    return has_tidy_step(job->steps, "relabel");
}

GatewayQuery build_mail_scope_filter(const RequestContext& context, const TidyScope& scope) {
    GatewayQuery query;
    query.query_filter("organization_id", "eq", context.organization_id)
        .query_filter("team_id", "eq", context.team_id)
        .query_filter("deleted_at", "is", "null");
    if (scope.since) query.query_filter("received_at", "gte", *scope.since);
    if (!scope.mailbox_ids.empty()) query.query_in_strings("mailbox_id", scope.mailbox_ids);
    return query;
}

std::vector<std::string> local_tidy_mailbox_ids(std::span<const std::string> active,
                                                const TidyScope& scope) {
    std::vector<std::string> kept;
    for (const std::string& id : active)
        if (scope.mailbox_ids.empty() ||
            std::find(scope.mailbox_ids.begin(), scope.mailbox_ids.end(), id) != scope.mailbox_ids.end())
            kept.push_back(id);
    return kept;
}

ApiResult<std::uint64_t> count_email_messages_if(const RequestContext& context, bool enabled,
                                                 const MailFilterBuilder& build) {
    if (!enabled) return 0;
    GatewayQuery query = build();
    query.query_param("select", "id");
    auto total =
        gateway_select_with_total(*context.tables, context.access_token, "email_messages", query);
    if (!total) {
        // An answer without a total is the gateway's fault but says so itself: its own text
        // reaches the page rather than the general one.
        if (total.error().status == 0 && total.error().text == kNoTotal)
            return refuse(api_error_with_status(502, kNoTotal));
        return refuse(map_gateway_error(std::move(total.error())));
    }
    return *total;
}

GatewayQuery tidy_manual_filter(const GatewayQuery& base) {
    GatewayQuery query = base;
    query.query_filter("processing_status", "eq", "completed")
        .query_filter("labels_edited_at", "is", "not.null");
    return query;
}

GatewayQuery tidy_relabel_group_filter(const RequestContext& context, const TidyScope& scope,
                                       std::span<const std::string> local_mailbox_ids) {
    GatewayQuery query = build_tidy_relabel_filter(context, scope);
    query.query_filter("handling_state", "eq", "open")
        .query_filter("state_actor_type", "neq", "user")
        .query_in_strings("mailbox_id", local_mailbox_ids);
    return query;
}

ApiResult<std::uint64_t> count_tidy_manual(const RequestContext& context,
                                           std::span<const std::string> steps,
                                           const GatewayQuery& base) {
    return count_email_messages_if(context, has_tidy_step(steps, "relabel"),
                                   [&base] { return tidy_manual_filter(base); });
}

ApiResult<std::uint64_t> count_tidy_relabel_group(const RequestContext& context,
                                                  std::span<const std::string> steps,
                                                  bool has_local_mailboxes,
                                                  const TidyScope& scope,
                                                  std::span<const std::string> local_mailbox_ids) {
    const bool enabled = has_tidy_step(steps, "relabel") && has_tidy_step(steps, "group") && has_local_mailboxes;
    return count_email_messages_if(context, enabled, [&context, &scope, local_mailbox_ids] {
        return tidy_relabel_group_filter(context, scope, local_mailbox_ids);
    });
}

}  // namespace corvane
