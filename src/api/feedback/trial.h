// The pieces the feedback trials use to pick, order, describe and sum up the recent mails they
// try: reading gateway rows as trial mails, the candidate filters, the ranking of similar mails,
// the JSON of samples, judgements and the conclusion, and collecting the results of the threads
// that judge the samples.
//
// Pure and any thread, except `mails_with_content` (local database reads) and
// `join_trial_threads` (waits for the threads it is given).
#pragma once

#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "api/feedback/records.h"
#include "api/labels/catalogue.h"
#include "core/app_state.h"
#include "base/api_result.h"
#include "gateway/request_context.h"

namespace corvane {

// A row read leniently: texts that are not texts read as empty (the domain and the state actor
// type as absent), "ai_labels" as its distinct trimmed texts, the two marks set when their column
// is present and not null. `work` is the mail's linked work, as the caller found it.
TrialMail parse_trial_mail(const nlohmann::json& row, std::optional<WorkLink> work);

// The space's recent mails a trial looks at: email_messages rows read 500 at a time (offsets 0,
// 500, 1000, 1500) while a page comes back full; a row whose id was read before replaces the
// earlier one in its place. `capped` when the fourth page was full too.
struct RecentTrialRows {
    std::vector<nlohmann::json> rows;
    bool capped = false;
};
inline constexpr const char* kTrialRowColumns =
    "id,subject,sender_address,received_at,handling_state,state_actor_type,ai_labels,labels_edited_at,"
    "mailbox_gone_at";
// `filters` (the space's scope, the select and the trial's own conditions, in order) are given
// the order and the page's limit and offset. Gateway failures as `map_gateway_error` answers.
ApiResult<RecentTrialRows> read_recent_trial_rows(const RequestContext& context, const GatewayQuery& filters);

// The rows, in order, whose "ai_labels" the profile may all see.
std::vector<nlohmann::json> visible_trial_rows(const std::vector<nlohmann::json>& rows,
                                               const std::vector<EmailLabel>& catalogue,
                                               std::string_view profile_id);

// The "id" of each row ("" when not a text), in order.
std::vector<std::string> trial_row_ids(const std::vector<nlohmann::json>& rows);

// Mail id to the work it is linked to, from work_emails rows whose "email_id" and "work_id" are
// texts and whose work is among `works`; a later row of the same mail replaces an earlier one.
std::map<std::string, WorkLink> index_work_links(const std::vector<nlohmann::json>& work_emails,
                                                 const std::map<std::string, nlohmann::json>& works);

// The mails, in order, that are not the current one, whose labels the user never edited, and
// that carry one of `keys`.
std::vector<TrialMail> label_trial_candidates(const std::vector<TrialMail>& mails,
                                              std::string_view current_id,
                                              const std::vector<std::string>& keys);

// The mails, in order, whose state the plan's rule would change (`next_rule_candidate`).
std::vector<TrialMail> handling_trial_candidates(const std::vector<TrialMail>& mails,
                                                 std::string_view current_id,
                                                 const HandlingPlan& plan, std::string_view hint);

// The mails, in order, whose content can still be had; only gone mails are looked up.
std::vector<TrialMail> mails_with_content(const AppState& state, const std::vector<TrialMail>& mails);

// The mails ranked for a trial (`similar_mail_order`: the reference domain, covering subdomains,
// first; then the subject's similarity to `reference_subject`; then the later time, an unreadable
// one counting as 1970), stably, insertion sort up to 20 mails and a merge sort beyond; the first
// `limit` when one is given.
std::vector<TrialMail> rank_trial_mails(std::vector<TrialMail> mails, std::string_view reference_domain,
                                        std::string_view reference_subject,
                                        std::optional<std::size_t> limit);

// {"emailId","receivedAt","senderAddress","subject"} of a trial mail, and of the disputed mail
// (its stored received_at as it came, null included).
nlohmann::json trial_sample_json(const TrialMail& mail);
nlohmann::json current_mail_sample_json(const FeedbackContext& context);

using TrialSample = std::pair<std::string, nlohmann::json>;  // mail id, sample JSON

// Appends each mail's id and `trial_sample_json`.
void add_trial_samples(std::vector<TrialSample>& samples, const std::vector<TrialMail>& mails);

// What a trial still has to judge: an optional pending sample (the disputed mail), then the
// ranked mails.
using TrialQueueItem = std::variant<TrialSample, TrialMail>;

// Up to `n` items from the front of the queue, trial mails made samples; fewer at its end.
std::vector<TrialSample> next_trial_samples(std::deque<TrialQueueItem>& queue, std::size_t n);

// The sample with "after", "before", "changed", "current" and "failed" (before or after null).
nlohmann::json finish_trial_sample(nlohmann::json sample, bool current, nlohmann::json before,
                                   nlohmann::json after, bool changed);

// {"labels":[{"key","name"}]} of the keys, names from the context; null without a list.
nlohmann::json label_state_json(const std::optional<std::vector<std::string>>& keys,
                                const FeedbackContext& context);

// One judgement of a trial: the handling state it gives and the AI's action type.
struct TrialJudgement {
    std::string state;
    std::optional<std::string> action_type;
};

// {"actionType","becomesWork" (the state is exactly "open"),"state"}; a failed judgement is null,
// logged "[FEEDBACK] 试一试有一封没跑成：{error}".
nlohmann::json handling_state_json(const ApiResult<TrialJudgement>& judgement);

// {"changed","failed","sentence","tried"}.
nlohmann::json trial_conclusion_json(std::uint64_t tried, std::uint64_t changed, std::uint64_t failed,
                                     std::string sentence);

// The 500 of a judging thread that ended by an exception, in the page language.
ApiError trial_thread_failed(std::string_view language);

// Waits for the threads in the order they were started: each one's result, or for a thread that
// ended by an exception `trial_thread_failed`; the other results stand.
template <class T>
std::vector<ApiResult<T>> join_trial_threads(std::vector<std::future<ApiResult<T>>>& threads,
                                             std::string_view language) {
    std::vector<ApiResult<T>> results;
    results.reserve(threads.size());
    for (auto& thread : threads) {
        try {
            results.push_back(thread.get());
        } catch (...) {
            results.push_back(refuse(trial_thread_failed(language)));
        }
    }
    return results;
}

// The pairs, in order, where both sides are known.
template <class T>
std::vector<std::pair<T, T>> judged_pairs(const std::vector<std::pair<std::optional<T>, std::optional<T>>>& sides) {
    std::vector<std::pair<T, T>> pairs;
    for (const auto& [before, after] : sides)
        if (before && after) pairs.emplace_back(*before, *after);
    return pairs;
}
using LabelKeys = std::vector<std::string>;
inline std::vector<std::pair<LabelKeys, LabelKeys>> judged_label_pairs(
    const std::vector<std::pair<std::optional<LabelKeys>, std::optional<LabelKeys>>>& sides) {
    return judged_pairs(sides);
}
inline std::vector<std::pair<bool, bool>> judged_state_pairs(
    const std::vector<std::pair<std::optional<bool>, std::optional<bool>>>& sides) {
    return judged_pairs(sides);
}

// The label keys of rewrites, and the mail ids of samples, in order.
std::vector<std::string> entry_keys(const std::vector<LabelRewrite>& rewrites);
std::vector<std::string> entry_keys(const std::vector<FeedbackLabel>& labels);
std::vector<std::string> sample_ids(const std::vector<TrialSample>& samples);

}  // namespace corvane
