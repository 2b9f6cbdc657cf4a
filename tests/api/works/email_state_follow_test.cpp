// The works side following a mail's handling state: which changes reach the works kit, the input
// it is given, the processing loop woken for a claim only queued, and a failing kit call turned
// into a notice. The kit here is a small bundle of the test's own.
#include "api/works/email_state_follow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "api/emails/handling.h"
#include "gateway/table_client.h"
#include "runtime/wake_signal.h"
#include "runtime/worker_pool.h"
#include "support/email_world.h"
#include "support/log_capture.h"

namespace corvane {
namespace {

using nlohmann::json;

// Answers by the mail id; "echo" hands its input back as the notice.
constexpr const char* kFollowKit = R"js(
var kit = {
  async followEmail(input) {
    switch (input.emailId) {
      case "throws": throw new Error("kit broke");
      case "none": return null;
      case "queued": return { step: "claim", workId: null, changed: false, notice: "，稍后会出现在工作台" };
      case "failed-queue": return { step: "claim", workId: null, changed: false, notice: "，所属工作没跟着变，请到工作台处理" };
      case "made": return { step: "claim", workId: "w1", changed: true, notice: "，已记成工作" };
      case "bare": return { step: "done", workId: "w1", changed: "yes" };
      default: return { step: "done", workId: "w1", changed: true, notice: JSON.stringify(input) };
    }
  },
};
)js";

// Runs follow_email_state_change against kFollowKit, with the mail id choosing the kit's answer.
// The engine is wrapped in a counter, so a test can tell a change that was filtered out early from
// one the engine answered with nothing.
class EmailStateFollow : public ::testing::Test {
protected:
    void SetUp() override {
        // The kit's console needs a data-table client; nothing behind it is ever asked.
        state.access.tables = new_table_client("http://127.0.0.1:9/api/v1/none");
        // A new signal for each test, so a wake left by one test cannot satisfy a poll in the
        // next.
        state.process_wake = std::make_shared<WakeSignal>();
        // The kit engine is built once here and kept by value inside the lambda. The lambda also
        // holds `this`, so the engine must not be called after the fixture is gone.
        state.work_state_engine = std::make_shared<const WorkStateEngine>(
            [this, engine = kit_work_state_engine(kFollowKit)](
                const AppState& s, const RequestContext& c, const EmailStateChange& change) {
                // Counted before the engine runs, so a call that fails in the kit still counts.
                ++calls;
                return engine(s, c, change);
            });
        personal.organization_id = "org-1";
        personal.team_id = "personal-1";
        personal.profile_id = "profile-1";
        personal.is_personal = true;
    }

    // Runs the follow-up on the pool and blocks for it, which is why the task may capture the
    // arguments by reference. Two results are nested here: a task that panicked becomes an
    // exception that fails the test, while an empty optional is an ordinary answer meaning nothing
    // was followed.
    std::optional<WorkFollowUp> follow(const RequestContext& context, EmailStateChange change) {
        auto answer = pool.submit_task([&] { return follow_email_state_change(state, context, change); }).get();
        if (!answer) throw std::runtime_error("the follow-up panicked: " + answer.error().message);
        return *answer;
    }

    // The state is "done" whatever the action, so a test that looks at the state or the reason has
    // to build its own EmailStateChange.
    static EmailStateChange change(std::string mail, std::string action = "done") {
        return EmailStateChange{std::move(mail), std::move(action), "done", "", std::nullopt};
    }

