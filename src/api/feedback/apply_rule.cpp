/*
 * Turns a handling plan into a published guidance rule, then applies it to the mail at hand.
 * `apply_guidance_rule_plan` builds the rule and hands it to `publish_rule`, which folds it into
 * the active version and any draft through `rules_with_new_rule` and sends both in one procedure
 * call. The mail changes state only after that, so a refused publish leaves the mail alone, while
 * a failed mail change leaves the rule published and is told in the reply. The audit entry and
 * most notices come last because they record how both steps ended.
 */
#include "api/feedback/apply_rule.h"

#include <fmt/format.h>

#include <algorithm>

#include "api/emails/event_writers.h"
#include "api/emails/handling.h"
#include "api/feedback/guidance_rules.h"
#include "api/feedback/label_rule_confirm.h"
#include "api/feedback/plan.h"
#include "api/feedback/texts.h"
#include "base/json_fields.h"
#include "base/logging.h"
#include "base/utf8_cut.h"

namespace corvane {

namespace {

constexpr std::string_view kPublishProcedure = "publish_personal_guidance_rule";
constexpr std::size_t kMostRules = 20;
constexpr std::size_t kNotesChars = 200;
// Counts the first try too, so a draft that moved is read again once.
constexpr int kPublishAttempts = 2;
// 2,592,000 seconds is 30 days, the span the notice about re-checked emails names; the two must
// change together.
constexpr auto kRejudgeWindow = std::chrono::seconds(2'592'000);

const LocalizedText kIncomplete{"方案不完整，请回到聊天里再说清楚",
                                "The plan is incomplete. Please clarify it in the chat."};
const LocalizedText kApplyFailed{"没有改成，请稍后重试", "That didn't work. Please try again later."};
const LocalizedText kChangeInInbox{"请稍后在收件箱里手动改", "please change it in the inbox later"};

// The value is an argument and not part of the pattern, so braces in a person's own rule come out
// as typed.
std::string formatted(std::string_view language, const LocalizedText& pattern, std::string_view value) {
    return fmt::format(fmt::runtime(pick_localized_text(language, pattern)), value);
}

bool has_key(const std::vector<GuidanceRule>& rules, const std::string& key) {
    return std::any_of(rules.begin(), rules.end(),
                       [&](const GuidanceRule& rule) { return guidance_rule_key(rule) == key; });
}

nlohmann::json rules_json(const std::vector<GuidanceRule>& rules) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& rule : rules) out.push_back(guidance_rule_to_json(rule));
    return out;
}

// What a successful (or skipped) publish leaves for the rest of the apply.
struct Publication {
    // Stays false when the active version already held the rule; `result` is then an empty object
    // and nothing was sent.
    bool published = false;
    nlohmann::json result = nlohmann::json::object();
    std::optional<GuidanceRule> replaced;
    std::vector<GuidanceRule> removed;
};

// The action a handling plan asks of the mail in its current state; none when nothing is to do.
std::optional<std::string_view> mail_action(std::string_view handling, std::string_view state) {
    // An open or snoozed mail is not touched by "handle", while "skip" turns it to no_action. A
    // triaging mail is moved by either plan.
    if (handling == "handle" && (state == "triaging" || state == "no_action")) return "reopen";
    if (handling == "skip" && (state == "open" || state == "snoozed" || state == "triaging")) return "no_action";
    return std::nullopt;
}

