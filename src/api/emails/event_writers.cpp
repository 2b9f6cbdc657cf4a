/*
 * Builds the rows for the handling events and the audit log and inserts them with the context's
 * access token. The row builders send nothing themselves, so the two writers only add the insert
 * and their own way of treating a failure: `write_handling_event` hands it back as a mapped reply,
 * `write_audit_log` logs it and returns nothing.
 */
#include "api/emails/event_writers.h"

#include <fmt/format.h>

#include "gateway/failures.h"
#include "gateway/table_client.h"
#include "base/logging.h"
#include "base/utf8_cut.h"

namespace corvane {

// Organization, team and actor come from the context, not from arguments. A reason of 2,500
// characters is stored as its first 2,000; a reason that is present but empty is stored as empty
// text, not null.
nlohmann::json handling_event_row(const RequestContext& context, std::string_view mail_id,
                                  std::string_view event_key,
                                  const std::optional<std::string>& reason,
                                  const nlohmann::json& metadata) {
    return nlohmann::json{
        {"organization_id", context.organization_id},
        {"team_id", context.team_id},
        {"email_message_id", mail_id},
        {"event_kind", "action"},
        {"action_key", event_key},
        {"actor_type", "user"},
        {"actor_profile_id", context.profile_id},
        {"reason", reason ? nlohmann::json(first_chars(*reason, kHandlingReasonMaxChars))
                          : nlohmann::json(nullptr)},
        {"metadata", metadata},
    };
}

// Only the resource id is cut; `action`, `resource_type` and `changes` go in at any length.
nlohmann::json audit_log_row(const RequestContext& context, std::string_view action,
                             std::string_view resource_type, std::string_view resource_id,
                             const nlohmann::json& changes) {
    return nlohmann::json{
        {"organization_id", context.organization_id},
        {"team_id", context.team_id},
        {"actor_profile_id", context.profile_id},
        {"action", action},
        {"resource_type", resource_type},
        {"resource_id", first_chars(resource_id, kAuditResourceIdMaxChars)},
        {"changes", changes},
    };
}

ApiResult<> write_handling_event(const RequestContext& context, std::string_view mail_id,
                                 std::string_view event_key,
                                 const std::optional<std::string>& reason,
                                 const nlohmann::json& metadata) {
    auto written = gateway_insert(*context.tables, context.access_token, "email_handling_events",
                                  handling_event_row(context, mail_id, event_key, reason, metadata));
    if (!written) return refuse(map_gateway_error(std::move(written.error())));
    return {};
}

void write_audit_log(const RequestContext& context, std::string_view action,
                     std::string_view resource_type, std::string_view resource_id,
                     const nlohmann::json& changes) {
    auto written = gateway_insert(*context.tables, context.access_token, "audit_logs",
                                  audit_log_row(context, action, resource_type, resource_id, changes));
    // The caller gets no sign of a failure here, so its change may stand without an audit row.
    if (!written)
        log_line(fmt::format("[SERVER] 审计 {} 没写上：{}", action,
                             format_table_api_error(written.error())));
}

}  // namespace corvane
