/*
 * Shows what a handling plan would do by having the disputed mail and similar recent ones judged
 * without and with its rule. Recent rows are read from the gateway, narrowed to those the profile
 * may see, joined with their works, and ranked into candidates, which are tried in small parallel
 * batches. A failed read ends the trial, whereas a mail that fails is kept as a failed sample, and
 * one gone from the mailbox makes room for another candidate. The kept pairs of judgements give
 * both the samples and the counts in the conclusion.
 */
#include "api/feedback/handling_trial.h"

#include <fmt/format.h>

#include <deque>
#include <future>

#include "api/feedback/apply_rule.h"
#include "api/feedback/label_trial.h"
#include "api/feedback/pieces.h"
#include "api/feedback/texts.h"
#include "api/feedback/trial.h"
#include "api/labels/catalogue.h"
#include "api/screening/preview.h"
#include "base/json_fields.h"
#include "base/logging.h"

namespace corvane {

namespace {

constexpr std::size_t kSimilarMails = 4;
constexpr std::size_t kBatch = 2;
constexpr auto kWindow = std::chrono::seconds(2'592'000);

const LocalizedText kHandlingTrialIncomplete{
    "方案不完整，请回到聊天里再说清楚", "The plan is incomplete. Please clarify it in the chat."};

// The two judgements are separate results, so one side may fail while the other stands; a failure
// of the whole load puts the same error on both.
struct Tried {
    TrialSample sample;
    ApiResult<TrialJudgement> before;
    ApiResult<TrialJudgement> after;
};

ApiResult<TrialJudgement> judgement_of(const ApiResult<TrialRun>& run) {
    if (!run) return refuse(run.error());
    return TrialJudgement{run->state, run->action_type};
}

// Three answers: true for the state "open", false for every other state, and none when the
// judgement failed, so that a failure is not counted as "no work".
std::optional<bool> becomes_work(const ApiResult<TrialJudgement>& judgement) {
    if (!judgement) return std::nullopt;
    return judgement->state == "open";
}

// The work links of the rows: their work_emails links and the linked works, 100 ids a read.
ApiResult<std::map<std::string, WorkLink>> read_work_links(const RequestContext& context,
                                                           const std::vector<nlohmann::json>& rows) {
    std::map<std::string, WorkLink> links;
    const std::vector<std::string> ids = trial_row_ids(rows);
    if (ids.empty()) return links;
    GatewayQuery link_query = scope_filter(context);
    link_query.query_param("select", "email_id,work_id");
    auto link_rows = gateway_get_by_ids(context, "work_emails", "email_id", ids, link_query);
    if (!link_rows) return refuse(std::move(link_rows.error()));
    std::vector<std::string> work_ids;
    for (const auto& row : *link_rows)
        if (auto work = json_text(json_member(row, "work_id")); work && !work->empty()) work_ids.push_back(*work);
    if (work_ids.empty()) return links;
    GatewayQuery work_query = scope_filter(context);
    work_query.query_param("select", "id,app_id,status,user_touched_at,email_count");
    auto works = gateway_get_by_ids(context, "works", "id", work_ids, work_query);
    if (!works) return refuse(std::move(works.error()));
    return index_work_links(*link_rows, index_rows_by_id(*works));
}

// `pairs` holds (before, after), true meaning the mail becomes work. For a "skip" plan, (true,
// false), (true, true) and (false, false) give changed 1, lost 1 and work_after 1: of 3 emails, 1
// would no longer become a task and 1 still would. The third shows only in the total.
std::string handling_sentence(std::string_view lang, const HandlingPlan& plan,
                              const std::vector<std::pair<bool, bool>>& pairs, std::size_t failed) {
    const std::size_t tried = pairs.size();
    std::size_t changed = 0, gained = 0, lost = 0, work_after = 0, none_after = 0;
    for (const auto& [before, after] : pairs) {
        changed += before != after;
        lost += before && !after;
        gained += !before && after;
        work_after += after;
        none_after += !after;
    }
    const bool en = lang == "en";
    std::string sentence;
    if (changed == 0)
        sentence = fmt::format(fmt::runtime(en ? "Tried {} emails and nothing changed" : "试了 {} 封，结果都没变"), tried);
    else if (plan.handling == "skip")
        sentence = fmt::format(fmt::runtime(en ? "With this rule: of these {} emails, {} would no longer become tasks "
                                                 "and {} still would"
                                               : "加上这条后：这 {} 封里 {} 封不再成为工作，{} 封仍会成为工作"),
                               tried, lost, work_after);
    else
        sentence = fmt::format(fmt::runtime(en ? "With this rule: of these {} emails, {} would become tasks and {} "
                                                 "still need no action"
                                               : "加上这条后：这 {} 封里 {} 封会成为工作，{} 封仍不用处理"),
                               tried, gained, none_after);
    if (failed > 0) sentence += fmt::format(fmt::runtime(en ? ", {} couldn't be tried" : "，{} 封没试成"), failed);
    return sentence;
}

}  // namespace

ApiResult<nlohmann::json> run_handling_rule_trial(const AppState& state, const RequestContext& context,
                                                  const FeedbackContext& mail, const HandlingPlan& plan,
                                                  const std::function<SysTime()>& now) {
    const std::string_view lang = mail.lang;
    const std::optional<GuidanceRule> rule = guidance_rule_from_plan(plan);
    if (!rule)
        return refuse(
            api_error_with_status(400, pick_localized_text(lang, kHandlingTrialIncomplete)));

    GatewayQuery filters = scope_filter(context);
    filters.query_param("select", kTrialRowColumns)
        .query_filter_owned("received_at", "gte", format_rfc3339_millis(now() - kWindow))
        .query_filter("deleted_at", "is", "null")
        .query_filter("state_actor_type", "eq", "ai");
    // Look for mails the rule could turn round: a "skip" plan tries those that are "open" now, any
    // other plan those that are "triaging" or "no_action".
    if (plan.handling == "skip")
        filters.query_in("handling_state", {"open"});
    else
        filters.query_in("handling_state", {"triaging", "no_action"});
    auto recent = read_recent_trial_rows(context, filters);
    if (!recent) return refuse(std::move(recent.error()));
    auto catalogue = fetch_team_labels(context);
    if (!catalogue) return refuse(std::move(catalogue.error()));
    const std::vector<nlohmann::json> rows = visible_trial_rows(recent->rows, *catalogue, context.profile_id);
    auto links = read_work_links(context, rows);
    if (!links) return refuse(std::move(links.error()));

    const std::string hint = plan.subject_hint.empty() ? mail.subject : plan.subject_hint;
    const std::vector<TrialMail> similar =
        handling_trial_candidates(build_trial_candidates(rows, *links), mail.id, plan, hint);
    const std::vector<TrialMail> ranked =
        rank_trial_mails(mails_with_content(state, similar), mail.sender_domain.value_or(""), hint, std::nullopt);

    // Without a guidance version the first judgement gets no guidance at all, rather than an empty
    // one; the second always gets a content built from `mail.guidance`.
    const std::optional<GuidanceContent> before =
        mail.guidance_version_id ? std::optional<GuidanceContent>(mail.guidance) : std::nullopt;
    const GuidanceContent after =
        guidance_with_rules(mail.guidance, rules_with_new_rule(mail.guidance.examples, *rule, plan.conflicts).rules);

    // The disputed mail enters first with its sample already made; the others wait as candidates
    // in rank order, and `next_trial_samples` turns them into samples batch by batch.
    std::deque<TrialQueueItem> queue;
    queue.emplace_back(TrialSample{mail.id, current_mail_sample_json(mail)});
    for (const TrialMail& candidate : ranked) queue.emplace_back(candidate);

    std::vector<Tried> tried;
    std::size_t others = 0;
    // Batches go on until one comes back empty. With enough candidates and none gone, the sizes
    // are 2 (the disputed mail and one other), 2 and 1: `others` goes 1, 3, 4, and `room` is then
    // 0.
    for (bool first = true;; first = false) {
        const std::size_t room = others < kSimilarMails ? kSimilarMails - others : 0;
        const std::size_t n = std::min(first ? room + 1 : room, kBatch);
        std::vector<TrialSample> batch = next_trial_samples(queue, n);
        if (batch.empty()) break;
        std::vector<std::future<ApiResult<TrialPair>>> threads;
        // The threads use `state`, `context`, `before` and `after` by reference, so they must all
        // end before these go out of scope. `std::launch::async` makes them run side by side
        // instead of one after another at the join.
        for (const TrialSample& item : batch)
            threads.push_back(std::async(std::launch::async, [&, id = item.first] {
                return load_trial_email(state, context, id, before, after);
            }));
        auto results = join_trial_threads(threads, lang);
        for (std::size_t i = 0; i < batch.size(); ++i) {
            auto& result = results[i];
            // A mail that is gone counts neither as tried nor in `others`, so a later batch can
            // take another candidate for it. The check comes before `batch[i]` is moved below, as
            // the log line needs its id.
            if (!result && result.error().code == "mailbox_gone") {
                log_line(fmt::format("[FEEDBACK] 试一试跳过 {}：邮箱里都找不到了", batch[i].first));
                continue;
            }
            if (result) {
                tried.push_back({std::move(batch[i]), judgement_of(result->first), judgement_of(result->second)});
            } else {
                ApiError error = std::move(result.error());
                // This error may become the whole reply when every mail fails, so a status outside
                // 100 to 999, such as 0, becomes 500.
                if (error.status < 100 || error.status > 999) error.status = 500;
                tried.push_back({std::move(batch[i]), refuse(error), refuse(error)});
            }
            // The disputed mail takes none of the four places; a similar mail that failed does.
            if (tried.back().sample.first != mail.id) ++others;
        }
    }
    if (tried.empty()) {
        ApiError gone = api_error_with_status(
            410, pick_localized_text(lang, {"这封和同类邮件在邮箱里都找不到了，本机也没有正文，没法试",
                                            "This email and similar ones can no longer be found in the mailbox, and "
                                            "this computer has no copy, so they can't be tried"}));
        gone.code = "mailbox_gone";
        return refuse(std::move(gone));
    }

    nlohmann::json samples = nlohmann::json::array();
    std::vector<std::pair<std::optional<bool>, std::optional<bool>>> sides;
    bool all_failed = true;
    for (Tried& entry : tried) {
        const auto b = becomes_work(entry.before), a = becomes_work(entry.after);
        sides.emplace_back(b, a);
        nlohmann::json before_json = handling_state_json(entry.before);
        nlohmann::json after_json = handling_state_json(entry.after);
        const bool failed = before_json.is_null() || after_json.is_null();
        all_failed = all_failed && failed;
        // Only the sample's JSON is moved out: the judgements stay in `tried` for the error search
        // below. The last argument is true only when both sides were judged and differ.
        samples.push_back(finish_trial_sample(std::move(entry.sample.second), entry.sample.first == mail.id,
                                              std::move(before_json), std::move(after_json), b && a && *b != *a));
    }
    // One mail judged on both sides is enough for a normal answer. Otherwise the first error in
    // trial order is returned, looking at the side without the rule first.
    if (all_failed) {
        for (const Tried& entry : tried) {
            if (!entry.before) return refuse(entry.before.error());
            if (!entry.after) return refuse(entry.after.error());
        }
    }
    const auto pairs = judged_state_pairs(sides);
    std::size_t changed = 0;
    for (const auto& [b, a] : pairs) changed += b != a;
    const std::size_t failed = tried.size() - pairs.size();
    // "sameKind" counts `similar`, taken before the content check and the ranking, so it can
    // exceed the samples: 12 similar mails still give at most 5 samples.
    return nlohmann::json{
        {"issue", "handling"},
        {"samples", std::move(samples)},
        {"conclusion", trial_conclusion_json(pairs.size(), changed, failed, handling_sentence(lang, plan, pairs, failed))},
        {"sameKind", same_kind_json("handling", similar.size(), recent->capped, lang)}};
}

}  // namespace corvane
