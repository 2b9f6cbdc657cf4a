// The onboarding checklist: which first steps of setting up the active space are done (connect a
// mailbox, smart categories, a chat app, members, or a member's first claimed work), computed from
// row counts on the gateway on every call; nothing is stored here but the one completion record of
// a personal space. Blocking (gateway): call it on the blocking pool.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "api/http.h"
#include "core/app_state.h"
#include "gateway/query.h"
#include "gateway/request_context.h"

namespace corvane {

// The exact number of matching rows (at most one row travels). "select" is the table's one
// column: "profile_id" for team_members, "provider" for organization_im_apps, else "id". A refused
// count reads 0 after the "[SERVER] " line of the mapping and "[ONBOARDING] 数 <table> 失败：<msg>".
std::uint64_t count_onboarding_rows(const RequestContext& context, std::string_view table,
                                    GatewayQuery query);

// {"steps", "facts", "requiredDone", "requiredTotal", "complete"} of the context's space: the
// personal checklist (mailbox, labels, optional notifications), a team manager's (mailbox, labels,
// optional members) or a member's (claim). The counts run side by side; a runner that fails as a
// whole reads every count as 0.
nlohmann::json build_onboarding_steps(const RequestContext& context);

// The status of the steps: the required ones are those whose "optional" is false.
nlohmann::json summarize_onboarding(nlohmann::json steps, nlohmann::json facts);

// Null when the status is complete, else {"done", "total", "next": the first required step not
// done, or null}.
nlohmann::json onboarding_progress(const nlohmann::json& status);

// The desktop shell's value: null without a request context or when the checklist is complete
// (a complete personal checklist then writes the audit action "onboarding.completed" once),
// else the progress. Never fails.
nlohmann::json check_onboarding_completed(const AppState& state);

// GET onboarding/status: {"progress", "status"}, or the request context's error.
ApiReply get_onboarding_status(const AppState& state);

}  // namespace corvane
