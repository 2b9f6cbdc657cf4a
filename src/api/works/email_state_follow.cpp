#include "api/works/email_state_follow.h"

#include <algorithm>
#include <array>
#include <fmt/format.h>

#include "base/logging.h"

namespace corvane {

namespace {

constexpr std::array<std::string_view, 4> kFollowedActions{"done", "reopen", "no_action",
                                                           "undo_no_action"};

}  // namespace

std::optional<WorkFollowUp> follow_email_state_change(const AppState& state,
                                                      const RequestContext& context,
                                                      const EmailStateChange& change) {
    // Work items of team spaces are moved by their owners in the works pages, never by a mail.
    if (!context.is_personal) return std::nullopt;
    if (std::find(kFollowedActions.begin(), kFollowedActions.end(), change.action) ==
        kFollowedActions.end())
        return std::nullopt;
    if (!state.work_state_engine) return std::nullopt;
    auto answer = (*state.work_state_engine)(state, context, change);
    if (!answer) {
        log_line(fmt::format("[WORKS] 邮件状态变了，所属工作没跟上：{}", answer.error().full_text()));
        return WorkFollowUp{"，所属工作没跟着变，请到工作台处理", false};
    }
    if (answer->is_null()) return std::nullopt;
    WorkFollowUp follow;
    if (auto notice = answer->find("notice"); notice != answer->end() && notice->is_string())
        follow.notice = notice->get<std::string>();
    if (auto changed = answer->find("changed"); changed != answer->end() && changed->is_boolean())
        follow.changed = changed->get<bool>();
    return follow;
}

}  // namespace corvane
