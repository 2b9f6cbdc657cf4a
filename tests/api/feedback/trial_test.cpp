// The trial helpers: which recent mails a trial may try, how they are ranked, and the JSON of
// samples, judgements and the conclusion.
#include "api/feedback/trial.h"

#include <gtest/gtest.h>

#include <random>

#include "api/feedback/chat_support.h"
#include "api/feedback/matching.h"
#include "base/time_text.h"
#include "support/log_capture.h"

namespace corvane {
namespace {

using nlohmann::json;

// Feeds hand-built mails and JSON rows to the trial helpers, following a trial from candidate
// mails to its conclusion. Mails are ranked or filtered by label, wait in a queue that
// next_trial_samples consumes from the front, and end as JSON states that are compared and
// counted. The two small functions here build a mail from the fields the ranking tests need and
// reduce a result to its ids, so an expected order reads as a plain list. The last test covers the
// joining of parallel work.
TrialMail trial_mail(std::string id, std::string subject, std::optional<std::string> domain,
                     std::string received) {
    TrialMail m;
    m.id = std::move(id);
    m.subject = std::move(subject);
    m.sender_domain = std::move(domain);
    m.received_at = std::move(received);
    return m;
}

std::vector<std::string> ids(const std::vector<TrialMail>& mails) {
    std::vector<std::string> out;
    for (const auto& m : mails) out.push_back(m.id);
    return out;
}

// Same domain outranks subject similarity, which outranks the time, newest first. So "domain"
// leads despite its subject and old date, and "unrelated" comes last although it is the newest.
// "newer" and "same-time" tie on everything and keep their input order; an unreadable time puts a
// mail behind its dated equals.
TEST(FeedbackTrial, Ranking) {
    const std::vector<TrialMail> mails = {
        trial_mail("older", "Invoice 7", "x.com", "2026-03-01T09:00:00.000Z"),
        trial_mail("newer", "Invoice 8", "x.com", "2026-03-02T09:00:00.000Z"),
        trial_mail("unreadable", "Invoice 9", "x.com", ""),
        trial_mail("same-time", "Invoice 1", "x.com", "2026-03-02T09:00:00.000Z"),
        trial_mail("domain", "Lunch", "sub.shop.example", "2026-01-01T00:00:00.000Z"),
        trial_mail("unrelated", "Lunch", "other.example", "2026-04-01T00:00:00.000Z"),
    };
    EXPECT_EQ(ids(rank_trial_mails(mails, "shop.example", "Invoice 5", std::nullopt)),
              (std::vector<std::string>{"domain", "newer", "same-time", "older", "unreadable", "unrelated"}));
    // No reference domain: nobody is the same domain.
    EXPECT_EQ(ids(rank_trial_mails(mails, "", "Invoice 5", 4)),
              (std::vector<std::string>{"newer", "same-time", "older", "unreadable"}));
    // These mails share domain and subject, so only the time can order them and "9" must come
    // first. A limit of 4 cuts the list after ranking, while nullopt keeps all ten.
    std::vector<TrialMail> ten;
    for (int i = 0; i < 10; ++i)
        ten.push_back(
            trial_mail(std::to_string(i), "s", "x.com", fmt::format("2026-03-0{}T00:00:00Z", i)));
    EXPECT_EQ(rank_trial_mails(ten, "x.com", "s", 4).size(), 4u);
    EXPECT_EQ(ids(rank_trial_mails(ten, "x.com", "s", std::nullopt)).front(), "9");
    EXPECT_EQ(rank_trial_mails(ten, "x.com", "s", std::nullopt).size(), 10u);
}

TEST(FeedbackTrial, RankingIsAStableSortAcrossTheInsertionBoundary) {
    // The fixed seed gives the same mails on each run of a build, so a failing size can be
    // reproduced.
    std::mt19937 random(7);
    // The value lists are short on purpose of ties: 5 subjects, 4 domains and 4 times give at most
    // 80 combinations, so 200 mails must contain repeats. Without equal keys the test would say
    // nothing about stability. The two readable times differ by one millisecond, which a
    // comparison in whole seconds would miss.
    const char* subjects[] = {"Invoice 1", "Invoice 2", "Lunch", "发票 3", ""};
    const char* domains[] = {"shop.example", "a.shop.example", "other.example", ""};
    const char* times[] = {"2026-03-01T09:00:00.000Z", "2026-03-01T09:00:00.001Z", "bad", ""};
    // Covers the empty list and a single mail, and steps closely around 20 before going on to
    // larger lists.
    for (int size : {0, 1, 2, 19, 20, 21, 22, 57, 200}) {
        std::vector<TrialMail> mails;
        for (int i = 0; i < size; ++i) {
            const std::string domain = domains[random() % 4];
            mails.push_back(
                trial_mail(std::to_string(i), subjects[random() % 5],
                           domain.empty() ? std::nullopt : std::optional<std::string>(domain),
                           times[random() % 4]));
        }
        std::vector<std::pair<SimilarMailKey, std::string>> oracle;
        for (const auto& m : mails) {
            // A time that can't be parsed counts as 0, the epoch, so it sorts behind readable
            // times when domain and similarity are equal.
            const auto at = parse_rfc3339(m.received_at);
            oracle.push_back({{domain_matches(m.sender_domain.value_or(""), "shop.example"),
                               text_similarity(m.subject, "Invoice 5"), at ? unix_millis(*at) : 0},
                              m.id});
        }
        // Only the keys are compared. Bringing the id into the comparison would order ties by
        // text, "10" before "9", instead of by input position.
        std::stable_sort(oracle.begin(), oracle.end(),
                         [](const auto& a, const auto& b) { return similar_mail_order(a.first, b.first); });
        std::vector<std::string> expected;
        for (const auto& entry : oracle) expected.push_back(entry.second);
        EXPECT_EQ(ids(rank_trial_mails(mails, "shop.example", "Invoice 5", std::nullopt)), expected) << size;
    }
}

TEST(FeedbackTrial, CandidatesAndLinks) {
    // Apart from "a" and "d", each row has one reason to be left out: "b" had its labels edited,
    // "c" has none, and "current" is the mail the trial started from. "d" qualifies through its
    // second label.
    const std::vector<json> rows = {
        json::parse(R"({"id":"a","ai_labels":["bill"," bill",""]})"),
        json::parse(R"({"id":"b","ai_labels":["news"],"labels_edited_at":"2026-03-01"})"),
        json::parse(R"({"id":"c","ai_labels":[]})"),
        json::parse(R"({"id":"current","ai_labels":["bill"]})"),
        json::parse(R"({"id":"d","ai_labels":["hr","news"]})"),
    };
    std::vector<TrialMail> mails;
    for (const auto& row : rows) mails.push_back(parse_trial_mail(row, std::nullopt));
    EXPECT_EQ(mails[0].ai_labels, (std::vector<std::string>{"bill"}));
    EXPECT_EQ(ids(label_trial_candidates(mails, "current", {"bill", "news"})), (std::vector<std::string>{"a", "d"}));
    // A row whose id isn't text yields an empty string instead of being skipped, so the ids stay
    // in step with the rows.
    EXPECT_EQ(trial_row_ids({json::parse(R"({"id":"x"})"), json::parse(R"({"id":3})")}),
              (std::vector<std::string>{"x", ""}));

    const std::map<std::string, json> works = {
        {"w1", json::parse(R"({"status":"todo","email_count":3,"app_id":"bills","user_touched_at":"2026"})")},
        {"w2", json::parse(R"({"status":"done","email_count":"2"})")}};
    // When a mail has two links the later one replaces the earlier entirely: "a" ends with w2, so
    // the app and the user's touch recorded on w1 are gone, and w2's textual count "2" reads as 0.
    // Links to an unknown work or with a numeric mail id are dropped, leaving one entry.
    const auto links = index_work_links(
        {json::parse(R"({"email_id":"a","work_id":"w1"})"), json::parse(R"({"email_id":"a","work_id":"w2"})"),
         json::parse(R"({"email_id":"b","work_id":"missing"})"), json::parse(R"({"email_id":5,"work_id":"w1"})")},
        works);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links.at("a").status, "done");
    EXPECT_EQ(links.at("a").email_count, 0);
    EXPECT_FALSE(links.at("a").app_id);
    EXPECT_FALSE(links.at("a").user_touched);

