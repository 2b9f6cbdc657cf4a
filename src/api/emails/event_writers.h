// The two append-only logs on the gateway that record what users did: the per-mail handling
// events (`email_handling_events`, which timelines and statistics read) and the audit log of
// team-level changes (`audit_logs`). Both rows are written on behalf of the context's user, in
// the context's space. Rows are plain inserts: a repeated call writes a second row.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/api_result.h"
#include "gateway/request_context.h"

namespace corvane {

inline constexpr std::size_t kHandlingReasonMaxChars = 2000;
inline constexpr std::size_t kAuditResourceIdMaxChars = 160;

// The action row of `email_handling_events`: the space's organization and team, the mail, event
// kind "action", the event key, actor type "user" and the context's profile, the reason cut to its
// first 2,000 scalar values (JSON null without one) and the metadata unchanged.
nlohmann::json handling_event_row(const RequestContext& context, std::string_view mail_id,
                                  std::string_view event_key,
                                  const std::optional<std::string>& reason,
                                  const nlohmann::json& metadata);

// The row of `audit_logs`: the space's organization and team, the context's profile as actor,
// the action ("email_label.create" …), the resource type, the resource id cut to its first 160
// scalar values, and the changes unchanged.
nlohmann::json audit_log_row(const RequestContext& context, std::string_view action,
                             std::string_view resource_type, std::string_view resource_id,
                             const nlohmann::json& changes);

// Posts the action row to `email_handling_events`; a gateway failure is answered as the reply of
// `map_gateway_error`, for the caller to use or only log.
ApiResult<> write_handling_event(const RequestContext& context, std::string_view mail_id,
                                 std::string_view event_key,
                                 const std::optional<std::string>& reason,
                                 const nlohmann::json& metadata);

// Posts the row to `audit_logs`. Never fails its caller: a refused insert is logged
// "[SERVER] 审计 {action} 没写上：{failure}" and the caller's operation goes on.
void write_audit_log(const RequestContext& context, std::string_view action,
                     std::string_view resource_type, std::string_view resource_id,
                     const nlohmann::json& changes);

}  // namespace corvane
