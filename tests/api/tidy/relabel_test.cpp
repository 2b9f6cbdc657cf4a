// The relabel step against the stand-in's ORL classifier and its mail table: hand-edited mails
// left alone, unchanged labels not written, the write that finds a hand edit, the unreachable
// streak across pages, the caps, failed writes, and the page's worker threads.
#include "api/tidy/relabel.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/email_world.h"
#include "support/log_capture.h"

namespace corvane {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// One job serves a whole test, so counters, changedIds and failed_ids add up over successive
// relabel() calls unless the test resets them.
class TidyRelabel : public test_support::EmailWorld {
protected:
    std::string role() const override { return "team_admin"; }

    void SetUp() override {
        EmailWorld::SetUp();
        // The labels must be stored before fetch_team_labels reads them, since every relabel()
        // call uses that one loaded list.
        for (const char* key : {"bills", "trips"})
            standin->control("POST", "rows/email_labels",
                             {{"organization_id", organization_id}, {"team_id", team_id}, {"key", key},
                              {"name", key}, {"enabled", true}});
        auto loaded = fetch_team_labels(context());
        ASSERT_TRUE(loaded);
        labels = *loaded;
        job.id = "job-1";
        job.steps = {"relabel"};
        job.counters = default_tidy_counters();
    }

    // A page row of the team whose ORL answer is `answer`: a label key, "none" (a success
    // without a classification), "empty" (no seeded row: the stand-in answers ORL_UNAVAILABLE).
    json mail(const std::string& answer, json labels_now = json::array(), json fields = json::object()) {
        json row = {{"ai_labels", labels_now}, {"labels_edited_at", nullptr}, {"subject", "Hello"},
                    {"processing_status", "completed"}};
        // The caller's fields override the defaults; the id is set afterwards, so the returned row
        // carries the id of the stored mail.
        row.update(fields);
        row["id"] = seed_mail(row);
        if (answer == "none")
            standin->control("POST", "rows/orl_classify_answers", {{"email_id", row["id"]}, {"success", true}});
        else if (answer != "empty")
            standin->control("POST", "rows/orl_classify_answers",
                             {{"email_id", row["id"]}, {"classification", {{"key", answer}}}});
        return row;
    }

    std::optional<std::string> relabel(const std::vector<json>& rows) {
        return relabel_tidy_page(state, context(), labels, job, rows);
    }

    std::size_t classifier_calls() { return standin->control("GET", "rows/orl_classify_calls").size(); }
    std::size_t label_writes() { return requests_to("email_messages", "PATCH").size(); }
    // A counter that is absent reads as 0.
    std::int64_t counter(const char* key) { return job.counters.value(key, json(0)).get<std::int64_t>(); }

    std::vector<EmailLabel> labels;
    TidyJob job;
};

TEST_F(TidyRelabel, HandEditedMailsAreLeftAloneWithoutAClassifierCall) {
    std::vector<json> page;
    for (int i = 0; i < 15; ++i)
        page.push_back(mail("bills", json::array(), {{"labels_edited_at", "2026-12-01T00:00:00.000Z"}}));
    // A streak that is already running shows that skipped mails neither extend nor reset it.
    job.counters["failedStreak"] = 3;
    EXPECT_EQ(relabel(page), std::nullopt);
    EXPECT_EQ(counter("skippedManual"), 15);
    EXPECT_EQ(counter("checked"), 0);
    EXPECT_EQ(counter("failedStreak"), 3);
    EXPECT_EQ(classifier_calls(), 0u);
    EXPECT_EQ(label_writes(), 0u);
}

TEST_F(TidyRelabel, AnswersAreComparedWrittenAndCounted) {
    // The stored list differs from the answer only by spaces and a duplicate, so it counts as
    // unchanged and is not written.
    const json same = mail("bills", json::array({" bills ", "bills"}));
    const json changed = mail("bills", json::array({"bills", "trips"}));
    const json nothing = mail("none", json::array({"trips"}));
    const json unreachable = mail("empty");
    EXPECT_EQ(relabel({same, changed, nothing, unreachable}), std::nullopt);

    EXPECT_EQ(counter("checked"), 4);
    EXPECT_EQ(counter("unchanged"), 1);
    EXPECT_EQ(counter("changed"), 1);
    // An unreachable answer counts as unmatched and as failed, so the four checked mails split
    // into 1 unchanged, 1 changed and 2 unmatched.
    EXPECT_EQ(counter("unmatched"), 2);
    EXPECT_EQ(counter("failed"), 1);
    // The streak is 1 because the unreachable mail comes last, after three that got an answer.
    EXPECT_EQ(counter("failedStreak"), 1);
    EXPECT_EQ(job.counters["changedIds"], json::array({changed["id"]}));
    EXPECT_EQ(job.failed_ids, std::vector<std::string>{unreachable["id"]});
    // One write, for the changed mail only, guarded against hand edits and deletions.
    const auto writes = requests_to("email_messages", "PATCH");
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0]["body"], (json{{"ai_labels", {"bills"}}}));
    EXPECT_EQ(query_value(writes[0], "id.in"), changed["id"]);
    EXPECT_EQ(query_value(writes[0], "labels_edited_at.is"), "null");
    EXPECT_EQ(query_value(writes[0], "deleted_at.is"), "null");
    EXPECT_EQ(query_value(writes[0], "select"), "id");
    EXPECT_EQ(mail_row(changed["id"])["ai_labels"], json::array({"bills"}));
    EXPECT_EQ(mail_row(nothing["id"])["ai_labels"], json::array({"trips"}));
}

