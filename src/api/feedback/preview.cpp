/*
 * Checks a feedback plan against the mail's present state and answers with the plan as read and
 * the outcome of trying it. The steps end at the first failure, from the mail id through the
 * feature switch and the context to the plan, and the staleness checks come before the trial,
 * which makes the AI calls. Those checks take the raw proposal, because the plan already carries
 * the context's current values.
 */
#include "api/feedback/preview.h"

#include "api/feedback/chat_support.h"
#include "api/feedback/context.h"
#include "api/feedback/handling_trial.h"
#include "api/feedback/label_trial.h"
#include "api/feedback/pieces.h"
#include "api/feedback/plan.h"
#include "api/feedback/texts.h"
#include "api/screening/smart_inbox.h"
#include "base/json_fields.h"
#include "base/json_record.h"

namespace corvane {

namespace {

const LocalizedText kTrialFailed{"试一试没有成功，请稍后重试", "The trial didn't go through. Please try again later."};

}  // namespace

ApiReply handle_feedback_preview(const AppState& state, const ApiRequest& request,
                                 const std::function<SysTime()>& now) {
    const std::string_view lang = request.lang;
    nlohmann::json body;
    // A body that doesn't parse stays null and goes on to read_feedback_email_id instead of ending
    // here.
    if (auto parsed = parse_json_text(request.body)) body = std::move(parsed->value);

    auto mail_id = read_feedback_email_id(body, lang);
    if (!mail_id) return std::move(mail_id.error());
    auto context = gateway_request_context(state);
    if (!context) return std::move(context.error());
    auto enabled = smart_inbox_enabled(*context);
    if (!enabled) return std::move(enabled.error());
    if (!*enabled) return api_error_with_status(403, "「智能分类」还没启用。请账户管理员在「应用中心」启用后再使用。");
    auto loaded = load_feedback_context(state, *context, *mail_id, lang, kTrialFailed);
    if (!loaded) return std::move(loaded.error());

    const nlohmann::json& proposal = json_member(body, "proposal");
    const FeedbackPlan plan = read_feedback_plan(proposal, *loaded);
    ApiResult<nlohmann::json> trial;
    if (std::holds_alternative<std::monostate>(plan)) {
        return api_error_with_status(400, pick_localized_text(lang, {"方案不完整，请回到聊天里再说清楚",
                                                                     "The plan is incomplete. Please clarify it in the chat."}));
    } else if (const auto* labels = std::get_if<LabelPlan>(&plan)) {
        // Only a "noFit" plan gets here without rewrites, since read_feedback_plan drops other
        // label plans that lack them.
        if (labels->rewrites.empty())
            return api_error_with_status(400, pick_localized_text(lang, {"这个方案没有可以试的规则",
                                                                         "This plan has no rule to try"}));
        if (!label_rewrites_unchanged(proposal, labels->rewrites, loaded->labels)) return rules_changed_error(lang);
        trial = run_label_rule_trial(state, *context, *loaded, *labels, now);
    } else {
        if (!guidance_base_version_current(proposal, *loaded)) return rules_changed_error(lang);
        trial = run_handling_rule_trial(state, *context, *loaded, std::get<HandlingPlan>(plan), now);
    }
    if (!trial) return feedback_error_reply(std::move(trial.error()), lang, kTrialFailed);
    // The reply holds the normalised plan, not the raw proposal, so the page receives current
    // values; a trial field of the same name would replace "proposal".
    return ApiReply::json(merge_object_fields({{"proposal", feedback_plan_to_json(plan)}}, *trial));
}

}  // namespace corvane
