/*
 * Takes a confirmed fix from request to reply: it checks the caller's role, reads the body into a
 * plan and has the applier carry it out. Nothing is applied unless the plan reads cleanly. Applier
 * errors share the chat's translation but use a fallback text about saving.
 */
#include "api/feedback/team_feedback_confirm.h"

#include "api/feedback/team_feedback_chat.h"
#include "core/app_state.h"
#include "base/json_record.h"

namespace corvane {

namespace {

const LocalizedText kTeamFeedbackConfirmReadOnly{
    "只读权限不能确认这封邮件的分类", "Read-only members cannot confirm this email's categories"};
const LocalizedText kSaveFallback{"没保存成，请再试一次", "Could not save. Try again."};

}  // namespace

ApiReply handle_team_feedback_confirm(const AppState& state, const ApiRequest& request,
                                      const std::function<SysTime()>& now) {
    const std::string_view lang = request.lang;
    auto context = gateway_request_context(state);
    if (!context) return std::move(context.error());
    if (context->role != "team_admin" && context->role != "member")
        return api_error_with_status(403, pick_localized_text(lang, kTeamFeedbackConfirmReadOnly));

    nlohmann::json body;
    if (auto parsed = parse_json_text(request.body)) body = std::move(parsed->value);
    // The role takes part in reading the plan. An unparsable body arrives here as null.
    auto plan = read_team_feedback_plan(body, context->role, lang);
    if (!plan) return std::move(plan.error());
    auto applied = apply_team_feedback_plan(*context, body, *plan, lang, now);
    if (!applied) return team_feedback_error_reply(std::move(applied.error()), lang, kSaveFallback);
    // The applier's status is passed on because its reply can be a 409 as well as a 200.
    return ApiReply::json(applied->body, applied->status);
}

}  // namespace corvane
