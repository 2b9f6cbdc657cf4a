/*
 * Takes the proposal back from the page, reads it into a plan against a freshly loaded mail
 * context, and hands that plan to one of two apply functions. The checks run in a fixed order:
 * mail id, role, mail, then those of the plan's own kind, and each refusal returns before anything
 * is applied. Both apply functions leave their outcome in `applied`, so the error reply and the
 * success answer are built in one place.
 */
#include "api/feedback/confirm.h"

#include "api/feedback/apply_rule.h"
#include "api/feedback/chat_support.h"
#include "api/feedback/context.h"
#include "api/feedback/label_rule_confirm.h"
#include "api/feedback/pieces.h"
#include "api/feedback/plan.h"
#include "api/feedback/texts.h"
#include "api/role_gate.h"
#include "base/json_fields.h"
#include "base/json_record.h"

namespace corvane {

namespace {

const LocalizedText kConfirmApplyFailed{"没有改成，请稍后重试",
                                        "That didn't work. Please try again later."};

// The code lets a caller tell apart refusals that share a status: a label plan can get 400 with
// "no_fit" or 400 for having no rule.
ApiError coded(int status, std::string_view code, std::string_view language, const LocalizedText& text) {
    ApiError error = api_error_with_status(status, pick_localized_text(language, text));
    error.code = std::string(code);
    return error;
}

}  // namespace

ApiReply handle_feedback_confirm(const AppState& state, const ApiRequest& request,
                                 const std::function<SysTime()>& now) {
    const std::string_view lang = request.lang;
    nlohmann::json body;
    if (auto parsed = parse_json_text(request.body)) body = std::move(parsed->value);

    auto mail_id = read_feedback_email_id(body, lang);
    if (!mail_id) return std::move(mail_id.error());
    auto context = gateway_request_context(state);
    if (!context) return std::move(context.error());
    // The router leaves this route ungated, yet it changes a mail and the space's rules: a
    // read-only role may not, wherever the request comes from.
    if (auto allowed = require_team_role(*context, false); !allowed) return std::move(allowed.error());
    auto loaded = load_feedback_context(state, *context, *mail_id, lang, kConfirmApplyFailed);
    if (!loaded) return std::move(loaded.error());

    const nlohmann::json& proposal = json_member(body, "proposal");
    // From here on the plan is what gets applied and answered. The raw proposal is used again only
    // to compare what it was based on with the current labels or guidance version.
    const FeedbackPlan plan = read_feedback_plan(proposal, *loaded);
    ApiResult<nlohmann::json> applied;
    if (std::holds_alternative<std::monostate>(plan)) {
        return api_error_with_status(400, pick_localized_text(lang, {"方案不完整，请回到聊天里再说清楚",
                                                                     "The plan is incomplete. Please clarify it in the chat."}));
    } else if (const auto* labels = std::get_if<LabelPlan>(&plan)) {
        // Tested before the empty rewrites, so a plan that fits no category gets the advice to
        // create one and not the message about a missing rule.
        if (labels->no_fit)
            return coded(400, "no_fit", lang,
                         {"现有分类都不合适，请先到智能分类页新建一个分类",
                          "None of your categories fit. Create one on the Smart categories page first."});
        if (labels->rewrites.empty())
            return api_error_with_status(400, pick_localized_text(lang, {"这个方案没有可以试的规则",
                                                                         "This plan has no rule to try"}));
        // Stops a plan drawn up against older label rules from being applied after those rules
        // have changed.
        if (!label_rewrites_unchanged(proposal, labels->rewrites, loaded->labels)) return rules_changed_error(lang);
        applied = confirm_label_rule(state, *context, *loaded, *labels, now());
    } else {
        // Only a HandlingPlan may reach this branch; another alternative added to the variant
        // needs its own branch above, or std::get throws std::bad_variant_access.
        const auto& handling = std::get<HandlingPlan>(plan);
        // A handling rule publishes the space's guidance at once, which only administrators may.
        if (auto allowed = require_team_role(*context, true); !allowed) return std::move(allowed.error());
        if (!guidance_base_version_current(proposal, *loaded)) return rules_changed_error(lang);
        const nlohmann::json& looser = json_member(body, "confirmLooser");
        // Only a JSON true confirms; "true" as text or 1 does not. A "skip" plan sent without it
        // gets this 409, and the repeated request with the flag goes through all the checks again.
        // Other handling plans need no flag.
        if (handling.handling == "skip" && !(looser.is_boolean() && looser.get<bool>()))
            return coded(409, "looser_unconfirmed", lang,
                         {"这条规则会让以后变成工作的邮件变少，请确认后再改",
                          "This rule means fewer emails will become tasks. Please confirm first."});
        applied = apply_guidance_rule_plan(state, *context, *loaded, handling, now);
    }
    if (!applied)
        return feedback_error_reply(std::move(applied.error()), lang, kConfirmApplyFailed);
    nlohmann::json answer = {{"success", true}, {"proposal", feedback_plan_to_json(plan)}};
    return ApiReply::json(merge_object_fields(std::move(answer), *applied));
}

}  // namespace corvane
