/*
 * Turns recent mail rows from the gateway into the samples a feedback trial shows, and shapes the
 * outcome as JSON. The steps feed one another: raw rows are paged in, filtered by visibility and
 * parsed with their linked work, then the parsed mails are narrowed to candidates, ranked by
 * likeness and taken from a queue in batches. Null is the sign of a failed judgement: the state
 * functions return it and the sample finisher turns it into the failed mark. No state is kept here
 * between calls; the queue belongs to the caller and shrinks as samples are taken.
 */
#include "api/feedback/trial.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "api/emails/source.h"
#include "api/feedback/chat_support.h"
#include "api/feedback/label_names.h"
#include "api/feedback/matching.h"
#include "api/feedback/texts.h"
#include "api/guidance/guidance.h"
#include "api/labels/visibility.h"
#include "base/json_fields.h"
#include "base/logging.h"
#include "base/time_text.h"

namespace corvane {

namespace {

// Both branches of the sort in rank_trial_mails are stable, so this limit changes the cost and not
// the resulting order.
constexpr std::size_t kInsertionSortLimit = 20;

// Holds a mail beside its precomputed key, so similarity and time are worked out once per mail and
// not at each comparison.
struct Ranked {
    SimilarMailKey key;
    TrialMail mail;
};

}  // namespace

ApiResult<RecentTrialRows> read_recent_trial_rows(const RequestContext& context, const GatewayQuery& filters) {
    constexpr std::uint64_t kPage = 500;
    constexpr std::uint64_t kPages = 4;
    RecentTrialRows out;
    // Row id to its index in out.rows. New mail arriving between two requests shifts the offsets,
    // so a row can turn up again on the next page and must land in its old slot.
    std::map<std::string, std::size_t> position;
    for (std::uint64_t page = 0; page < kPages; ++page) {
        // Each page starts from a fresh copy of the filters; one shared query would pile up the
        // order, limit and offset of the pages before.
        GatewayQuery query = filters;
        // The whole order goes to the gateway: pages must not overlap or skip rows on ties.
        query.query_param("order", "received_at.desc,id.desc")
            .query_param_number("limit", kPage)
            .query_param_number("offset", page * kPage);
        auto rows = select_or_reply(context, "email_messages", query);
        // A failure on a later page drops the rows already read: the caller gets the error and no
        // partial list.
        if (!rows) return refuse(std::move(rows.error()));
        for (auto& row : *rows) {
            const std::string id = json_text(json_member(row, "id")).value_or("");
            auto [at, fresh] = position.emplace(id, out.rows.size());
            if (fresh)
                out.rows.push_back(std::move(row));
            else
                out.rows[at->second] = std::move(row);
        }
        // The rows were moved from, but the vector keeps its length, so size() is still what the
        // page delivered. Pages of 500, 500 and 120 end the loop after the third request with
        // capped unset.
        if (rows->size() < kPage) break;
        if (page + 1 == kPages) out.capped = true;
    }
    return out;
}

TrialMail parse_trial_mail(const nlohmann::json& row, std::optional<WorkLink> work) {
    TrialMail mail;
    mail.id = json_text(json_member(row, "id")).value_or("");
    mail.subject = json_text(json_member(row, "subject")).value_or("");
    mail.sender_address = json_text(json_member(row, "sender_address")).value_or("");
    // Absent when the address holds no usable domain; rank_trial_mails then treats the mail as
    // coming from another domain.
    mail.sender_domain = normalize_domain(mail.sender_address);
    mail.received_at = json_text(json_member(row, "received_at")).value_or("");
    mail.handling_state = json_text(json_member(row, "handling_state")).value_or("");
    mail.ai_labels = unique_trimmed_strings(json_member(row, "ai_labels"));
    mail.state_actor_type = json_text(json_member(row, "state_actor_type"));
    mail.work = std::move(work);
    mail.labels_edited = !json_member(row, "labels_edited_at").is_null();
    mail.mailbox_gone = !json_member(row, "mailbox_gone_at").is_null();
    return mail;
}

std::vector<nlohmann::json> visible_trial_rows(const std::vector<nlohmann::json>& rows,
                                               const std::vector<EmailLabel>& catalogue,
                                               std::string_view profile_id) {
    // Rows are copied, so the caller's full list stays usable after the filtering.
    std::vector<nlohmann::json> kept;
    for (const auto& row : rows)
        if (labels_visible_to(catalogue, json_member(row, "ai_labels"), profile_id)) kept.push_back(row);
    return kept;
}

std::vector<std::string> trial_row_ids(const std::vector<nlohmann::json>& rows) {
    std::vector<std::string> ids;
    ids.reserve(rows.size());
    // A row without a text id still adds an empty string, which keeps index i of the result on row
    // i of the input.
    for (const auto& row : rows) ids.push_back(json_text(json_member(row, "id")).value_or(""));
    return ids;
}

std::map<std::string, WorkLink> index_work_links(const std::vector<nlohmann::json>& work_emails,
                                                 const std::map<std::string, nlohmann::json>& works) {
    std::map<std::string, WorkLink> links;
    for (const auto& row : work_emails) {
        const auto mail_id = json_text(json_member(row, "email_id"));
        const auto work_id = json_text(json_member(row, "work_id"));
        if (!mail_id || !work_id) continue;
        auto work = works.find(*work_id);
        if (work == works.end()) continue;
        const nlohmann::json& count = json_member(work->second, "email_count");
        WorkLink link;
        link.status = json_text(json_member(work->second, "status")).value_or("");
        link.app_id = json_text(json_member(work->second, "app_id"));
        // Any other type, a missing column included, counts as 0; get would convert a fraction and
        // throw on a text.
        link.email_count = count.is_number_integer() ? count.get<std::int64_t>() : 0;
        link.user_touched = !json_member(work->second, "user_touched_at").is_null();
        links[*mail_id] = std::move(link);
    }
    return links;
}

std::vector<TrialMail> label_trial_candidates(const std::vector<TrialMail>& mails,
                                              std::string_view current_id,
                                              const std::vector<std::string>& keys) {
    std::vector<TrialMail> kept;
    for (const TrialMail& mail : mails) {
        if (mail.id == current_id || mail.labels_edited) continue;
        // One shared key is enough: labels {a, b} against keys {b, c} qualify, while an empty key
        // list keeps no mail.
        const bool carries = std::any_of(mail.ai_labels.begin(), mail.ai_labels.end(), [&](const std::string& key) {
            return std::find(keys.begin(), keys.end(), key) != keys.end();
        });
        if (carries) kept.push_back(mail);
    }
    return kept;
}

std::vector<TrialMail> handling_trial_candidates(const std::vector<TrialMail>& mails,
                                                 std::string_view current_id,
                                                 const HandlingPlan& plan, std::string_view hint) {
    // Built once and handed to each call below, since the loop relies on the walk to move on and
    // finally to yield nothing.
    RuleCandidateWalk walk{mails, std::string(current_id), plan.sender_domain, plan.handling,
                           std::string(hint), std::nullopt};
    std::vector<TrialMail> kept;
    while (auto next = next_rule_candidate(walk)) kept.push_back(std::move(*next));
    return kept;
}

std::vector<TrialMail> mails_with_content(const AppState& state, const std::vector<TrialMail>& mails) {
    std::vector<TrialMail> kept;
    for (const TrialMail& mail : mails)
        if (!mail.mailbox_gone || email_content_available(state, mail.id, true)) kept.push_back(mail);
    return kept;
}

std::vector<TrialMail> rank_trial_mails(std::vector<TrialMail> mails, std::string_view reference_domain,
                                        std::string_view reference_subject,
                                        std::optional<std::size_t> limit) {
    std::vector<Ranked> ranked;
    ranked.reserve(mails.size());
    for (TrialMail& mail : mails) {
        SimilarMailKey key;
        // An empty reference domain gives every mail false here and leaves the order to similarity
        // and time. Otherwise a mail from mail.shop.example counts for the reference shop.example,
        // but not the other way round.
        key.same_domain =
            !reference_domain.empty() && domain_matches(mail.sender_domain.value_or(""), reference_domain);
        key.similarity = text_similarity(mail.subject, reference_subject);
        const auto received = parse_rfc3339(mail.received_at);
        key.received_ms = received ? unix_millis(*received) : 0;
        // The mail is moved only after the key has been read from its domain, subject and date.
        ranked.push_back(Ranked{key, std::move(mail)});
    }
    auto before = [](const Ranked& a, const Ranked& b) { return similar_mail_order(a.key, b.key); };
    if (ranked.size() <= kInsertionSortLimit) {
        // Swaps only when an entry is strictly before its neighbour, so ties keep their input
        // order. Keys 3, 1, 2 sorted ascending would pass through 1, 3, 2 to 1, 2, 3.
        for (std::size_t i = 1; i < ranked.size(); ++i)
            for (std::size_t j = i; j > 0 && before(ranked[j], ranked[j - 1]); --j) std::swap(ranked[j], ranked[j - 1]);
    } else {
        std::stable_sort(ranked.begin(), ranked.end(), before);
    }
    // The size test matters: resize on a shorter list would pad it with empty mails. A limit of 0
    // gives an empty result.
    if (limit && ranked.size() > *limit) ranked.resize(*limit);
    std::vector<TrialMail> out;
    out.reserve(ranked.size());
    for (Ranked& entry : ranked) out.push_back(std::move(entry.mail));
    return out;
}

nlohmann::json trial_sample_json(const TrialMail& mail) {
    return {{"emailId", mail.id},
            {"subject", mail.subject},
            {"senderAddress", mail.sender_address},
            {"receivedAt", mail.received_at}};
}

nlohmann::json current_mail_sample_json(const FeedbackContext& context) {
    return {{"emailId", context.id},
            {"subject", context.subject},
            {"senderAddress", context.sender_address},
            {"receivedAt", context.received_at}};
}

void add_trial_samples(std::vector<TrialSample>& samples, const std::vector<TrialMail>& mails) {
    // Appends behind what is already there, so a sample the caller put in first stays first.
    for (const TrialMail& mail : mails) samples.emplace_back(mail.id, trial_sample_json(mail));
}

std::vector<TrialSample> next_trial_samples(std::deque<TrialQueueItem>& queue, std::size_t n) {
    std::vector<TrialSample> taken;
    while (taken.size() < n && !queue.empty()) {
        // Moved out before pop_front destroys the slot; the sample and mail references below point
        // into this local.
        TrialQueueItem item = std::move(queue.front());
        queue.pop_front();
        if (auto* sample = std::get_if<TrialSample>(&item)) {
            taken.push_back(std::move(*sample));
        } else {
            const TrialMail& mail = std::get<TrialMail>(item);
            taken.emplace_back(mail.id, trial_sample_json(mail));
        }
    }
    return taken;
}

nlohmann::json finish_trial_sample(nlohmann::json sample, bool current, nlohmann::json before,
                                   nlohmann::json after, bool changed) {
    // Assigning by key to an array or a text would throw, so a sample that is no object is
    // replaced and carries only the fields added below.
    if (!sample.is_object()) sample = nlohmann::json::object();
    // Worked out before the moves: a moved-from json value is null, so testing later would mark
    // every sample as failed.
    const bool failed = before.is_null() || after.is_null();
    sample["current"] = current;
    sample["before"] = std::move(before);
    sample["after"] = std::move(after);
    sample["changed"] = changed;
    sample["failed"] = failed;
    return sample;
}

nlohmann::json label_state_json(const std::optional<std::vector<std::string>>& keys,
                                const FeedbackContext& context) {
    // Only a missing list becomes null and so counts as failed in finish_trial_sample. An empty
    // list gives an object with an empty array, a valid answer of no labels.
    if (!keys) return nullptr;
    nlohmann::json labels = nlohmann::json::array();
    for (const std::string& key : *keys)
        labels.push_back({{"key", key}, {"name", label_name_for_key(key, context.labels)}});
    return {{"labels", std::move(labels)}};
}

nlohmann::json handling_state_json(const ApiResult<TrialJudgement>& judgement) {
    if (!judgement) {
        // The reason goes to the log alone; the caller gets a null that finish_trial_sample counts
        // as failed.
        log_line(fmt::format("[FEEDBACK] 试一试有一封没跑成：{}", judgement.error().message));
        return nullptr;
    }
    return {{"becomesWork", judgement->state == "open"},
            {"state", judgement->state},
            {"actionType", judgement->action_type ? nlohmann::json(*judgement->action_type) : nlohmann::json()}};
}

nlohmann::json trial_conclusion_json(std::uint64_t tried, std::uint64_t changed, std::uint64_t failed,
                                     std::string sentence) {
    return {{"tried", tried}, {"changed", changed}, {"failed", failed}, {"sentence", std::move(sentence)}};
}

// Carries a fixed sentence, so the text of the exception that ended the thread does not reach the
// reply.
ApiError trial_thread_failed(std::string_view language) {
    return api_error_with_status(
        500, pick_localized_text(language, {"试一试中途出错了",
                                            "Something went wrong during the trial. Please try again."}));
}

std::vector<std::string> entry_keys(const std::vector<LabelRewrite>& rewrites) {
    std::vector<std::string> keys;
    for (const LabelRewrite& rewrite : rewrites) keys.push_back(rewrite.label_key);
    return keys;
}

std::vector<std::string> entry_keys(const std::vector<FeedbackLabel>& labels) {
    std::vector<std::string> keys;
    for (const FeedbackLabel& label : labels) keys.push_back(label.key);
    return keys;
}

std::vector<std::string> sample_ids(const std::vector<TrialSample>& samples) {
    std::vector<std::string> ids;
    for (const auto& sample : samples) ids.push_back(sample.first);
    return ids;
}

}  // namespace corvane
