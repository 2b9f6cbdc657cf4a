/*
 * Builds the rows for a handling event and an audit log entry from the request's context and the
 * caller's values, and returns them as JSON without sending anything.
 */
#include "api/event_writers.h"

#include "text_length.h"

namespace corvane {

nlohmann::json handling_event_row(const RequestContext& context, std::string_view mail_id,
                                  std::string_view event_key,
                                  const std::optional<std::string>& reason,
                                  const nlohmann::json& metadata) {
    // The kind and the actor type are fixed, so a row from here records an action by the context's
    // profile. A missing reason becomes JSON null, and only a present one is cut to the limit.
    return nlohmann::json{
        {"organization_id", context.organization_id},
        {"team_id", context.team_id},
        {"email_message_id", mail_id},
        {"event_kind", "action"},
        {"action_key", event_key},
        {"actor_type", "user"},
        {"actor_profile_id", context.profile_id},
        {"reason", reason ? nlohmann::json(cut_to_scalars(*reason, kHandlingReasonMaxChars))
                          : nlohmann::json(nullptr)},
        {"metadata", metadata},
    };
}

nlohmann::json audit_log_row(const RequestContext& context, std::string_view action,
                             std::string_view resource_type, std::string_view resource_id,
                             const nlohmann::json& changes) {
    // The resource id is cut to its limit, while `changes` goes in whole at any size.
    return nlohmann::json{
        {"organization_id", context.organization_id},
        {"team_id", context.team_id},
        {"actor_profile_id", context.profile_id},
        {"action", action},
        {"resource_type", resource_type},
        {"resource_id", cut_to_scalars(resource_id, kAuditResourceIdMaxChars)},
        {"changes", changes},
    };
}

}  // namespace corvane
