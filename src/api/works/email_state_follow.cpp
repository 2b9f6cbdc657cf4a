#include "api/works/email_state_follow.h"

#include <algorithm>
#include <array>
#include <fmt/format.h>

#include "base/logging.h"
#include "api/works/kit_entry.h"

namespace corvane {

namespace {

constexpr std::array<std::string_view, 4> kFollowedActions{"done", "reopen", "no_action",
                                                           "undo_no_action"};

}  // namespace

std::optional<WorkFollowUp> follow_email_state_change(const AppState& state,
                                                      const RequestContext& context,
                                                      const EmailStateChange& change) {
    // In a team space as in the personal one: a mail the team settles (done, no action) settles
    // its work, or the works list would keep asking for what the inbox says is handled.
    if (std::find(kFollowedActions.begin(), kFollowedActions.end(), change.action) ==
        kFollowedActions.end())
        return std::nullopt;
    if (!state.work_state_engine) return std::nullopt;
    auto answer = (*state.work_state_engine)(state, context, change);
    if (!answer) {
        log_line(fmt::format("[WORKS] 邮件改了状态，跟着改工作没跑起来 {}：{}", change.mail_id,
                             answer.error().full_text()));
        return WorkFollowUp{"，所属工作没跟着变，请到工作台处理", false};
    }
    if (!answer->is_object()) return std::nullopt;
    WorkFollowUp follow;
    if (auto notice = answer->find("notice"); notice != answer->end() && notice->is_string())
        follow.notice = notice->get<std::string>();
    if (auto changed = answer->find("changed"); changed != answer->end() && changed->is_boolean())
        follow.changed = changed->get<bool>();
    // A claim that could not be made at once waits in the job queue: the runner's next round
    // should not wait for the processing loop's timer.
    const auto step = answer->find("step");
    if (step != answer->end() && *step == "claim" && !follow.changed && state.process_wake)
        state.process_wake->notify();
    return follow;
}

nlohmann::json email_follow_input(const RequestContext& context, const EmailStateChange& change) {
    return {{"emailId", change.mail_id},
            {"scope", {{"organizationId", context.organization_id}, {"teamId", context.team_id}}},
            {"action", change.action},
            {"state", change.new_state},
            {"profileId", context.profile_id},
            {"reason", change.reason.empty() ? nlohmann::json() : nlohmann::json(change.reason)},
            {"handlingScope", change.scope ? nlohmann::json(*change.scope) : nlohmann::json()}};
}

WorkStateEngine kit_work_state_engine(std::string script) {
    return [script = std::move(script)](const AppState& state, const RequestContext& context,
                                        const EmailStateChange& change) -> Result<nlohmann::json> {
        auto answer = kit_follow_email(state, context, email_follow_input(context, change), script);
        if (!answer) return fail(std::move(answer.error()));
        return std::move(*answer);
    };
}

WorkStateEngine kit_work_state_engine() { return kit_work_state_engine(std::string(kit_script())); }

}  // namespace corvane