TEST_F(TidyRelabel, AWriteThatFindsAHandEditOrFailsIsNotAChange) {
    // The two mails get different labels and so need separate writes; the faults below are meant
    // for them in page order.
    const json raced = mail("bills");
    const json refused = mail("trips");
    json change = {{"table", "email_messages"},
                   {"where", json::array({json::array({"id.eq", raced["id"]})})},
                   {"set", {{"labels_edited_at", "2026-12-19T06:00:00.000Z"}}}};
    // The hand edit lands as the PATCH arrives, after classification. The labels_edited_at guard
    // then matches no row, and the mail counts as skipped instead of changed.
    standin->fault({{"path", "*/email_messages"}, {"method", "PATCH"}, {"times", 1}, {"change", change}});
    standin->fault({{"path", "*/email_messages"}, {"method", "PATCH"}, {"times", 1},
                    {"status", 500}});
    test_support::LogCapture log;
    EXPECT_EQ(relabel({raced, refused}), std::nullopt);
    EXPECT_EQ(counter("skippedManual"), 1);
    EXPECT_EQ(counter("changed"), 0);
    EXPECT_EQ(counter("failed"), 1);
    EXPECT_EQ(job.failed_ids, std::vector<std::string>{refused["id"]});
    // The streak follows unreachable classifier answers only; a refused write leaves it at 0.
    EXPECT_EQ(counter("failedStreak"), 0);
    EXPECT_TRUE(log.contains("[TIDY] 邮件 " + refused["id"].get<std::string>() + " 改分类失败："));
    EXPECT_TRUE(mail_row(raced["id"])["ai_labels"].empty());
}

TEST_F(TidyRelabel, APageIsWrittenWithOneRequestPerNewLabelList) {
    // Nine to bills, four to trips, two already right: two writes for the thirteen changes, and a
    // mail labelled by hand while its page was classified is left as the person set it.
    std::vector<json> page;
    for (int i = 0; i < 9; ++i) page.push_back(mail("bills", json::array({"trips"})));
    for (int i = 0; i < 4; ++i) page.push_back(mail("trips"));
    for (int i = 0; i < 2; ++i) page.push_back(mail("bills", json::array({"bills"})));
    // page[3] is one of the nine going to bills, whose write is the first PATCH; the other eight
    // in that request must still be changed.
    json change = {{"table", "email_messages"},
                   {"where", json::array({json::array({"id.eq", page[3]["id"]})})},
                   {"set", {{"labels_edited_at", "2026-12-19T06:00:00.000Z"}}}};
    standin->fault({{"path", "*/email_messages"}, {"method", "PATCH"}, {"times", 1}, {"change", change}});
    EXPECT_EQ(relabel(page), std::nullopt);
    EXPECT_EQ(label_writes(), 2u);
    EXPECT_EQ(counter("checked"), 15);
    // 9 + 4 = 13 mails need a new list and one is lost to the hand edit, leaving 12. With 1
    // skipped and 2 unchanged that makes the 15 checked.
    EXPECT_EQ(counter("changed"), 12);
    EXPECT_EQ(counter("skippedManual"), 1);
    EXPECT_EQ(counter("unchanged"), 2);
    json expected_ids = json::array();
    // Indexes 0 to 12 are the mails that needed a change; the last two were already right.
    for (int i = 0; i < 13; ++i)
        if (i != 3) expected_ids.push_back(page[i]["id"]);
    EXPECT_EQ(job.counters["changedIds"], expected_ids);  // in the page's order
    EXPECT_EQ(mail_row(page[0]["id"])["ai_labels"], json::array({"bills"}));
    EXPECT_EQ(mail_row(page[3]["id"])["ai_labels"], json::array({"trips"}));
    EXPECT_EQ(mail_row(page[9]["id"])["ai_labels"], json::array({"trips"}));

    // A refused write counts every mail of its list as failed, each with its line.
    std::vector<json> next = {mail("bills"), mail("bills"), mail("trips")};
    // The single fault hits the bills write, the first of the page. The trips write goes through,
    // taking the running total from 12 to 13.
    standin->fault({{"path", "*/email_messages"}, {"method", "PATCH"}, {"times", 1}, {"status", 500}});
    test_support::LogCapture log;
    EXPECT_EQ(relabel(next), std::nullopt);
    EXPECT_EQ(job.failed_ids, (std::vector<std::string>{next[0]["id"], next[1]["id"]}));
    EXPECT_EQ(counter("changed"), 13);
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(log.contains("[TIDY] 邮件 " + next[i]["id"].get<std::string>() + " 改分类失败："));
}

