#include "api/onboarding/onboarding.h"

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <vector>

#include "api/emails/event_writers.h"
#include "gateway/request_context.h"
#include "gateway/failures.h"
#include "base/logging.h"

namespace corvane {

namespace {

struct Step {
    const char* key;
    bool done;
};

std::uint64_t count_rows(const RequestContext& context, std::string_view table,
                         GatewayQuery query) {
    query.query_param("select", "id");
    auto total = gateway_select_with_total(*context.tables, context.access_token, table, query);
    if (total) return *total;
    const ApiError error = map_gateway_error(std::move(total.error()));
    log_line(fmt::format("[ONBOARDING] 数 {} 失败：{}", table, error.message));
    return 0;
}

// The space's mailboxes past the pending state of a connection being set up; one in error counts.
GatewayQuery connected_mailboxes(const RequestContext& context) {
    GatewayQuery mailboxes = scope_filter(context);
    mailboxes.query_filter("status", "neq", "pending");
    return mailboxes;
}

bool is_manager(const RequestContext& context) {
    return context.role == "team_admin" || context.tenant_role == "owner" ||
           context.tenant_role == "admin";
}

// Only the steps that count toward completion; optional ones never change the progress.
std::vector<Step> required_steps(const RequestContext& context) {
    if (context.is_personal || is_manager(context)) {
        GatewayQuery mailboxes = connected_mailboxes(context);
        GatewayQuery labels = scope_filter(context);
        labels.query_filter("enabled", "eq", "true");
        const bool has_mailbox = count_rows(context, "mailbox_connections", mailboxes) > 0;
        const bool has_labels = count_rows(context, "email_labels", labels) > 0;
        return {{"mailbox", has_mailbox}, {"labels", has_mailbox && has_labels}};
    }
    GatewayQuery claimed = scope_filter(context);
    claimed.query_filter("kind", "eq", "assigned")
        .query_filter("actor_id", "eq", context.profile_id);
    return {{"claim", count_rows(context, "work_events", claimed) > 0}};
}

}  // namespace

nlohmann::json check_onboarding_completed(const AppState& state) {
    auto context = gateway_request_context(state);
    if (!context) return nullptr;
    const std::vector<Step> steps = required_steps(*context);
    std::uint64_t done = 0;
    nlohmann::json next = nullptr;
    for (const Step& step : steps) {
        if (step.done)
            ++done;
        else if (next.is_null())
            next = step.key;
    }
    if (done < steps.size()) return {{"done", done}, {"total", steps.size()}, {"next", next}};
    if (!context->is_personal) return nullptr;

    GatewayQuery recorded = scope_filter(*context);
    recorded.query_filter("action", "eq", "onboarding.completed").query_param("select", "id");
    auto count =
        gateway_select_with_total(*context->tables, context->access_token, "audit_logs", recorded);
    if (!count)
        (void)map_gateway_error(std::move(count.error()));
    else if (*count == 0)
        write_audit_log(*context, "onboarding.completed", "team", context->team_id,
                        nlohmann::json::object());
    return nullptr;
}

ApiReply get_onboarding_status(const AppState& state) {
    auto context = gateway_request_context(state);
    if (!context) return std::move(context.error());
    GatewayQuery mailboxes = connected_mailboxes(*context);
    mailboxes.query_param("select", "id");
    auto total = gateway_select_with_total(*context->tables, context->access_token,
                                           "mailbox_connections", mailboxes);
    if (!total) return map_gateway_error(std::move(total.error()));
    nlohmann::json facts = {{"mailboxes", *total}};
    return ApiReply::json({{"status", {{"facts", std::move(facts)}}}});
}

}  // namespace corvane