// Steps 4.1 to 4.14: read both versions, fold the rule in, publish; one fresh retry when only the
// draft moved.
ApiResult<Publication> publish_rule(const RequestContext& context, const FeedbackContext& mail,
                                    const HandlingPlan& plan, const GuidanceRule& rule,
                                    const nlohmann::json& seed) {
    const std::string_view lang = mail.lang;
    const std::string key = guidance_rule_key(rule);
    for (int attempt = 1;; ++attempt) {
        // Both versions are read again on each attempt, so a retry folds the rule into the draft
        // as it is now instead of sending the old revision again.
        auto active = load_feedback_guidance_version(context, "active");
        if (!active) return refuse(std::move(active.error()));
        auto draft = load_feedback_guidance_version(context, "draft");
        if (!draft) return refuse(std::move(draft.error()));

        const std::optional<std::string> active_id =
            *active ? json_text(json_member(**active, "id")) : std::nullopt;
        // `plan.conflicts` holds positions in the active list, which fit only the version the plan
        // was made against; in another version they could name other rules. No active version then
        // and none now also counts as a match.
        if (active_id != plan.base_version_id) return refuse(rules_changed_error(lang));

        const std::vector<GuidanceRule> current =
            *active ? parse_guidance_content(json_member(**active, "content")).examples : std::vector<GuidanceRule>{};
        Publication publication;
        publication.removed = rules_at_positions(current, plan.conflicts);
        // With nothing to take out and the key already active, this is a success without a call,
        // and the draft is left as it is.
        if (publication.removed.empty() && has_key(current, key)) return publication;

        RulesWithNewRule folded = rules_with_new_rule(current, rule, plan.conflicts);
        nlohmann::json draft_content = nullptr;
        if (*draft) {
            const nlohmann::json& stored = json_member(**draft, "content");
            // The draft is a list of its own, so positions from the active list don't fit it; the
            // removed and replaced rules are found in it by key.
            std::vector<GuidanceRule> kept =
                rules_without_keys(parse_guidance_content(stored).examples, rule_keys(publication.removed, folded.replaced));
            if (!has_key(kept, key)) kept = rules_with_new_rule(kept, rule, {}).rules;
            draft_content = content_with_examples(stored, kept);
        }
        // The base id and the draft's id and revision tell the procedure which state the new
        // contents were built on. Without a draft, its id, revision and content are all null.
        const nlohmann::json parameters = {
            {"p_organization_id", context.organization_id},
            {"p_team_id", context.team_id},
            {"p_actor_profile_id", context.profile_id},
            {"p_base_version_id", active_id ? nlohmann::json(*active_id) : nlohmann::json(nullptr)},
            {"p_content", content_with_examples(*active ? json_member(**active, "content") : nlohmann::json(nullptr),
                                                folded.rules)},
            {"p_notes", first_chars(plan.rule, kNotesChars)},
            {"p_draft_id", *draft ? json_member(**draft, "id") : nlohmann::json(nullptr)},
            {"p_draft_revision", *draft ? json_member(**draft, "revision") : nlohmann::json(nullptr)},
            {"p_draft_content", draft_content},
            {"p_seed", seed}};

        auto result = call_feedback_rpc(context, kPublishProcedure, parameters, lang);
        if (!result) return refuse(std::move(result.error()));
        const nlohmann::json& ok = json_member(*result, "ok");
        if (ok.is_boolean() && ok.get<bool>()) {
            publication.published = true;
            publication.result = std::move(*result);
            publication.replaced = std::move(folded.replaced);
            return publication;
        }
        const std::optional<std::string> code = json_text(json_member(*result, "code"));
        // On attempt 1 a moved draft starts over; on attempt 2 it falls through to the next line
        // and is refused. A moved base is refused at once, since the plan's positions belong to
        // the old one.
        if (code == "draft_changed" && attempt < kPublishAttempts) continue;
        if (code == "draft_changed" || code == "base_changed") return refuse(rules_changed_error(lang));
        log_line(fmt::format("[FEEDBACK] 发布规则失败：{}", code.value_or("unknown")));
        return refuse(api_error_with_status(502, pick_localized_text(lang, kApplyFailed)));
    }
}

}  // namespace

std::optional<GuidanceRule> guidance_rule_from_plan(const HandlingPlan& plan) {
    return guidance_rule_from_input({{"sender_domain", plan.sender_domain},
                                     {"subject", plan.subject_hint},
                                     {"action_type", plan.handling == "skip" ? "fyi" : "action_required"},
                                     {"note", plan.rule}});
}

