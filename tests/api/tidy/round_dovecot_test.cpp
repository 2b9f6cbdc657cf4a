// A tidy job from its start request to its end against a real Dovecot holding older mail, the
// stand-in and a real local database, one processing round at a time as the background loop runs
// them: the fetch of the mail still on the server, the wait while the back end screens it, then
// relabel, analyse and group, with both audit rows and every mail counted once.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "api/tidy/group_progress.h"
#include "api/tidy/job_store.h"
#include "api/tidy/round.h"
#include "fixtures/dovecot_fixture.h"
#include "fixtures/net_hooks.h"
#include "support/email_world.h"

namespace corvane {
namespace {

using json = nlohmann::json;

constexpr const char* kRoundDovecotMailbox = "3b1f6a2c-7d4e-4f80-9a1b-2c3d4e5f6a7b";
constexpr const char* kRoundDovecotPassword = "pw-round-7";

class TidyRunOnDovecot : public test_support::EmailWorld {
protected:
    std::string role() const override { return "team_admin"; }

    void SetUp() override {
        EmailWorld::SetUp();
        standin->control("POST", "rows/organization_app_purchases",
                         {{"organization_id", organization_id}, {"app_id", "smart-inbox"}, {"enabled", true}});
        standin->control("POST", "rows/email_labels",
                         {{"organization_id", organization_id}, {"team_id", team_id}, {"key", "bills"},
                          {"name", "bills"}, {"enabled", true}});
        standin->control("POST", "rows/orl_classify_answers",
                         {{"subject", "Hello"}, {"classification", {{"key", "bills"}}}});
        dovecot = std::make_unique<testing::DovecotFixture>(
            std::vector<testing::DovecotUser>{{"old@corvane.test", kRoundDovecotPassword}});
        std::vector<std::string> older;
        for (int n = 1; n <= 3; ++n)
            older.push_back(fmt::format("From: s@corvane.test\r\nTo: old@corvane.test\r\nSubject: Hello\r\n"
                                        "Message-ID: <run-{}@corvane.test>\r\n\r\nOld bill {}.\r\n", n, n));
        dovecot->deliver_to_maildir("old@corvane.test", older, 1'760'000'000);
        state.mail_accounts->set_mail_accounts(
            "key", {MailAccountRow{kRoundDovecotMailbox, "old@corvane.test", "active",
                                   std::string(kRoundDovecotPassword),
                                   json{{"host", "imap.corvane.test"},
                                        {"port", dovecot->imaps_port()},
                                        {"secure", true},
                                        {"smtpHost", "smtp.corvane.test"},
                                        {"smtpPort", 465},
                                        {"smtpSecurity", "tls"}}}});
        local(
            fmt::format("INSERT INTO mailbox_connections (id, email, created_at, updated_at) "
                        "VALUES ('{}', 'old@corvane.test', 't', 't')",
                        kRoundDovecotMailbox));
        // Two open mails the back end already has, screened long ago: grouping candidates.
        for (int n = 0; n < 2; ++n)
            seed_mail({{"processing_status", "completed"},
                       {"handling_state", "open"},
                       {"state_actor_type", "ai"},
                       {"ai_labels", json::array()},
                       {"labels_edited_at", nullptr},
                       {"deleted_at", nullptr},
                       {"mailbox_id", kRoundDovecotMailbox},
                       {"received_at", "2025-10-01T08:00:00.000Z"},
                       {"ai_processed_at", "2025-10-01T08:05:00.000Z"}});
    }

    TidyJob job() { return *load_current_tidy_job(state, team_id); }
    std::vector<std::string> audit_actions() {
        std::vector<std::string> actions;
        for (const json& row : standin->control("GET", "rows/audit_logs")) actions.push_back(row["action"]);
        return actions;
    }

    testing::ScopedNetHooks hooks;
    std::unique_ptr<testing::DovecotFixture> dovecot;
};

TEST_F(TidyRunOnDovecot, AStartedJobFetchesWaitsAndRunsEveryStepToItsEnd) {
    const auto started =
        call("POST", "mail-tidy",
             json{{"confirm", true}, {"confirmCost", true}, {"steps", {"relabel", "analyze", "group"}}}.dump());
    ASSERT_EQ(started.status, 200) << started.raw.body;
    EXPECT_EQ(started.body["toFetch"]["missing"], 3);
    EXPECT_EQ(started.body["job"]["phase"], "fetch");

    std::vector<std::string> phases;
    bool screened = false;
    for (int round = 0; round < 40 && job().state == "running"; ++round) {
        const TidyJob now = job();
        if (phases.empty() || phases.back() != now.phase) phases.push_back(now.phase);
        if (now.phase == "wait" && !screened) {
            // The back end screens the fetched mail: it becomes completed, analysed.
            standin->control("PATCH", "rows/email_messages?processing_status.eq=pending",
                             {{"processing_status", "completed"}, {"ai_processed_at", "2026-12-01T08:00:00.000Z"}});
            screened = true;
        }
        run_tidy_round(state);
    }
    const TidyJob done = job();
    ASSERT_EQ(done.state, "done") << done.phase << " " << done.note.value_or("");
    // A round may cross several phases (four units); the ones seen between rounds keep the order.
    const std::vector<std::string> order = {"fetch", "wait", "relabel", "analyze", "group"};
    std::size_t at = 0;
    for (const std::string& phase : phases) {
        while (at < order.size() && order[at] != phase) ++at;
        EXPECT_LT(at, order.size()) << json(phases).dump();
    }
    ASSERT_GE(phases.size(), 2u);
    EXPECT_EQ(phases[0], "fetch");
    EXPECT_EQ(phases[1], "wait");
    EXPECT_TRUE(screened);
    EXPECT_EQ(done.counters["fetched"], 3);
    EXPECT_EQ(local_text("SELECT count(*) FROM email_messages WHERE mailbox_id = '" +
                         std::string(kRoundDovecotMailbox) + "'"),
              "3");
    EXPECT_EQ(standin->control("GET", "rows/email_messages").size(), 5u);  // each fetched mail registered once
    // The fetched mails joined the total once they were screened.
    EXPECT_EQ(done.processed, done.total) << done.counters.dump();
    EXPECT_GE(done.total, 5);
    EXPECT_EQ(audit_actions(), (std::vector<std::string>{"mail_tidy.start", "mail_tidy.finish"}));
    // The five mails are bills now.
    EXPECT_EQ(done.counters["changed"], 5) << done.counters.dump();

    // The grouping handed to the back end settles once the worker queue has done its jobs.
    const auto pending = [&] {
        return local_text("SELECT count(*) FROM mail_tidy_group_items WHERE status = 'pending'");
    };
    EXPECT_EQ(pending(), std::to_string(done.counters.value("queuedGroup", 0)));
    EXPECT_NE(pending(), "0");
    standin->control("PATCH", "rows/worker_jobs?status.eq=queued", {{"status", "completed"}});
    refresh_tidy_group_progress(state);
    EXPECT_EQ(pending(), "0");
    const auto current = call("GET", "mail-tidy/current");
    EXPECT_EQ(current.body["job"]["groupProgress"]["pending"], 0) << current.raw.body;
}

// The page's first choice: relabel only, untagged only. The mails fetched from the server are in
// the job's range as much as the local ones: each is classified once, and the counts say so.
TEST_F(TidyRunOnDovecot, ARelabelOfUntaggedMailClassifiesTheFetchedMailToo) {
    const auto estimate = call("GET", "mail-tidy/estimate?days=all&steps=relabel&untaggedOnly=true");
    ASSERT_EQ(estimate.status, 200) << estimate.raw.body;
    const auto started = call(
        "POST", "mail-tidy",
        json{{"confirm", true}, {"steps", {"relabel"}}, {"days", "all"}, {"untaggedOnly", true}}.dump());
    ASSERT_EQ(started.status, 200) << started.raw.body;
    EXPECT_EQ(started.body["toFetch"]["missing"], 3);
    for (int round = 0; round < 40 && job().state == "running"; ++round) run_tidy_round(state);
    const TidyJob done = job();
    ASSERT_EQ(done.state, "done") << done.phase << " " << done.note.value_or("");
    EXPECT_EQ(done.counters["fetched"], 3);
    EXPECT_EQ(done.counters["checked"], 5) << done.counters.dump();
    EXPECT_EQ(done.counters["changed"], 5) << done.counters.dump();
    EXPECT_EQ(done.processed, 5);
    EXPECT_EQ(done.total, 5);
    // What the finished card reads as the range: the local mails it counted at the start and
    // the fetched ones.
    EXPECT_EQ(done.counters["emails"].get<int>() + done.counters["fetched"].get<int>(), 5)
        << done.counters.dump();
    std::size_t bills = 0;
    for (const json& row : standin->control("GET", "rows/email_messages"))
        if (row["ai_labels"] == json::array({"bills"})) ++bills;
    EXPECT_EQ(bills, 5u);
}

// The page's pause, resume and cancel while a round is inside a unit: the unit the pause met is
// saved with the job paused and nothing more runs; resumed, the job goes on where it was; a
// cancel during the next unit stays a cancel. The fetched mails are stored and registered once.
TEST_F(TidyRunOnDovecot, PauseResumeAndCancelOverHttpWhileRoundsRun) {
    using namespace std::chrono_literals;
    const auto classified = [&] { return standin->requests("*desktop-orl-classify").size(); };
    const auto hold = [&] {
        const json held = standin->control("POST", "faults", {{"path", "*desktop-orl-classify"}, {"hold", true}});
        return std::to_string(held["ids"][0].get<int>());
    };
    const auto release = [&](const std::string& id) {
        standin->control("POST", "faults/" + id + "/release");
        standin->control("DELETE", "faults/" + id);
    };
    // A round that runs into the held classifier, once the test has seen it get there.
    const auto round_held_in_a_unit = [&](std::size_t calls_before) {
        auto running = std::async(std::launch::async, [&] { run_tidy_round(state); });
        for (int i = 0; i < 1500 && classified() == calls_before; ++i) std::this_thread::sleep_for(20ms);
        EXPECT_GT(classified(), calls_before);
        return running;
    };
    const auto started = call("POST", "mail-tidy", json{{"confirm", true}, {"steps", {"relabel"}}}.dump());
    ASSERT_EQ(started.status, 200) << started.raw.body;
    (void)state.process_wake->wait_for(0s);

    // Fetch, then the scope's page of the two stored mails, held at the classifier.
    std::string id = hold();
    auto first = round_held_in_a_unit(0);
    const auto paused = call("POST", "mail-tidy/pause");
    ASSERT_EQ(paused.status, 200) << paused.raw.body;
    EXPECT_EQ(paused.body["job"]["state"], "paused");
    release(id);
    first.get();
    TidyJob now = job();
    EXPECT_EQ(now.state, "paused");
    EXPECT_EQ(now.note, "已暂停");
    EXPECT_EQ(now.processed, 2);  // the page the pause met was saved
    EXPECT_EQ(now.cursor_id, "fetched:");
    const std::size_t calls = classified();
    run_tidy_round(state);
    EXPECT_EQ(classified(), calls);
    EXPECT_EQ(job().processed, 2);

    const auto resumed = call("POST", "mail-tidy/resume");
    ASSERT_EQ(resumed.status, 200) << resumed.raw.body;
    EXPECT_TRUE(state.process_wake->wait_for(0s));

    // The fetched mails' page, cancelled while it is classified.
    id = hold();
    auto second = round_held_in_a_unit(calls);
    const auto cancelled = call("POST", "mail-tidy/cancel");
    ASSERT_EQ(cancelled.status, 200) << cancelled.raw.body;
    release(id);
    second.get();
    run_tidy_round(state);
    const TidyJob end = job();
    EXPECT_EQ(end.state, "cancelled");
    EXPECT_EQ(end.note, "已取消");
    EXPECT_EQ(end.processed, 2);
    EXPECT_TRUE(end.finished_at);
    EXPECT_EQ(classified(), calls + 3);
    EXPECT_EQ(local_text("SELECT count(*) FROM email_messages WHERE mailbox_id = '" +
                         std::string(kRoundDovecotMailbox) + "'"),
              "3");
    EXPECT_EQ(standin->control("GET", "rows/email_messages").size(), 5u);
    EXPECT_EQ(audit_actions(), std::vector<std::string>{"mail_tidy.start"});
}

}  // namespace
}  // namespace corvane
