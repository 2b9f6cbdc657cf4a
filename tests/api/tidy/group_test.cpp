/*
 * Covers the two steps that hand mails of a tidy job to the background: queueing them for new
 * analysis and enqueuing a claim job for grouping. Both take one page of mails, change the
 * counters and failure list of the TidyJob they are given, and call the test gateway; grouping
 * also leaves a row in mail_tidy_group_items for each mail it tried. Those rows refer to a stored
 * job, so SetUp inserts job-1 before a test runs.
 */
#include "api/tidy/group.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/email_world.h"
#include "support/log_capture.h"

namespace corvane {
namespace {

using json = nlohmann::json;

class TidyGroupSteps : public test_support::EmailWorld {
protected:
    std::string role() const override { return "team_admin"; }

    void SetUp() override {
        EmailWorld::SetUp();
        // Mails of the active mailbox can be grouped; those of the paused one count as
        // unavailable.
        state.mail_accounts->set_mail_accounts(
            "key", {account(usable, "active"), account(paused, "paused")});
        job.id = "job-1";
        job.steps = {"analyze", "group"};
        job.counters = default_tidy_counters();
        // The id must match job.id above, or saving an item would break the foreign key.
        local("INSERT INTO mail_tidy_jobs (id, team_id, organization_id, profile_id, steps, scope, "
              "phase, created_at, updated_at) VALUES ('job-1', 't', 'o', 'p', '[]', '{}', 'group', "
              "'x', 'x')");
    }

    MailAccountRow account(const std::string& id, const std::string& status) const {
        return MailAccountRow{id, id + "@corvane.test", status, std::string("pw"),
                              json{{"host", "imap.corvane.test"}, {"port", 993}, {"secure", true},
                                   {"smtpHost", "smtp.corvane.test"}, {"smtpPort", 465},
                                   {"smtpSecurity", "tls"}}};
    }

    json row(const std::string& id, json mailbox) const { return {{"id", id}, {"mailbox_id", mailbox}}; }

    std::string item(const std::string& mail) {
        return local_text("SELECT status || '|' || coalesce(queue_job_id, '-') || '|' || "
                          "coalesce(error, '-') || '|' || created_at FROM mail_tidy_group_items "
                          "WHERE email_id = '" + mail + "'");
    }

    std::size_t enqueues() { return standin->requests("*/rpc/enqueue_worker_job").size(); }