// Conflicts are dropped first, which may already make room: 20 rules with one conflict become 19,
// and the new one makes 20 with none replaced. With 20 and no conflict, the first rule of the same
// sender domain gives way, or the first in the list when no domain matches.
RulesWithNewRule rules_with_new_rule(const std::vector<GuidanceRule>& rules, const GuidanceRule& rule,
                                     const std::vector<std::uint64_t>& drop) {
    RulesWithNewRule out;
    out.rules = rules_without_conflicts(rules, drop);
    if (out.rules.size() >= kMostRules) {
        auto same_domain = std::find_if(out.rules.begin(), out.rules.end(), [&](const GuidanceRule& kept) {
            return kept.sender_domain == rule.sender_domain;
        });
        if (same_domain == out.rules.end()) same_domain = out.rules.begin();
        // Moved out before the erase, which invalidates the iterator.
        out.replaced = std::move(*same_domain);
        out.rules.erase(same_domain);
    }
    // The list passed in may exceed the limit: 23 rules are 22 after the erase, and cutting from
    // the end leaves 19, so the new rule makes 20.
    if (out.rules.size() > kMostRules - 1) out.rules.resize(kMostRules - 1);
    out.rules.push_back(rule);
    return out;
}

std::string concat_texts(std::string text, std::string_view more) {
    text += more;
    return text;
}

