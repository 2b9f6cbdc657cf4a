/*
 * Carries out a checked plan on one mail in two phases. The first loads the mail as the caller
 * sees it and checks the chosen labels, the assignee, the room in the guidance draft and the new
 * label's name. The second saves labels, then the workflow change, then the guidance example;
 * labels go first because the rule step receives the keys they end up with. Outcomes and messages
 * gather on the way and are folded into one reply. A failed label step ends the run, while a later
 * failure does so only when the plan is not mixed.
 */
#include "api/feedback/team_feedback_apply.h"

#include <fmt/format.h>

#include <algorithm>

#include "api/emails/event_writers.h"
#include "api/feedback/plan.h"
#include "api/feedback/team_feedback_context.h"
#include "api/feedback/team_feedback_fixes.h"
#include "api/feedback/team_feedback_workflow.h"
#include "api/guidance/guidance.h"
#include "api/guidance/guidance_page.h"
#include "api/label_ai/orl.h"
#include "api/labels/catalogue.h"
#include "api/labels/visibility.h"
#include "base/json_fields.h"
#include "base/logging.h"
#include "base/unicode.h"

namespace corvane {

namespace {

// Inclusive limit: five labels pass, a sixth is refused. The refusal texts get the number as a
// literal 5, so the two change together.
constexpr std::size_t kTeamFeedbackApplyMostLabels = 5;
constexpr std::size_t kMostExamples = 20;
constexpr std::size_t kTeamFeedbackApplySubjectHintChars = 200;
// Names the procedure to call and also the field its answer is unwrapped from.
constexpr const char* kCreateLabel = "create_email_label_with_correction";

const LocalizedText kNotFound{"没找到这封邮件", "Email not found"};
const LocalizedText kTooManyLabels{"一封邮件最多 {max} 个分类", "An email can have at most {max} categories"};
const LocalizedText kKeepOneLabel{"请至少留下一个分类，或新建一个", "Keep at least one category or create a new one"};
const LocalizedText kLabelsFirst{"请先选定分类，再改规则", "Select the categories before changing the rule"};
const LocalizedText kBadAssignee{"这位负责人不在成员里，或不能接指派",
                                 "This assignee is not a member or cannot receive assignments"};
const LocalizedText kNoRule{"这句规则没法写进草稿", "This rule cannot be added to the draft"};
const LocalizedText kNoDraft{"没能建好草稿，请稍后再试", "Could not create the draft. Try again later."};
const LocalizedText kExamplesFull{"草稿里的示例已满 {max} 条，请先到「AI 智能优化」删掉一些再确认",
                                  "The draft already has {max} examples. Delete some in AI Optimization before confirming."};
const LocalizedText kNameTaken{"已经有叫「{name}」的分类了，换个名字", "A category named “{name}” already exists. Choose another name."};
const LocalizedText kNoRoomForNew{"一封邮件最多 {max} 个分类，先去掉一个再新建",
                                  "An email can have at most {max} categories. Remove one before creating another."};
// Only an importance/action fix can miss the draft after the labels, and it saves no category.
const LocalizedText kDraftChanged{"草稿刚被别人改过，这句规则没有写进去，请到「AI 智能优化」里补上",
                                  "Someone changed the draft, so this rule wasn't added. Add it again in AI Optimization."};

ApiError refusal(int status, std::string_view language, const LocalizedText& text) {
    return api_error_with_status(status, pick_localized_text(language, text));
}

// Replaces the first {name}, whose length is the 6 below. A text without the placeholder comes
// back unchanged, and a name that itself contains {name} is not expanded again.
std::string with_name(const LocalizedText& text, std::string_view name, std::string_view language) {
    std::string out = pick_localized_text(language, text);
    const std::size_t at = out.find("{name}");
    if (at != std::string::npos) out.replace(at, 6, name);
    return out;
}

// One word per strand, such as skipped, pending, applied, unchanged or failed. partial() compares
// these words, so a new word for a failure has to be added there too.
struct Outcomes {
    std::string classification, workflow, importance_action;
};

nlohmann::json outcomes_json(const Outcomes& o) {
    return {{"classification", o.classification}, {"workflow", o.workflow}, {"importanceAction", o.importance_action}};
}

// Tells whether some strand did not go through in full. Applied, failed, skipped gives true;
// unchanged, applied, skipped gives false.
bool partial(const Outcomes& o) {
    for (const std::string* outcome : {&o.classification, &o.workflow, &o.importance_action})
        if (*outcome == "failed" || *outcome == "not_allowed" || *outcome == "applied_with_warning") return true;
    return false;
}

// The body's labels resolved against what the caller sees, repeats dropped; one past the limit is
// enough to refuse, so the search ends there.
std::vector<std::string> chosen_label_keys(const nlohmann::json& body, const std::vector<EmailLabel>& visible) {
    std::vector<std::string> keys;
    const nlohmann::json& labels = json_member(body, "labels");
    if (!labels.is_array()) return keys;
    for (const nlohmann::json& entry : labels) {
        // The loop stops only once a sixth distinct key is held. Seven different labels give six
        // keys, enough for the caller to refuse; five labels sent twice give five keys and pass.
        if (keys.size() > kTeamFeedbackApplyMostLabels) break;
        // Entries that are not text, like those that resolve to no visible label, are dropped
        // without an error.
        if (!entry.is_string()) continue;
        auto key = resolve_label_key(visible, entry.get_ref<const std::string&>());
        if (key && std::find(keys.begin(), keys.end(), *key) == keys.end()) keys.push_back(std::move(*key));
    }
    return keys;
}

// Needs an active membership in this team, a role other than viewer and no recorded departure. A
// failed lookup is returned as an error, so a gateway problem is not mistaken for an unsuitable
// assignee.
ApiResult<bool> assignee_can_take(const RequestContext& context, const std::string& assignee) {
    GatewayQuery member;
    member.query_param("select", "profile_id,role")
        .query_filter("team_id", "eq", context.team_id)
        .query_filter("profile_id", "eq", assignee)
        .query_filter("status", "eq", "active");
    auto row = select_one_or_reply(context, "team_members", member);
    if (!row) return refuse(std::move(row.error()));
    // A departure recorded in another organization says nothing about this one.
    GatewayQuery departed;
    departed.query_param("select", "is_departed")
        .query_filter("organization_id", "eq", context.organization_id)
        .query_filter("profile_id", "eq", assignee)
        .query_filter_bool("is_departed", "eq", true);
    auto binding = select_one_or_reply(context, "mail_alert_member_bindings", departed);
    if (!binding) return refuse(std::move(binding.error()));
    // The second query asks only for departed rows, so finding one means the person has left, and
    // a person without a binding counts as present.
    return row->has_value() && json_member(**row, "role") != "viewer" && !binding->has_value();
}

// What the classification strand changed, as the label procedure or the correction reports it.
struct LabelOutcome {
    bool changed = false;
    std::vector<std::string> previous;
    // No value means the labels were not reported, which differs from an empty list: the applier
    // then keeps the keys the page chose.
    std::optional<std::vector<std::string>> after;
    std::int64_t evidence = 0;
};

// Creates the label and corrects the mail in a single procedure call, not in two requests that
// could succeed separately. plan.new_label must be set, as it is dereferenced untested. A message
// is added only on success.
ApiResult<LabelOutcome> create_label_with_correction(const RequestContext& context, const TeamFeedbackMailContext& mail,
                                                     const TeamFeedbackPlan& plan, const std::vector<std::string>& keys,
                                                     std::vector<std::string>& messages, std::string_view language) {
    const FeedbackNewLabel& label = *plan.new_label;
    auto answer = rpc_or_reply(context, kCreateLabel,
                               {{"p_organization_id", context.organization_id},
                                {"p_team_id", context.team_id},
                                {"p_email_message_id", mail.id},
                                {"p_actor_profile_id", context.profile_id},
                                {"p_name", label.name},
                                {"p_description", label.description},
                                {"p_existing_target_label_keys", keys},
                                {"p_instruction", plan.classification_instruction}});
    if (!answer) return refuse(std::move(answer.error()));
    const nlohmann::json outcome = take_json_field(*answer, kCreateLabel);
    // The shape is checked first because operator[] on a const JSON object must not be asked for a
    // missing key.
    if (!outcome.is_object() || !outcome.contains("ok"))
        return refuse(api_error_with_status(500, "新建分类原子操作返回了无法识别的结果"));
    if (outcome["ok"] != true) {
        const std::string error = json_text(json_member(outcome, "error")).value_or("unknown");
        // The applier has checked both cases before, but labels can change between that check and
        // this call. The procedure's verdict therefore also becomes a 409 with a text the user can
        // act on.
        if (error == "label_limit") return refuse(api_error_with_status(409, format_max_message(kTooManyLabels, 5, language)));
        if (error == "duplicate_name") return refuse(api_error_with_status(409, with_name(kNameTaken, label.name, language)));
        return refuse(api_error_with_status(500, "原子新建分类失败：" + error));
    }
    messages.push_back("已新建分类「" + label.name + "」");
    LabelOutcome result;
    result.changed = json_member(outcome, "email_changed") == true;
    result.previous = unique_trimmed_strings(json_member(outcome, "previous_labels"));
    if (!json_member(outcome, "labels").is_null()) result.after = unique_trimmed_strings(outcome["labels"]);
    result.evidence = evidence_count_of(outcome);
    return result;
}

}  // namespace


// An error result does not mean that nothing was written: steps finished before it stay in place.
ApiResult<TeamFeedbackReply> apply_team_feedback_plan(const RequestContext& context, const nlohmann::json& body,
                                                      const TeamFeedbackPlan& plan, std::string_view language,
                                                      const std::function<SysTime()>& now) {
    const bool admin = context.role == "team_admin";
    const bool mixed = plan.issue_type == "mixed";

    auto loaded = load_team_feedback_context(context, plan.email_id);
    if (!loaded) return refuse(std::move(loaded.error()));
    if (!*loaded) return refuse(refusal(404, language, kNotFound));
    const TeamFeedbackMailContext& mail = **loaded;

    // Resolving against mail.labels, which holds visible labels only, keeps the caller from
    // choosing a hidden one by its key.
    std::vector<std::string> keys = chosen_label_keys(body, mail.labels);
    if (keys.size() > kTeamFeedbackApplyMostLabels)
        return refuse(api_error_with_status(400, format_max_message(kTooManyLabels, 5, language)));
    // plan.new_label is dereferenced below only under this flag. A new label in a plan that leaves
    // classification alone is ignored.
    const bool new_label = plan.wants_classification && plan.new_label.has_value();
    if (plan.wants_classification && keys.empty() && !new_label) return refuse(refusal(400, language, kKeepOneLabel));
    // A rule change needs a category to attach to, and a label about to be created counts as one.
    // The assignee is looked up only when a rule is to be created.
    if (plan.rule_change.mode != FeedbackRuleChange::Mode::keep) {
        if (keys.empty() && !new_label) return refuse(refusal(400, language, kLabelsFirst));
        if (plan.rule_change.mode == FeedbackRuleChange::Mode::create) {
            auto can = assignee_can_take(context, plan.rule_change.assignee_profile_id);
            if (!can) return refuse(std::move(can.error()));
            if (!*can) return refuse(refusal(400, language, kBadAssignee));
        }
    }

    // Built here but saved last. Later code tests it in place of wants_importance_action, since a
    // plan that wants an example and yields none is refused here.
    std::optional<GuidanceRule> example;
    if (plan.wants_importance_action) {
        const std::string domain = normalize_domain(mail.sender_domain).value_or("");
        // Digit runs are masked so that a number particular to this mail does not end up in the
        // example.
        const std::string subject = mask_digit_runs(clean_guidance_text(
            json_member(body, "subjectHint"), kTeamFeedbackApplySubjectHintChars));
        example = guidance_rule_from_input(
            {{"sender_domain", domain}, {"subject", subject}, {"note", plan.importance_action_instruction}});
        if (!example) return refuse(refusal(400, language, kNoRule));
        // The draft has to exist before its examples can be counted; if none is found even after
        // this call, the answer is a 409.
        auto ensured = ensure_guidance_draft(context);
        if (!ensured) return refuse(std::move(ensured.error()));
        auto draft = load_guidance_version(context, "draft");
        if (!draft) return refuse(std::move(draft.error()));
        if (!*draft) return refuse(refusal(409, language, kNoDraft));
        const GuidanceContent content = parse_guidance_content(json_member(**draft, "content"));
        // A repeated example takes no new room. With 20 stored, a repeat passes and a new one is
        // refused; with 19, both pass.
        const bool present = std::any_of(content.examples.begin(), content.examples.end(),
                                         [&](const GuidanceRule& e) { return same_guidance_example(e, *example); });
        if (!present && content.examples.size() >= kMostExamples) {
            ApiError full = api_error_with_status(409, format_max_message(kExamplesFull, kMostExamples, language));
            full.code = "examples_full";
            return refuse(std::move(full));
        }
    }

    // partial() does not count pending as a failure, so each wanted step has to replace it with
    // its real result.
    Outcomes outcomes{plan.wants_classification ? "pending" : "skipped", plan.wants_workflow ? "pending" : "skipped",
                      plan.wants_importance_action ? "pending" : "skipped"};
    std::vector<std::string> messages;

    // Set when the requested name belongs to an existing label that is used instead of creating
    // another. Confirming the same new label again can then end in a plain correction.
    std::optional<std::string> reused_key;
    if (new_label) {
        // The team catalogue is searched instead of mail.labels because a label the caller cannot
        // see still occupies its name.
        auto catalogue = fetch_team_labels(context);
        if (!catalogue) return refuse(std::move(catalogue.error()));
        const std::string wanted = unicode_lower(plan.new_label->name);
        const auto same = std::find_if(catalogue->begin(), catalogue->end(),
                                       [&](const EmailLabel& l) { return unicode_lower(l.name) == wanted; });
        if (same != catalogue->end()) {
            // Reuse needs the admin role or sight of the label, and an equal description once the
            // stored one is trimmed. The same name with another description is refused, since the
            // user described something else.
            const bool may_reuse = (admin || label_visible_to(*same, context.profile_id)) &&
                                   trim_unicode_space(same->description) == plan.new_label->description;
            if (!may_reuse) return refuse(api_error_with_status(409, with_name(kNameTaken, plan.new_label->name, language)));
            reused_key = same->key;
        } else if (keys.size() == kTeamFeedbackApplyMostLabels) {
            // Five chosen labels plus a new one would make six. Larger selections were refused
            // above, so testing for equality is enough.
            return refuse(api_error_with_status(400, format_max_message(kNoRoomForNew, 5, language)));
        }
    }

    // Stays null in the reply unless the classification step reports the labels now on the mail.
    nlohmann::json labels_after = nullptr;
    std::int64_t suggestions = 0;
    // Starts as the page's choice and is replaced by the saved labels once known, so that a label
    // created in this run can be among the rule's categories.
    std::vector<std::string> rule_keys = keys;
    if (plan.wants_classification) {
        LabelOutcome labelled;
        if (new_label && !reused_key) {
            auto created = create_label_with_correction(context, mail, plan, keys, messages, language);
            if (!created) return refuse(std::move(created.error()));
            labelled = std::move(*created);
        } else {
            // The user may have chosen the reused label as well; the search keeps it from being
            // sent twice.
            std::vector<std::string> targets = keys;
            if (reused_key && std::find(targets.begin(), targets.end(), *reused_key) == targets.end())
                targets.push_back(*reused_key);
            auto corrected = apply_feedback_label_correction(context, mail.id, targets, plan.classification_instruction);
            if (!corrected) return refuse(std::move(corrected.error()));
            // Filled by position, so the values must follow the field order of LabelOutcome.
            labelled = {corrected->changed, corrected->previous_label_keys, corrected->target_label_keys,
                        corrected->evidence_count};
            if (reused_key) messages.push_back("分类「" + plan.new_label->name + "」已存在，本次没有重复创建");
        }
        // The event records both ends of the change, so it is written only when the new labels are
        // known.
        if (labelled.changed && labelled.after) {
            auto event = write_handling_event(context, mail.id, "labels_edited", std::nullopt,
                                              {{"from", labelled.previous}, {"to", *labelled.after}});
            // The labels are already saved, so a missing history entry is only logged; returning
            // an error would report a saved change as failed.
            if (!event) log_line("[AI_FEEDBACK_CONFIRM] 分类已改，处理记录没写上：" + event.error().message);
            messages.push_back("这封邮件的分类已改，之后重新分析不会覆盖");
        }
        if (labelled.evidence > 0) {
            messages.push_back(fmt::format("本次分类纠错已加入 {} 个分类的规则优化素材{}", labelled.evidence,
                                           plan.wants_importance_action ? "" : "，未写入 AI 智能优化"));
        } else {
            messages.push_back("分类没有变化，因此没有新增分类规则优化素材");
        }
        outcomes.classification = labelled.changed ? "applied" : "unchanged";
        suggestions = labelled.evidence;
        if (labelled.after) {
            labels_after = *labelled.after;
            rule_keys = *labelled.after;
        }
    }

    bool rule_created = false;
    const FeedbackWorkflowChange workflow{admin,       plan.wants_workflow, plan.rule_change, plan.workflow_instruction,
                                          plan.issue_type, rule_keys,       mail.id};
    // Called even when the plan wants no workflow change, because that flag travels inside the
    // change. Messages, the strand's outcome and rule_created are handed over to be filled in.
    auto changed = apply_feedback_workflow_change(context, workflow, messages, outcomes.workflow, rule_created, now);
    if (!changed) {
        // In a mixed plan other strands may already be saved, so the failure is recorded and the
        // example still gets its turn.
        if (!mixed) return refuse(std::move(changed.error()));
        log_line("[AI_FEEDBACK_CONFIRM] 混合方案工作流分支失败：" + changed.error().message);
        outcomes.workflow = "failed";
        messages.push_back("分类等其它已成功内容保持生效，但规则修改失败，未重复执行");
    }

    if (example) {
        const std::string missed = "其它已成功内容保持生效，但重要性 / 是否处理规则没有写入，请单独重新反馈这一项";
        // Three results are possible: an error, true when saved, and false when the draft did not
        // take the example. The earlier count cannot rule out the last, as the draft may have
        // changed since.
        auto saved = save_feedback_guidance_example(context, *example);
        if (!saved) {
            if (!mixed) return refuse(std::move(saved.error()));
            log_line("[AI_FEEDBACK_CONFIRM] 混合方案重要性分支失败：" + saved.error().message);
            outcomes.importance_action = "failed";
            messages.push_back(missed);
        } else if (*saved) {
            outcomes.importance_action = "applied";
            messages.push_back(std::string("重要性 / 是否处理规则已写入 AI 智能优化草稿") +
                               (plan.wants_classification ? "" : "，未修改分类判断规则") + "。试一试并发布后，初筛才会带上");
        } else {
            outcomes.importance_action = "failed";
            if (!mixed) {
                // Returned as a reply because an ApiError would reach the page without the labels
                // and the partial flag.
                return TeamFeedbackReply{409, {{"error", pick_localized_text(language, kDraftChanged)},
                                               {"labels", labels_after},
                                               {"partial", true}}};
            }
            messages.push_back(missed);
        }
    }

    std::string message;
    // The full stop is added here, so texts pushed to messages must not end with one.
    for (const std::string& text : messages) message += text + "。";
    if (message.empty()) message = "没有需要修改的内容。";
    // A failed strand of a mixed plan still gives status 200 and success true: applied, failed,
    // applied is told apart only by partial being true and by the outcomes.
    return TeamFeedbackReply{200, {{"success", true},
                                   {"message", message},
                                   {"labels", labels_after},
                                   {"workflowApplied", rule_created},
                                   {"ruleSuggestionCount", suggestions},
                                   {"partial", partial(outcomes)},
                                   {"outcomes", outcomes_json(outcomes)}}};
}

}  // namespace corvane