    AppState state;
    RequestContext personal;
    // Atomic because the engine is called from work on the pool while the test thread reads the
    // count.
    std::atomic<int> calls = 0;
    // Declared last, so it is destroyed first, while the state and counter its tasks refer to
    // still exist.
    WorkerPool pool{"follow-test", 1};
};

// The id "m1" falls to the kit's default branch, which answers with an object. An empty result for
// these actions therefore comes from the filter in front of the engine, and the zero count
// confirms it.
TEST_F(EmailStateFollow, OnlyFollowedActionsReachTheKitInEverySpace) {
    RequestContext team = personal;
    team.is_personal = false;
    team.team_id = "team-1";
    for (const RequestContext& space : {personal, team}) {
        for (const char* action : {"triage", "snooze", ""}) EXPECT_FALSE(follow(space, change("m1", action))) << action;
    }
    EXPECT_EQ(calls, 0);
    for (const RequestContext& space : {personal, team}) {
        for (const char* action : {"done", "reopen", "no_action", "undo_no_action"})
            EXPECT_TRUE(follow(space, change("m1", action))) << action;
    }
    // Two spaces times four followed actions; the refused actions above added nothing.
    EXPECT_EQ(calls, 8);
}

// The "echo" mail returns the kit's input as the notice, so the whole input can be compared. An
// extra or missing key fails the test as much as a wrong value does.
TEST_F(EmailStateFollow, TheKitIsGivenTheChangeWithBlankReasonsAsNull) {
    struct Case {
        std::string reason;
        std::optional<std::string> scope;
        // Held as JSON so that a case can expect null as well as a text.
        json want_reason, want_scope;
    };
    // An empty reason becomes null, but an empty scope stays an empty string and only an absent
    // scope is null. The spaces around "  paid  " must arrive untouched, so the reason is not
    // trimmed on the way.
    for (const Case& c : {Case{"", std::nullopt, nullptr, nullptr}, Case{"", "", nullptr, ""},
                          Case{"  paid  ", "matter", "  paid  ", "matter"}}) {
        auto answer = follow(personal, EmailStateChange{"echo", "no_action", "no_action", c.reason, c.scope});
        ASSERT_TRUE(answer);
        EXPECT_EQ(json::parse(answer->notice),
                  (json{{"emailId", "echo"},
                        {"scope", {{"organizationId", "org-1"}, {"teamId", "personal-1"}}},
                        {"action", "no_action"},
                        {"state", "no_action"},
                        {"profileId", "profile-1"},
                        {"reason", c.want_reason},
                        {"handlingScope", c.want_scope}}));
        EXPECT_TRUE(answer->changed);
    }
}

// The "queued" answer is a claim step with a null work id: the work does not exist yet, and the
// processing loop has to be woken to make it.
TEST_F(EmailStateFollow, AClaimOnlyQueuedWakesTheProcessingLoopOnce) {
    const auto queued = follow(personal, change("queued", "reopen"));
    ASSERT_TRUE(queued);
    EXPECT_EQ(queued->notice, "，稍后会出现在工作台");
    EXPECT_FALSE(queued->changed);
    // A zero wait polls without blocking. The first poll takes the wake and the second finds
    // nothing left, which also leaves the signal clear for the steps below.
    EXPECT_TRUE(state.process_wake->wait_for(std::chrono::nanoseconds(0)));
    EXPECT_FALSE(state.process_wake->wait_for(std::chrono::nanoseconds(0)));

    // A claim whose queueing failed wakes the loop too; a work made at once does not.
    EXPECT_TRUE(follow(personal, change("failed-queue", "reopen")));
    EXPECT_TRUE(state.process_wake->wait_for(std::chrono::nanoseconds(0)));
    // This answer is a claim step too, but it names the work "w1", so nothing is left for the loop
    // to pick up.
    const auto made = follow(personal, change("made", "reopen"));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->notice, "，已记成工作");
    EXPECT_TRUE(made->changed);
    EXPECT_FALSE(state.process_wake->wait_for(std::chrono::nanoseconds(0)));
}

// A null answer from the kit means no follow-up at all, which callers see as an empty optional
// rather than an empty notice.
TEST_F(EmailStateFollow, WhatIsTakenFromTheKitsAnswer) {
    EXPECT_FALSE(follow(personal, change("none")));
    // Neither a notice text nor a boolean `changed`: an empty notice, not changed.
    const auto bare = follow(personal, change("bare"));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->notice, "");
    EXPECT_FALSE(bare->changed);
    // The step here is "done" and a work id is present, so this answer does not count as a queued
    // claim.
    EXPECT_FALSE(state.process_wake->wait_for(std::chrono::nanoseconds(0)));
}