// Only an unusable plan or a failed publish is refused; from then on the call returns a reply,
// whatever became of the mail. `now` gives the start of the seed's window and is passed on to the
// transition.
ApiResult<nlohmann::json> apply_guidance_rule_plan(const AppState& state, const RequestContext& context,
                                                   const FeedbackContext& mail, const HandlingPlan& plan,
                                                   const std::function<SysTime()>& now) {
    const std::string_view lang = mail.lang;
    const std::optional<GuidanceRule> rule = guidance_rule_from_plan(plan);
    if (!rule) return refuse(api_error_with_status(400, pick_localized_text(lang, kIncomplete)));
    const std::string reason = formatted(lang, {"按你的规则：{}", "By your rule: {}"}, plan.rule);
    // An empty subject hint is filled from this mail's subject in the seed only; the rule itself
    // was built from the plan's hint as given.
    const nlohmann::json seed = {
        {"handling", plan.handling},
        {"sender_domain", rule->sender_domain},
        {"subject_hint", plan.subject_hint.empty() ? mail.subject : plan.subject_hint},
        {"reason", reason},
        {"current_email_id", mail.id},
        {"since", format_rfc3339_millis(now() - kRejudgeWindow)}};

    auto publication = publish_rule(context, mail, plan, *rule, seed);
    if (!publication) return refuse(std::move(publication.error()));
    const nlohmann::json& result = publication->result;
    const bool published = publication->published;

    nlohmann::json email = {{"outcome", "unchanged"}, {"state", mail.handling_state}, {"workChanged", false}};
    // This runs even when the rule was already in use, so the mail at hand still gets the handling
    // the plan asks for.
    if (const auto action = mail_action(plan.handling, mail.handling_state)) {
        auto moved = apply_handling_transition(state, context, mail.id, *action, reason, HandlingScope::email,
                                               false, now);
        if (moved) {
            email["outcome"] = moved->unchanged ? "unchanged" : "changed";
            email["state"] = moved->state;
            email["workChanged"] = moved->work_changed.value_or(false);
        } else {
            log_line(fmt::format("[FEEDBACK] 规则已发布，改这一封失败：{}", moved.error().message));
            email["outcome"] = "failed";
            // A refusal below 500, such as a 409, is shown in its own words; from 500 up the
            // reader gets the general advice and the message goes to the log alone.
            email["error"] =
                moved.error().status >= 500 ? pick_localized_text(lang, kChangeInInbox) : moved.error().message;
        }
    }
    const nlohmann::json replaced =
        publication->replaced ? guidance_rule_to_json(*publication->replaced) : nlohmann::json(nullptr);

    // A rule that was already in use writes no entry here, even when the mail changed state. The
    // state before is still the one in `mail`, which the transition doesn't update.
    if (published) {
        write_audit_log(context, "ai_guidance.publish", "ai_guidance_version",
                        json_text(json_member(result, "version_id")).value_or(""),
                        {{"team_id", context.team_id},
                         {"source", "works_feedback_chat"},
                         {"version_no", json_member(result, "version_no")},
                         {"retired_version_id", json_member(result, "retired_version_id")},
                         {"rule", guidance_rule_to_json(*rule)},
                         {"replaced", replaced},
                         {"removed", rules_json(publication->removed)},
                         {"draft_synced", json_member(result, "draft_synced")},
                         {"email_message_id", mail.id},
                         {"email_before_state", mail.handling_state},
                         {"email_after_state", email["state"]},
                         {"email_outcome", email["outcome"]}});
    }
    const nlohmann::json& synced = json_member(result, "draft_synced");
    const bool draft_synced = published && synced.is_boolean() && synced.get<bool>();
    const std::size_t removed = published ? publication->removed.size() : 0;

    // The reply keeps the order of these pushes: the rule, what it displaced, the draft, the
    // background check, then this mail. A `version_no` of 7 reads "In effect (version 7)".
    std::vector<std::string> notices;
    if (published)
        notices.push_back(formatted(lang, {"已生效（第 {} 版），以后同类的新邮件按这条判断",
                                           "In effect (version {}). New emails like this will follow this rule"},
                                    json_member(result, "version_no").dump()));
    else
        notices.push_back(pick_localized_text(lang, {"这条规则已经在用了", "This rule is already in use"}));
    if (publication->replaced)
        notices.push_back(formatted(lang, {"规则满了，替换掉了「{}」", "The rule list was full, so \"{}\" was replaced"},
                                    publication->replaced->note));
    // `formatted` takes a single value, and the English needs both the count and "rule" or
    // "rules", so this text is built directly.
    if (removed > 0) {
        const std::string count = std::to_string(removed);
        notices.push_back(lang == "en" ? fmt::format("Removed {} {} that said the opposite", count,
                                                     removed == 1 ? "old rule" : "old rules")
                                       : fmt::format("去掉了 {} 条意思相反的旧规则", count));
    }
    if (draft_synced)
        notices.push_back(pick_localized_text(lang, {"草稿里也加上了，草稿要重新试一试才能发布",
                                                     "Also added to your draft. The draft needs a new trial before "
                                                     "it can be published"}));
    if (published)
        notices.push_back(pick_localized_text(lang, {"最近 30 天同类的邮件正在后台按新规则重新判断",
                                                     "Similar emails from the last 30 days are being re-checked "
                                                     "with the new rule in the background"}));
    if (email["outcome"] == "failed") notices.push_back(format_email_unchanged_notice(lang, email["error"].get<std::string>()));
    if (email["outcome"] == "changed") {
        std::string notice = pick_localized_text(
            lang, plan.handling == "handle" ? LocalizedText{"这一封已改为要处理", "This email now needs action"}
                                            : LocalizedText{"这一封已改为不用处理", "This email now needs no action"});
        if (email["workChanged"] == true)
            notice = concat_texts(std::move(notice), pick_localized_text(lang, {"，所属工作也跟着变了", ", and its task changed too"}));
        notices.push_back(std::move(notice));
        // Reached when the mail now needs no action but its work stayed as it was. A failed lookup
        // only leaves the hint out, since the mail has already changed.
        if (plan.handling == "skip" && email["workChanged"] != true) {
            auto work = load_work_of_mail(context, mail.id);
            if (work) {
                if (auto shared = shared_todo_work(*work))
                    notices.push_back(formatted(lang, {"「{}」里还有别的往来，要不要结束请在工作上决定",
                                                       "\"{}\" has other emails, so decide on the task whether it's "
                                                       "finished"},
                                                json_text(json_member(*shared, "title")).value_or("")));
            }
        }
    }

    // Without a publish, `versionNo` is null and `conflictsRemoved` is 0. The `email` object has
    // an `error` member only when its outcome is "failed".
    return nlohmann::json{{"published", published},
                          {"versionNo", published ? json_member(result, "version_no") : nlohmann::json(nullptr)},
                          {"replaced", replaced},
                          {"conflictsRemoved", removed},
                          {"draftSynced", draft_synced},
                          {"email", std::move(email)},
                          {"notices", std::move(notices)}};
}

}  // namespace corvane