    SysTime now = *parse_rfc3339("2026-12-19T05:00:00.000Z");
    TidyClock clock = [this] { return now; };
    const std::string usable = new_uuid_v4();
    const std::string paused = new_uuid_v4();
    TidyJob job;
};

TEST(TidyCounters, AddingCountsOnlyNonNegativeIntegersAndFailuresAreCapped) {
    // Values other than non-negative integers are treated as 0 before adding: -4, 2.5, the text 7
    // and null all end at 1, like the missing key, while 3 becomes 4.
    json counters = {{"a", -4}, {"b", 2.5}, {"c", "7"}, {"d", 3}, {"e", nullptr}};
    for (const char* key : {"a", "b", "c", "d", "e", "missing"}) add_tidy_counter(counters, key, 1);
    EXPECT_EQ(counters, (json{{"a", 1}, {"b", 1}, {"c", 1}, {"d", 4}, {"e", 1}, {"missing", 1}}));
    add_tidy_counter(counters, "zero", 0);
    EXPECT_EQ(counters["zero"], 0);

    TidyJob job;
    job.counters = default_tidy_counters();
    record_tidy_failure(job, "m1");
    record_tidy_failure(job, "m1");
    EXPECT_EQ(job.counters["failed"], 2);
    EXPECT_EQ(job.failed_ids, std::vector<std::string>{"m1"});
    job.failed_ids.clear();
    // The list stops at 2000 ids: late is dropped, while the counter still goes from 2 to 3.
    for (int i = 0; i < 2000; ++i) job.failed_ids.push_back("f" + std::to_string(i));
    record_tidy_failure(job, "late");
    EXPECT_EQ(job.failed_ids.size(), 2000u);
    EXPECT_EQ(job.counters["failed"], 3);
}

TEST_F(TidyGroupSteps, AnalysingHandsTheFirstTwoHundredIdsToScreening) {
    queue_tidy_reanalysis(state, context(), job, {});
    // A numeric id and a row that is not an object are passed over without a failure, so no event
    // is written and the counters stay as they were.
    queue_tidy_reanalysis(state, context(), job, {json{{"id", 5}}, json("x")});
    EXPECT_EQ(job.counters, default_tidy_counters());
    EXPECT_TRUE(standin->control("GET", "rows/email_handling_events").empty());

    std::vector<json> page;
    // There are 250 mails with ids against a limit of 200, and the 50 left over are neither queued
    // nor counted as failed.
    for (int i = 0; i < 250; ++i) page.push_back({{"id", seed_mail({{"processing_status", "failed"}})}});
    page.insert(page.begin() + 3, json{{"mailbox_id", usable}});  // no id: skipped
    queue_tidy_reanalysis(state, context(), job, page);
    EXPECT_EQ(job.counters["queuedAnalysis"], 200);
    const json events = standin->control("GET", "rows/email_handling_events");
    ASSERT_EQ(events.size(), 200u);
    EXPECT_EQ(events[0]["metadata"], (json{{"title", "邮件整理：补全 AI 摘要和重要性，重新交给 AI 分析"}}));
    EXPECT_TRUE(job.failed_ids.empty());

    // Screening refused: every id fails, once each.
    test_support::LogCapture log;
    standin->fault({{"path", "*/email_handling_events"}, {"status", 500}});
    // page[1] is already listed, so it keeps its place and the others follow it: 1, 0, 2. The
    // counter still goes up by 3. The row without an id sits at index 3, so the first three all
    // have one.
    job.failed_ids = {page[1]["id"]};
    queue_tidy_reanalysis(state, context(), job, {page[0], page[1], page[2]});
    EXPECT_EQ(job.counters["failed"], 3);
    EXPECT_EQ(job.counters["queuedAnalysis"], 200);
    EXPECT_EQ(job.failed_ids, (std::vector<std::string>{page[1]["id"], page[0]["id"], page[2]["id"]}));
    EXPECT_TRUE(log.contains("[TIDY] 补分析入队失败："));
}

TEST_F(TidyGroupSteps, GroupingEnqueuesUsableMailsAndRecordsEachItem) {
    const std::string a = new_uuid_v4(), b = new_uuid_v4(), c = new_uuid_v4();
    EXPECT_EQ(enqueue_tidy_group_jobs(state, context(), job, {}, clock), 0u);
    // Two of the five rows are usable. A null mailbox, no mailbox at all and a paused one make
    // unavailable 3, and those get neither a queue call nor an item row.
    const std::vector<json> page = {row(a, usable), row("no-box", nullptr), json{{"id", "none"}},
                                    row("held", paused), row(b, usable)};
    EXPECT_EQ(enqueue_tidy_group_jobs(state, context(), job, page, clock), 2u);
    EXPECT_EQ(job.counters["queuedGroup"], 2);
    EXPECT_EQ(job.counters["unavailable"], 3);
    EXPECT_EQ(enqueues(), 2u);
    EXPECT_EQ(local_text("SELECT count(*) FROM mail_tidy_group_items"), "2");

    const json sent = standin->requests("*/rpc/enqueue_worker_job")[0]["body"];
    EXPECT_EQ(sent, (json{{"p_available_at", "2026-12-19T05:00:00.000Z"},
                          {"p_dedupe_key", "work-claim:" + a},
                          {"p_email_message_id", a},
                          {"p_job_type", "work_claim"},
                          {"p_mailbox_id", usable},
                          {"p_max_attempts", 5},
                          {"p_organization_id", organization_id},
                          {"p_payload", {{"reason", "tidy_group"}}},
                          {"p_priority", 5},
                          {"p_related_id", nullptr},
                          {"p_team_id", team_id}}));
    const json queued = standin->control("GET", "rows/worker_jobs");
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(item(a), "pending|" + queued[0]["id"].dump() + "|-|2026-12-19T05:00:00.000Z");

    // The same mail again: one row, the first created_at, the new state.
    now += std::chrono::seconds(30);
    // The dedupe key makes the queue give back the row it has, so there are still two rows and the
    // same id. The item is updated in place: created_at stays at 05:00:00 and updated_at moves to
    // 05:00:30.
    EXPECT_EQ(enqueue_tidy_group_jobs(state, context(), job, {row(a, usable)}, clock), 1u);
    EXPECT_EQ(standin->control("GET", "rows/worker_jobs").size(), 2u);
    EXPECT_EQ(item(a), "pending|" + queued[0]["id"].dump() + "|-|2026-12-19T05:00:00.000Z");
    EXPECT_EQ(local_text("SELECT updated_at FROM mail_tidy_group_items WHERE email_id = '" + a + "'"),
              "2026-12-19T05:00:30.000Z");

    // No space loaded: every mail is unavailable and nothing is asked.
    state.mail_accounts->clear_mail_accounts();
    // The copy takes the count, 3 before and 4 after, and leaves job as it was. The three enqueue
    // calls are the two for the page and the repeat.
    TidyJob empty = job;
    EXPECT_EQ(enqueue_tidy_group_jobs(state, context(), empty, {row(c, usable)}, clock), 0u);
    EXPECT_EQ(empty.counters["unavailable"], 4);
    EXPECT_EQ(enqueues(), 3u);
}

TEST_F(TidyGroupSteps, OnlyAnIntegerReplyThatFitsIsAQueueIdAndRefusalsAreRecorded) {
    struct Case {
        json script;  // the scripted reply
        std::string queue_id;
    };
    // The queue id is kept only for a bare integer within 64 signed bits: 9223372036854775807 is
    // the largest that fits, and one more does not. In the other cases the mail is still pending
    // and counted as queued, with the id left NULL, so all five raise queuedGroup.
    const Case cases[] = {
        {{{"body", 1234}}, "1234"},
        {{{"body", "1234"}}, "-"},
        {{{"body", {{"id", 7}}}}, "-"},
        {{{"bodyText", "9223372036854775808"}}, "-"},
        {{{"bodyText", "9223372036854775807"}}, "9223372036854775807"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script.dump());
        standin->script({{"name", "enqueue_worker_job"}, {"target", "rpc"}, {"reply", c.script}});
        const std::string mail = new_uuid_v4();
        enqueue_tidy_group_jobs(state, context(), job, {row(mail, usable)}, clock);
        EXPECT_EQ(item(mail), "pending|" + c.queue_id + "|-|2026-12-19T05:00:00.000Z");
    }
    EXPECT_EQ(job.counters["queuedGroup"], 5);

    test_support::LogCapture log;
    standin->fault({{"path", "*/rpc/enqueue_worker_job"}, {"status", 500}, {"times", 1},
                    {"body", {{"message", std::string(500, 'x')}}}});
    const std::string refused = new_uuid_v4();
    // The result counts mails that were tried, so it is 1 although the gateway refused. The
    // failure lives in the item row: queuedGroup does not move, and neither the failed counter nor
    // failed_ids is touched. The gateway's long message is replaced by the general text.
    EXPECT_EQ(enqueue_tidy_group_jobs(state, context(), job, {row(refused, usable)}, clock), 1u);
    EXPECT_EQ(item(refused), "failed|-|corvane 服务出错了，请稍后再试|2026-12-19T05:00:00.000Z");
    EXPECT_EQ(job.counters["queuedGroup"], 5);
    EXPECT_EQ(job.counters["failed"], 0);
    EXPECT_TRUE(job.failed_ids.empty());
    EXPECT_TRUE(log.contains("[TIDY] 邮件 " + refused + " 排认领失败：corvane 服务出错了，请稍后再试"));

    // A long error is kept as its first 300 characters.
    save_tidy_group_item(state, "job-1", "long", std::nullopt, "failed", std::string(250, 'y') + std::string(250, 'z'), clock);
    EXPECT_EQ(local_text("SELECT error FROM mail_tidy_group_items WHERE email_id = 'long'"),
              std::string(250, 'y') + std::string(50, 'z'));
    // An item of a job that is not there breaks the foreign key: logged, nothing written.
    save_tidy_group_item(state, "no-job", "orphan", 1, "pending", std::nullopt, clock);
    EXPECT_TRUE(log.contains("[TIDY] 记归到一起的邮件 orphan 失败："));
    EXPECT_EQ(local_text("SELECT count(*) FROM mail_tidy_group_items WHERE email_id = 'orphan'"), "0");
}

}  // namespace
}  // namespace corvane
