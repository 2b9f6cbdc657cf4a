/*
 * Applies a label plan in a fixed order: one procedure call rewrites the label rules and starts
 * the re-sort, then the disputed mail gets its labels, then the rule changes are written to the
 * audit log, and last the notices are composed. Only a failure of the procedure makes the whole
 * call fail. Once it has succeeded the rules are changed, so a failed correction of the one mail
 * is logged, recorded as its outcome and told in a notice, while the answer is still a success.
 */
#include "api/feedback/label_rule_confirm.h"

#include <fmt/format.h>

#include <algorithm>

#include "api/emails/event_writers.h"
#include "api/feedback/label_names.h"
#include "api/feedback/pieces.h"
#include "api/feedback/plan.h"
#include "api/feedback/texts.h"
#include "api/labels/catalogue.h"
#include "api/labels/corrections.h"
#include "base/json_fields.h"
#include "base/logging.h"
#include "gateway/failures.h"

namespace corvane {

namespace {

constexpr std::string_view kApplyProcedure = "apply_personal_label_rule";
// 30 days in seconds. `kResorting` tells the user this number, so the two must change together.
constexpr auto kResortWindow = std::chrono::seconds(2'592'000);

const LocalizedText kServiceMissing{"服务暂不可用，请稍后再试",
                                    "The service isn't available right now. Please try again later."};
const LocalizedText kLabelRuleConfirmApplyFailed{"没有改成，请稍后重试",
                                                 "That didn't work. Please try again later."};
const LocalizedText kResorting{
    "最近 30 天同类的邮件正在后台按新的判断规则重新分类",
    "Similar emails from the last 30 days are being re-categorized with the new rule in the background"};
// Stands after the colon of the "wasn't changed" notice, hence the lower-case start and no full
// stop.
const LocalizedText kLabelRuleConfirmChangeInInbox{"请稍后在收件箱里手动改",
                                                   "please change it in the inbox later"};

constexpr std::string_view kCorrectionInstruction = "用户在「AI 判错了」里确认了这封邮件的正确分类";

// The mail is left alone when it already carries exactly the target labels, in any order.
bool carries_targets(const std::vector<std::string>& current, const std::vector<std::string>& targets) {
    // Equal sizes plus each current key found among the targets make the same set, provided
    // `current` holds no key twice. {a, b} matches {b, a}; {a} against {a, b} stops at the size.
    if (current.size() != targets.size()) return false;
    return std::all_of(current.begin(), current.end(), [&](const std::string& key) {
        return std::find(targets.begin(), targets.end(), key) != targets.end();
    });
}

// English quotes each name, as in "Work", "Bills"; Chinese puts all the names inside one pair of
// brackets.
std::string changed_notice(std::string_view language, const std::vector<std::string>& names) {
    if (language == "en") {
        std::string quoted;
        for (const auto& name : names) {
            if (!quoted.empty()) quoted += ", ";
            quoted += fmt::format("\"{}\"", name);
        }
        return "This email is now in " + quoted;
    }
    return fmt::format("这一封的分类已改为『{}』", fmt::join(names, "、"));
}

}  // namespace

ApiResult<nlohmann::json> call_feedback_rpc(const RequestContext& context, std::string_view function,
                                            const nlohmann::json& parameters,
                                            std::string_view language) {
    // The procedures publish a rule and start a re-sort: a lost answer must never send them twice.
    auto answer = gateway_rpc_once(*context.tables, context.access_token, function, parameters);
    if (!answer) {
        // A 404 is taken to mean that the procedure itself is not available, and becomes a 503
        // with the code "schema_missing". The gateway's own words go to the log only; other
        // failures go through the usual mapping.
        if (answer.error().status == 404) {
            log_line(fmt::format("[FEEDBACK] {} 不可用：{}", function, format_table_api_error(answer.error())));
            ApiError missing = api_error_with_status(503, pick_localized_text(language, kServiceMissing));
            missing.code = "schema_missing";
            return refuse(std::move(missing));
        }
        return refuse(map_gateway_error(std::move(answer.error())));
    }
    return take_json_field(*answer, function);
}

std::string format_email_unchanged_notice(std::string_view language, std::string_view reason) {
    return fmt::format(fmt::runtime(language == "en" ? "This email wasn't changed: {}" : "这一封没改：{}"), reason);
}

std::vector<std::string> label_rule_notices(const nlohmann::json& labels, std::string_view language) {
    std::vector<std::string> notices;
    if (!labels.is_array()) return notices;
    label_rule_update_notes(std::vector<nlohmann::json>(labels.begin(), labels.end()), language, notices);
    return notices;
}

ApiResult<nlohmann::json> confirm_label_rule(const AppState& state, const RequestContext& context,
                                             const FeedbackContext& mail, const LabelPlan& plan,
                                             SysTime now) {
    const std::string_view lang = mail.lang;
    std::vector<std::string> rewritten_keys;
    for (const auto& rewrite : plan.rewrites) rewritten_keys.push_back(rewrite.label_key);
    // The seed carries what the re-sort starts from: the rewritten labels, the profile, the
    // disputed mail and the earliest time, `now` minus the window. Noon on the 31st of a month
    // gives noon on the 1st.
    const nlohmann::json parameters = {
        {"p_organization_id", context.organization_id},
        {"p_team_id", context.team_id},
        {"p_actor_profile_id", context.profile_id},
        {"p_rewrites", label_rewrites_rpc_json(plan.rewrites, nlohmann::json::array())},
        {"p_seed",
         {{"label_keys", rewritten_keys},
          {"profile_id", context.profile_id},
          {"current_email_id", mail.id},
          {"since", format_rfc3339_millis(now - kResortWindow)}}}};

    auto result = call_feedback_rpc(context, kApplyProcedure, parameters, lang);
    if (!result) return refuse(std::move(result.error()));
    const nlohmann::json& ok = json_member(*result, "ok");
    // Only a boolean true counts as success, and the type is tested first because `get<bool>`
    // throws on any other type. A missing or numeric "ok" is thus a refusal. "rules_changed" gets
    // its own error, as the plan was made against rules that no longer stand.
    if (!ok.is_boolean() || !ok.get<bool>()) {
        const nlohmann::json& code = json_member(*result, "code");
        if (json_is_text(code, "rules_changed")) return refuse(rules_changed_error(lang));
        log_line(fmt::format("[FEEDBACK] 更新分类规则失败：{}", json_text(code).value_or("unknown")));
        return refuse(
            api_error_with_status(502, pick_localized_text(lang, kLabelRuleConfirmApplyFailed)));
    }

    const nlohmann::json run_id = json_member(*result, "run_id");
    const nlohmann::json& labels_field = json_member(*result, "labels");
    // Anything but an array counts as no changed labels, which leaves the audit log without
    // entries and the notices without rule lines.
    const nlohmann::json labels = labels_field.is_array() ? labels_field : nlohmann::json::array();

    std::string outcome = "unchanged";
    // Starts as the labels the mail was loaded with and changes only on success, so after a
    // failure the audit log and the answer still report the old ones.
    std::vector<std::string> labels_after = mail.label_keys;
    if (!carries_targets(mail.label_keys, plan.labels)) {
        auto corrected = apply_label_correction_rpc(context, mail.id, mail.label_keys, plan.labels,
                                                    std::string(kCorrectionInstruction));
        if (corrected) {
            // Learning follows only a correction that went through; `mail.label_keys` still holds
            // the labels from before it.
            learn_examples_from_correction(state, context, mail.id, mail.label_keys, plan.labels);
            outcome = "changed";
            labels_after = plan.labels;
        } else {
            log_line(fmt::format("[FEEDBACK] 分类规则已更新，改这一封失败：{}", corrected.error().message));
            outcome = "failed";
        }
    }

    // Written after the correction because each entry records the mail's outcome beside the rule
    // change; one entry per label.
    for (const auto& entry : labels) {
        write_audit_log(context, "email_label.update", "email_label",
                        json_text(json_member(entry, "key")).value_or(""),
                        {{"name", json_member(entry, "name")},
                         {"changes",
                          {{"description",
                            {{"from", json_member(entry, "before")}, {"to", json_member(entry, "after")}}}}},
                         {"source", "works_feedback_chat"},
                         {"run_id", run_id},
                         {"email_message_id", mail.id},
                         {"email_labels_before", mail.label_keys},
                         {"email_labels_after", labels_after},
                         {"email_outcome", outcome}});
    }

    std::vector<std::string> notices = label_rule_notices(labels, lang);
    notices.push_back(pick_localized_text(lang, kResorting));
    // An "unchanged" mail adds no line, as it already carried the plan's labels.
    if (outcome == "failed")
        notices.push_back(format_email_unchanged_notice(
            lang, pick_localized_text(lang, kLabelRuleConfirmChangeInInbox)));
    else if (outcome == "changed")
        notices.push_back(changed_notice(lang, label_names_for_keys(plan.labels, mail.labels)));

    return nlohmann::json{{"labels", labels},
                          {"runId", run_id},
                          {"email", {{"outcome", outcome}, {"labels", labels_after}}},
                          {"notices", notices}};
}

}  // namespace corvane