// An exception in the kit must stay inside the follow-up. If it escaped the task, the helper would
// throw, and the person would not get the notice that the work was left behind.
TEST_F(EmailStateFollow, AFailingKitCallIsOneLogLineAndTheNotice) {
    // Has to exist before the call, or the line written during it would be missed.
    test_support::LogCapture log;
    const auto answer = follow(personal, change("throws"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->notice, "，所属工作没跟着变，请到工作台处理");
    EXPECT_FALSE(answer->changed);
    std::size_t lines = 0;
    // The prefix includes the mail id "throws", so the count covers this mail's failure and no
    // other log output. The kit's own message must be on that same line.
    for (const std::string& line : log.lines())
        if (line.find("[WORKS] 邮件改了状态，跟着改工作没跑起来 throws：") != std::string::npos) {
            ++lines;
            EXPECT_NE(line.find("kit broke"), std::string::npos) << line;
        }
    EXPECT_EQ(lines, 1u);
}

// The program's own engine, the works kit, behind the handling-state request.
class KitFollow : public test_support::EmailWorld {
protected:
    std::string role() const override { return "team_admin"; }
};

// Seeds one work with three open mails and a pending reminder, marks the first mail done for the
// whole matter, then reads the tables back to see that the change spread.
TEST_F(KitFollow, MarkingTheMatterDoneClosesItsWorkWithItsMailsAndReminders) {
    state.work_state_engine = std::make_shared<const WorkStateEngine>(kit_work_state_engine());
    // The base context is a team one. Only the flag is changed, so the organization and team ids
    // still match the rows seeded below.
    RequestContext ctx = context();
    ctx.is_personal = true;
    const std::string work_id = new_uuid_v4();
    std::vector<std::string> mails;
    for (int i = 0; i < 3; ++i) mails.push_back(seed_mail({{"handling_state", "open"}}));
    standin->control("POST", "rows/works",
                     {{"id", work_id}, {"organization_id", organization_id}, {"team_id", team_id},
                      {"title", "Contract"}, {"status", "todo"}, {"email_count", 3},
                      {"due_at", "2030-06-10T15:59:59.000Z"}});
    // These link rows tie the mails to the work; they are how the two mails that are not named in
    // the request belong to the matter.
    for (const std::string& mail : mails)
        standin->control("POST", "rows/work_emails",
                         {{"email_id", mail}, {"work_id", work_id}, {"organization_id", organization_id},
                          {"team_id", team_id}});
    standin->control("POST", "rows/work_reminders",
                     {{"id", new_uuid_v4()}, {"work_id", work_id}, {"organization_id", organization_id},
                      {"team_id", team_id}, {"status", "pending"}, {"dedupe_key", "seeded"},
                      {"remind_at", "2030-06-09T01:00:00.000Z"}, {"days_before", 1}});

    // The kit runs on the request pool, as a local API request does.
    auto ran = state.blocking_pool
                   ->submit_task([&] {
                       return apply_handling_transition(state, ctx, mails[0], "done", "签完了",
                                                        HandlingScope::matter, false,
                                                        [] { return std::chrono::system_clock::now(); });
                   })
                   .get();
    // Two layers to check: `ran` says whether the task finished, and the value inside says whether
    // the transition succeeded.
    ASSERT_TRUE(ran);
    auto& outcome = *ran;
    ASSERT_TRUE(outcome) << outcome.error().message;
    // Only the end is compared, since the follow-up's text comes after whatever the transition
    // itself says.
    EXPECT_TRUE(outcome->notice.ends_with("，所属工作一起完成了")) << outcome->notice;
    EXPECT_EQ(outcome->work_changed, true);
    // The reason typed for the mail also becomes the closing note of the work.
    for (const auto& work : standin->control("GET", "rows/works")) {
        EXPECT_EQ(work.value("status", nlohmann::json()), "done");
        EXPECT_EQ(work.value("close_note", nlohmann::json()), "签完了");
    }
    for (const auto& mail : standin->control("GET", "rows/email_messages")) {
        EXPECT_EQ(mail.value("handling_state", nlohmann::json()), "done") << mail.dump();
        // The marked mail is left out because it was closed directly. Its two siblings carry a
        // reason saying they were closed along with the work.
        if (mail["id"] != mails[0]) {
            EXPECT_EQ(mail.value("state_reason", nlohmann::json()), "随工作关闭：已完成");
        }
    }
    // Any status but pending will do: what matters is that no reminder still waits to go out for a
    // finished work.
    for (const auto& reminder : standin->control("GET", "rows/work_reminders"))
        EXPECT_NE(reminder.value("status", nlohmann::json()), "pending") << reminder.dump();
}

// A team mail marked "no action" dismisses its work as in the personal space: the works list and
// the inbox say the same.
TEST_F(KitFollow, ATeamMailWithNoActionDismissesItsWork) {
    state.work_state_engine = std::make_shared<const WorkStateEngine>(kit_work_state_engine());
    RequestContext ctx = context();
    // Guards the point of the test: if the base context ever became personal, the rest would pass
    // without covering a team.
    ASSERT_FALSE(ctx.is_personal);
    const std::string work_id = new_uuid_v4();
    const std::string mail = seed_mail({{"handling_state", "open"}});
    standin->control("POST", "rows/works",
                     {{"id", work_id}, {"organization_id", organization_id}, {"team_id", team_id},
                      {"title", "Bill"}, {"status", "todo"}, {"email_count", 1}});
    standin->control("POST", "rows/work_emails",
                     {{"email_id", mail}, {"work_id", work_id}, {"organization_id", organization_id},
                      {"team_id", team_id}});
    auto ran = state.blocking_pool
                   ->submit_task([&] {
                       return apply_handling_transition(state, ctx, mail, "no_action", "", HandlingScope::matter,
                                                        false, [] { return std::chrono::system_clock::now(); });
                   })
                   .get();
    ASSERT_TRUE(ran);
    ASSERT_TRUE(*ran) << ran->error().message;
    EXPECT_EQ((*ran)->work_changed, true);
    const auto works = standin->control("GET", "rows/works");
    // Checked with ASSERT because the next line indexes the first row.
    ASSERT_EQ(works.size(), 1u);
    // "no_action" ends the work as "dismissed", where "done" in the test above ends it as "done".
    EXPECT_EQ(works[0].value("status", nlohmann::json()), "dismissed") << works[0].dump();
}

}  // namespace
}  // namespace corvane