    // The label is visible to "someone" only, so a mail carrying it disappears from the rows given
    // to "me". A label absent from the catalogue, such as "bill", doesn't hide its mail.
    const std::vector<EmailLabel> catalogue = {label_from_row(json::parse(R"({"key":"secret","visibility":"members",
        "visible_profile_ids":["someone"]})"), std::nullopt)};
    EXPECT_EQ(trial_row_ids(visible_trial_rows({json::parse(R"({"id":"seen","ai_labels":["bill"]})"),
                                                json::parse(R"({"id":"hidden","ai_labels":["secret"]})")},
                                               catalogue, "me")),
              (std::vector<std::string>{"seen"}));
}

TEST(FeedbackTrial, SamplesJudgementsAndConclusion) {
    // The queue mixes finished samples with mails still to be turned into samples; both kinds
    // count towards the number asked for.
    std::deque<TrialQueueItem> queue;
    queue.push_back(TrialSample{"current", json{{"emailId", "current"}}});
    for (const char* id : {"m1", "m2", "m3"})
        queue.push_back(trial_mail(id, "s", std::nullopt, "t"));
    const auto first = next_trial_samples(queue, 2);
    EXPECT_EQ(sample_ids(first), (std::vector<std::string>{"current", "m1"}));
    EXPECT_EQ(first[1].second, json::parse(R"({"emailId":"m1","subject":"s","senderAddress":"","receivedAt":"t"})"));
    // Asking for 0 leaves the queue as it was, which the next call proves by still finding m2 and
    // m3. Asking for more than remains returns what is there.
    EXPECT_TRUE(next_trial_samples(queue, 0).empty());
    EXPECT_EQ(sample_ids(next_trial_samples(queue, 5)), (std::vector<std::string>{"m2", "m3"}));

    FeedbackContext context;
    context.id = "current";
    context.received_at = nullptr;
    context.labels = {{"bill", "Bills", ""}};
    EXPECT_EQ(current_mail_sample_json(context)["receivedAt"], nullptr);
    // A label missing from the context is shown under its key. No label list at all gives null,
    // which stays distinct from an empty list.
    EXPECT_EQ(label_state_json(std::vector<std::string>{"bill", "ghost"}, context),
              json::parse(R"({"labels":[{"key":"bill","name":"Bills"},{"key":"ghost","name":"ghost"}]})"));
    EXPECT_TRUE(label_state_json(std::nullopt, context).is_null());

    const struct {
        const char* state;
        bool becomes_work;
    } states[] = {{"open", true}, {"todo", false}, {"Open", false}};
    for (const auto& row : states)
        EXPECT_EQ(handling_state_json(TrialJudgement{row.state, std::nullopt})["becomesWork"], row.becomes_work) << row.state;
    EXPECT_EQ(handling_state_json(TrialJudgement{"open", "fyi"})["actionType"], "fyi");
    test_support::LogCapture log;
    // A failed judgement becomes null in the JSON, and its message goes to the log.
    EXPECT_TRUE(handling_state_json(refuse(api_error_with_status(502, "gone wrong"))).is_null());
    EXPECT_TRUE(log.contains("[FEEDBACK] 试一试有一封没跑成：gone wrong"));

    // The null second state is what marks this sample as failed.
    const json finished = finish_trial_sample(json{{"emailId", "m"}}, false, json{{"state", "open"}}, nullptr, false);
    EXPECT_EQ(finished["failed"], true);
    EXPECT_EQ(finished["current"], false);
    EXPECT_EQ(trial_conclusion_json(4, 1, 1, "s"), json::parse(R"({"tried":4,"changed":1,"failed":1,"sentence":"s"})"));
    // A pair lacking a side is left out, so a judgement that failed can't pass for a change from
    // one state to another.
    EXPECT_EQ(judged_state_pairs({{true, false}, {std::nullopt, true}, {false, false}}),
              (std::vector<std::pair<bool, bool>>{{true, false}, {false, false}}));
    EXPECT_EQ(entry_keys(std::vector<LabelRewrite>{{"bill", "d", "o"}}), (std::vector<std::string>{"bill"}));
}

TEST(FeedbackTrial, AThreadThatThrowsFailsItsSlotOnly) {
    std::vector<std::future<ApiResult<int>>> threads;
    threads.push_back(std::async(std::launch::async, []() -> ApiResult<int> { return 1; }));
    // std::async stores the exception in the future, and get() throws it again in the joining
    // thread. It therefore has to be caught for each future separately, or the third result would
    // be lost.
    threads.push_back(std::async(std::launch::async, []() -> ApiResult<int> { throw std::runtime_error("x"); }));
    threads.push_back(std::async(std::launch::async, []() -> ApiResult<int> { return 3; }));
    const auto results = join_trial_threads(threads, "en");
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(*results[0], 1);
    ASSERT_FALSE(results[1]);
    EXPECT_EQ(results[1].error().status, 500);
    // The reply carries a general text in the requested language, not the exception's own "x".
    EXPECT_EQ(results[1].error().message, "Something went wrong during the trial. Please try again.");
    EXPECT_EQ(*results[2], 3);
}

}  // namespace
}  // namespace corvane
