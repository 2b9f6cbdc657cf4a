// How the works side follows a member's change of a mail's handling state: in every space, the
// work item linked to the mail moves with it (done, reopened, no action, undone).
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_state.h"
#include "base/error.h"
#include "gateway/request_context.h"

namespace corvane {

// One change handed to the work engine.
struct EmailStateChange {
    std::string mail_id;
    std::string action;     // "done", "reopen", "no_action" or "undo_no_action"
    std::string new_state;  // the mail's handling state after the change
    std::string reason;     // the member's own reason, possibly empty
    std::optional<std::string> scope;  // "email", "matter", or none
};

// The work engine's answer to a change: JSON null when no work item follows the mail, else an
// object with "notice" (text) and "changed" (boolean); an error when the engine failed.
using WorkStateEngine = std::function<Result<nlohmann::json>(
    const AppState& state, const RequestContext& context, const EmailStateChange& change)>;

// What the follow-up tells the member: a notice appended directly to the handler's own sentence,
// and whether the work item changed.
struct WorkFollowUp {
    std::string notice;
    bool changed = false;
};

// None unless the action is one the engine follows, or
// when the engine answers null (also while no engine is installed). An engine failure is logged
// "[WORKS] …" and answered with the notice "，所属工作没跟着变，请到工作台处理" and `changed` false.
// A claim the engine only queued (step "claim", `changed` not true) wakes the processing loop
// once, so the worker-job runner takes it at once. Blocking.
std::optional<WorkFollowUp> follow_email_state_change(const AppState& state,
                                                      const RequestContext& context,
                                                      const EmailStateChange& change);

// The works kit's input for one change: emailId, scope {organizationId, teamId}, action, state,
// profileId, reason (null when empty) and handlingScope (the scope's text when given, also when
// empty, else null).
nlohmann::json email_follow_input(const RequestContext& context, const EmailStateChange& change);

// The engine the program installs: the works kit's followEmail over `email_follow_input`. `script`
// is the kit bundle; tests pass small bundles of their own.
WorkStateEngine kit_work_state_engine(std::string script);
WorkStateEngine kit_work_state_engine();

}  // namespace corvane