// The cap limits the list of ids only: with 2000 already listed, one more mail is still written
// and counted but its id is not added.
TEST_F(TidyRelabel, TheChangedListStopsAtTwoThousand) {
    json full = json::array();
    for (int i = 0; i < 2000; ++i) full.push_back("c" + std::to_string(i));
    job.counters["changedIds"] = full;
    const json row = mail("bills");
    EXPECT_EQ(relabel({row}), std::nullopt);
    EXPECT_EQ(counter("changed"), 1);
    EXPECT_EQ(job.counters["changedIds"].size(), 2000u);
    EXPECT_EQ(mail_row(row["id"])["ai_labels"], json::array({"bills"}));
}

// The streak is carried in the job's counters from one page to the next, and the pause is decided
// by its value at the end of a page. In the second case it reaches 6 + 4 = 10, but the closing
// answer resets it to 0 and no pause follows. In the third it goes to 7, resets, then ends at 3.
TEST_F(TidyRelabel, TenUnreachableAnswersInARowAcrossPagesPauseTheJob) {
    struct Case {
        const char* name;
        std::vector<std::string> second_page;
        std::optional<std::string> note;
        std::int64_t streak;
    };
    const Case cases[] = {
        {"four more", {"empty", "empty", "empty", "empty"}, std::string(kTidyOrlPauseNote), 10},
        {"an answer after them", {"empty", "empty", "empty", "empty", "bills"}, std::nullopt, 0},
        {"an answer among them", {"empty", "bills", "empty", "empty", "empty"}, std::nullopt, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share the fixture's job, so each must start from fresh counters and an empty
        // failed list.
        job.counters = default_tidy_counters();
        job.failed_ids.clear();
        // The answered mail comes first, so the six unreachable ones after it leave a streak of 6.
        std::vector<json> first = {mail("bills")};
        for (int i = 0; i < 6; ++i) first.push_back(mail("empty"));
        EXPECT_EQ(relabel(first), std::nullopt);
        EXPECT_EQ(counter("failedStreak"), 6);
        std::vector<json> second;
        for (const std::string& answer : c.second_page) second.push_back(mail(answer));
        EXPECT_EQ(relabel(second), c.note);
        EXPECT_EQ(counter("failedStreak"), c.streak);
    }
}

// A stand-in classifier that answers only once `wanted` calls are under way at the same time
// (or after a generous deadline), and records the most it saw at once.
struct GatheringClassifier {
    explicit GatheringClassifier(std::size_t count) : wanted(count) {}
    std::size_t wanted;
    std::mutex lock;
    std::condition_variable changed;
    std::size_t running = 0;
    std::size_t most = 0;

    OrlReclassifyOutcome operator()(const json& row) {
        // Worker threads call this concurrently, so the lock guards both counts; wait_for releases
        // it while waiting, which lets the other workers in.
        std::unique_lock held(lock);
        ++running;
        most = std::max(most, running);
        changed.notify_all();
        // The condition tests most, which never falls, and not running. With 15 mails and 4
        // workers the last calls may be fewer than four at once, and waiting on running would hold
        // them until the deadline.
        changed.wait_for(held, 20s, [this] { return most >= wanted; });
        // Decremented before the possible throw, so a failing call does not stay counted as
        // running.
        --running;
        if (row.value("subject", "") == "throws") throw std::runtime_error("worker fault");
        return OrlReclassifyOutcome{OrlReclassifyOutcome::Kind::labels, {"bills"}};
    }
};

// The worker count is the smaller of the number of mails and four: 3 mails get 3 workers, 15 get
// 4.
TEST_F(TidyRelabel, APageRunsOnAtMostFourWorkersAndAThrowingOneLosesOnlyItsMail) {
    struct Case {
        std::size_t candidates;
        std::size_t workers;
    };
    for (const Case c : {Case{3, 3}, Case{15, 4}}) {
        SCOPED_TRACE(c.candidates);
        GatheringClassifier gathering(c.workers);
        std::vector<json> page;
        // The mails already carry the label the classifier returns, so nothing has to be written
        // and these rows need no stored mail. Index 1 is the one that throws.
        for (std::size_t i = 0; i < c.candidates; ++i)
            page.push_back({{"id", "m" + std::to_string(i)}, {"ai_labels", json::array({"bills"})},
                            {"subject", i == 1 ? "throws" : "Hello"}});
        job.counters = default_tidy_counters();
        // The lambda refers to the classifier because its mutex makes it impossible to copy, and
        // because the peak must be read from the same object afterwards.
        EXPECT_EQ(relabel_tidy_page(context(), job, page,
                                    [&gathering](const json& row) { return gathering(row); }),
                  std::nullopt);
        // Equality checks both sides: fewer workers would never reach the wanted number, and more
        // could push the peak above it.
        EXPECT_EQ(gathering.most, c.workers);
        EXPECT_EQ(counter("checked"), static_cast<std::int64_t>(c.candidates));
        EXPECT_EQ(counter("unchanged"), static_cast<std::int64_t>(c.candidates - 1));
        // The mail whose worker threw is still checked but ends as unmatched, so 15 mails give 14
        // unchanged and 1 unmatched.
        EXPECT_EQ(counter("unmatched"), 1);
    }
}

}  // namespace
}  // namespace corvane
