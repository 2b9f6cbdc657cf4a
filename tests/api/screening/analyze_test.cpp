// The analyse routes and the bulk hand-back against the gateway stand-in, through the scheme
// handler as the shell sends them: what the status answer shows, who gets 404 or 409, how jobs
// are created or reset, and how the events of a hand-back are cut and sent.
#include "api/screening/analyze.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "support/email_world.h"
#include "support/log_capture.h"

namespace corvane {
namespace {

using nlohmann::json;
using test_support::EmailWorld;

class EmailAnalysis : public EmailWorld {
protected:
    std::vector<json> jobs_of(const std::string& mail) {
        std::vector<json> out;
        for (const auto& row : standin->control("GET", "rows/email_ai_jobs"))
            if (row["email_message_id"] == mail) out.push_back(row);
        return out;
    }
    // Attempts start at 3 so that a reset to 0 is visible afterwards.
    void seed_job(const std::string& mail, const std::string& status) {
        standin->control("POST", "rows/email_ai_jobs",
                         json{{"organization_id", organization_id}, {"email_message_id", mail},
                              {"status", status}, {"attempts", 3}});
    }
    // The gateway is held as a pointer to a const client, so the switch is changed on a copy and
    // the pointer in the state is replaced.
    void screening_on(bool on) {
        GatewayClient client = *state.access.gateway;
        client.desktop_screening = on;
        state.access.gateway = std::make_shared<const GatewayClient>(client);
    }
    // A zero timeout makes this a poll: the wake must already be set when the request returns,
    // because nothing here waits for a later one.
    bool woken() { return state.process_wake->wait_for(std::chrono::seconds(0)); }
};

TEST_F(EmailAnalysis, StatusIsAnsweredAsStoredAndUnknownMailsAreNotFound) {
    const std::string mail = seed_mail({{"processing_status", "failed"},
                                        {"handling_state", "open"},
                                        {"ai_error", "AI 超时"}});
    auto shown = call("GET", "emails/" + mail + "/analyze");
    ASSERT_EQ(shown.status, 200) << shown.raw.body;
    EXPECT_EQ(shown.body, (json{{"processingStatus", "failed"}, {"handlingState", "open"}, {"aiError", "AI 超时"}}));
    // A mail seeded without fields still answers all three keys: the unset ones are null, not left
    // out, and the handling state reads "triaging".
    const std::string bare = seed_mail();
    EXPECT_EQ(call("GET", "emails/" + bare + "/analyze").body,
              (json{{"processingStatus", nullptr}, {"handlingState", "triaging"}, {"aiError", nullptr}}));

    // The label's single member is a fresh id, so the caller is not among its members and a mail
    // carrying the label is hidden from them.
    seed_members_only_label("board", {new_uuid_v4()});
    // The hidden mail and the other team's mail are "failed", and the deleted one has no status.
    // Any of them could be analysed if it were visible, so a 404 on POST can come only from the
    // visibility check.
    const std::string hidden = seed_mail({{"ai_labels", {"board"}}, {"processing_status", "failed"}});
    const std::string deleted = seed_mail({{"deleted_at", "2026-01-01T00:00:00.000Z"}});
    const std::string other_team = new_uuid_v4();
    standin->control("POST", "rows/email_messages",
                     json{{"id", other_team}, {"organization_id", organization_id},
                          {"team_id", new_uuid_v4()}, {"processing_status", "failed"}});
    // The client's own label check answers while the gateway returns every row, and the missing
    // row answers once the gateway hides it itself.
    for (bool gateway_hides : {false, true}) {
        standin->control("PATCH", "settings", {{"hideMembersOnlyMail", gateway_hides}});
        for (const std::string& id : {hidden, deleted, other_team, new_uuid_v4()}) {
            for (const char* method : {"GET", "POST"}) {
                auto answer = call(method, "emails/" + id + "/analyze");
                EXPECT_EQ(answer.status, 404) << method << " " << id << " " << gateway_hides;
                EXPECT_EQ(answer.body["error"], "未找到该邮件") << method << " " << id;
            }
        }
    }
    // A refused POST must stop before its first write: no job exists and no mail row was patched.
    EXPECT_TRUE(jobs_of(hidden).empty());
    EXPECT_TRUE(requests_to("email_messages", "PATCH").empty());

    // A malformed id is answered before any gateway request.
    forget_requests();
    for (const char* method : {"GET", "POST"}) {
        // The id contains filter syntax. It gets the same 404 text as an unknown mail, so the
        // caller cannot tell the two apart.
        auto answer = call(method, "emails/x)or(1=1/analyze");
        EXPECT_EQ(answer.status, 404) << method;
        EXPECT_EQ(answer.body["error"], "未找到该邮件") << method;
    }
    EXPECT_TRUE(standin->requests("*").empty());
}

// Pending and processing are busy whatever the handling state. Completed counts as done once the
// mail has left triage or has an action type; completed with a null action type and the default
// state is analysed again. Failed is always open to a new try, even when an older action type is
// still stored.
TEST_F(EmailAnalysis, OnlyAMailWithoutAUsableResultIsAnalysedAgain) {
    struct Case {
        json fields;
        int status;
        const char* error;
    };
    const char* busy = "AI 正在分析这封邮件，稍等一下就有结果";
    const char* done = "这封邮件已经有 AI 的结果，不用重新分析";
    const Case cases[] = {
        {{{"processing_status", "pending"}}, 409, busy},
        {{{"processing_status", "processing"}, {"handling_state", "open"}}, 409, busy},
        {{{"processing_status", "completed"}, {"handling_state", "open"}}, 409, done},
        {{{"processing_status", "completed"}, {"action_type", "reply"}}, 409, done},
        {{{"processing_status", "failed"}, {"handling_state", "no_action"}, {"action_type", "reply"}}, 200, ""},
        {{{"processing_status", "completed"}, {"action_type", nullptr}}, 200, ""},
        {json::object(), 200, ""},
    };
    for (const Case& c : cases) {
        const std::string mail = seed_mail(c.fields);
        auto answer = call("POST", "emails/" + mail + "/analyze");
        EXPECT_EQ(answer.status, c.status) << c.fields.dump() << answer.raw.body;
        if (c.status != 200) {
            EXPECT_EQ(answer.body["error"], c.error) << c.fields.dump();
            // The 409 is decided before a job is created, so a refusal leaves the job table
            // without a row for this mail.
            EXPECT_TRUE(jobs_of(mail).empty()) << c.fields.dump();
            continue;
        }
        // previousStatus describes the job, not the mail: the case whose mail is "failed" also
        // expects null here, because no job existed before the call.
        EXPECT_EQ(answer.body, (json{{"success", true}, {"status", "pending"}, {"previousStatus", nullptr}}));
        ASSERT_EQ(jobs_of(mail).size(), 1u) << c.fields.dump();
        EXPECT_EQ(jobs_of(mail)[0]["status"], "pending");
        // The mail row repeats the job's pending state, and the old error is cleared with it, so
        // the status route does not show a stale failure.
        EXPECT_EQ(mail_row(mail)["processing_status"], "pending");
        EXPECT_TRUE(mail_row(mail)["ai_error"].is_null());
    }
}

TEST_F(EmailAnalysis, AnExistingJobIsResetAndTheRoundWokenOnlyWhenThisDesktopScreens) {
    screening_on(false);
    const std::string mail = seed_mail({{"processing_status", "failed"}, {"ai_error", "boom"}});
    seed_job(mail, "failed");
    // Taken before the call so that the row's id can be compared afterwards.
    const json before = jobs_of(mail)[0];
    auto answer = call("POST", "emails/" + mail + "/analyze");
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    EXPECT_EQ(answer.body["previousStatus"], "failed");
    const json after = jobs_of(mail)[0];
    // The same id shows that the existing row was updated, not deleted and inserted again. The
    // status goes from failed to pending and the attempts from 3 to 0.
    EXPECT_EQ(after["id"], before["id"]);
    EXPECT_EQ(after["status"], "pending");
    EXPECT_EQ(after["attempts"], 0);
    // With screening off on this desktop the job is still queued, but the local processing round
    // is not woken for it.
    EXPECT_FALSE(woken());

    screening_on(true);
    // The first call left the mail pending, which would now be answered with 409 as busy. Setting
    // it back to failed lets the second call through.
    standin->control("PATCH", "rows/email_messages?id.eq=" + mail, json{{"processing_status", "failed"}});
    ASSERT_EQ(call("POST", "emails/" + mail + "/analyze").status, 200);
    EXPECT_TRUE(woken());
    // Asking for an analysis wakes the processing round alone; the sync round has its own wake and
    // stays asleep.
    EXPECT_FALSE(state.sync_wake->wait_for(std::chrono::seconds(0)));

    // Two requests at once leave one pending job, whichever of them passes the checks.
    const std::string twice = seed_mail({{"processing_status", "failed"}});
    // No job is seeded for this mail, so both calls may find none and try to create one. The
    // slower call either sees the pending mark and gets 409, or passes the checks too and gets
    // 200.
    auto first = std::async(std::launch::async, [&] { return call("POST", "emails/" + twice + "/analyze"); });
    auto second = call("POST", "emails/" + twice + "/analyze");
    // get() also waits for the background call to finish, so the job count below is taken after
    // both requests have ended.
    const int statuses[] = {first.get().status, second.status};
    for (int status : statuses) EXPECT_TRUE(status == 200 || status == 409) << status;
    EXPECT_TRUE(statuses[0] == 200 || statuses[1] == 200);
    ASSERT_EQ(jobs_of(twice).size(), 1u);
    EXPECT_EQ(jobs_of(twice)[0]["status"], "pending");
}

// Everything but the role comes from the shared world, so a different answer for the same mail is
// due to the role.
class ViewerAnalysis : public EmailWorld {
protected:
    std::string role() const override { return "viewer"; }
};

// The mail is "failed", which an ordinary member may send again, so the 403 comes from the role
// and not from the mail's state.
TEST_F(ViewerAnalysis, AReadOnlyMemberSeesTheStatusButCannotAskForAnAnalysis) {
    const std::string mail = seed_mail({{"processing_status", "failed"}});
    EXPECT_EQ(call("GET", "emails/" + mail + "/analyze").status, 200);
    auto refused = call("POST", "emails/" + mail + "/analyze");
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body["error"], "只读权限不能执行这个操作");
    EXPECT_TRUE(standin->control("GET", "rows/email_ai_jobs").empty());
}

// Calls the bulk hand-back directly, not through a route, and inherits the job and wake helpers
// from the single-mail tests.
class Rescreen : public EmailAnalysis {
protected:
    ApiResult<std::size_t> rescreen(const std::vector<std::string>& ids,
                                    const std::optional<std::string>& reason = std::nullopt,
                                    const std::vector<std::string>& keys = {}) {
        return rescreen_emails(state, context(), ids, "按勾选的规则重新交给 AI 判断", reason, keys);
    }
    // Filters on the action key, so other handling events in the table do not disturb the counts.
    std::vector<json> events() {
        std::vector<json> out;
        for (const auto& row : standin->control("GET", "rows/email_handling_events"))
            if (row["action_key"] == "ai_rescreen") out.push_back(row);
        return out;
    }
};

TEST_F(Rescreen, RepeatsAndMalformedIdsAreDroppedAndTheFirstTwoHundredKept) {
    screening_on(true);
    const std::string mail = seed_mail({{"processing_status", "completed"}, {"ai_error", "old"}});
    (void)context();  // the context's own reads are not the hand-back's
    forget_requests();
    test_support::LogCapture log;
    // Four ids go in. The malformed one is logged and dropped, and the three copies of the same
    // mail collapse to one, so the result is 1 with a single job and a single event.
    auto once = rescreen({mail, "x) or (1=1", mail, mail});
    ASSERT_TRUE(once) << once.error().message;
    EXPECT_EQ(*once, 1u);
    EXPECT_TRUE(log.contains("[AI] 邮件编号不是 UUID，不交回 AI 判断：x) or (1=1"));
    EXPECT_EQ(jobs_of(mail).size(), 1u);
    ASSERT_EQ(events().size(), 1u);
    // Without example keys the metadata has no exampleKeys entry at all, not an empty list. The
    // reason is likewise stored as null when none is given.
    EXPECT_EQ(events()[0]["metadata"], (json{{"title", "按勾选的规则重新交给 AI 判断"}}));
    EXPECT_TRUE(events()[0]["reason"].is_null());
    EXPECT_EQ(mail_row(mail)["processing_status"], "pending");
    EXPECT_TRUE(mail_row(mail)["ai_error"].is_null());
    EXPECT_TRUE(woken());

    forget_requests();
    // An empty list, and a list with nothing valid in it, both succeed with a count of 0 and send
    // nothing to the gateway.
    auto none = rescreen({});
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, 0u);
    ASSERT_TRUE(rescreen({"not-a-uuid"}));
    EXPECT_TRUE(standin->requests("*").empty());

    // 250 ids, the first half of them already queued: only the first 200 are touched.
    std::vector<std::string> ids;
    // No mail rows are seeded for these ids, so the result of 200 counts the ids kept, not mails
    // found.
    for (int i = 0; i < 250; ++i) ids.push_back(new_uuid_v4());
    // The 125 existing jobs end inside the second batch of 100: the first batch is all resets,
    // while the second mixes 25 resets with 75 new jobs.
    for (int i = 0; i < 125; ++i) seed_job(ids[i], "completed");
    // Removes the event left by the first hand-back, so that what follows starts from an empty
    // event table.
    standin->control("DELETE", "rows/email_handling_events");
    forget_requests();
    std::string long_reason;
    // The character takes three bytes in UTF-8, so the reason is 2500 characters or 7500 bytes
    // long. The cut is at 2000 characters, which is why the expected prefix is 6000 bytes; cutting
    // by bytes would keep fewer characters.
    for (int i = 0; i < 2500; ++i) long_reason += "理";
    auto many = rescreen(ids, long_reason, {"k1", "k2"});
    ASSERT_TRUE(many) << many.error().message;
    EXPECT_EQ(*many, 200u);
    const auto posts = requests_to("email_handling_events", "POST");
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0]["body"].size(), 100u);
    EXPECT_EQ(posts[1]["body"].size(), 100u);
    // The first event of the first batch and the last of the second show that input order is kept
    // and that the cut falls after index 199.
    EXPECT_EQ(posts[0]["body"][0]["email_message_id"], ids[0]);
    EXPECT_EQ(posts[1]["body"][99]["email_message_id"], ids[199]);
    const json event = posts[0]["body"][0];
    EXPECT_EQ(event["metadata"], (json{{"title", "按勾选的规则重新交给 AI 判断"}, {"exampleKeys", {"k1", "k2"}}}));
    EXPECT_EQ(event["reason"], long_reason.substr(0, 2000 * 3));
    EXPECT_EQ(event["event_kind"], "action");
    EXPECT_EQ(event["actor_type"], "user");
    // Existing jobs are looked up once per batch of 100, not once per mail.
    EXPECT_EQ(requests_to("email_ai_jobs", "GET").size(), 2u);
    // The indexes sit on the borders of the three groups: 0 to 124 had a job that is reset, 125 to
    // 199 get a new one, and 200 to 249 are past the limit and untouched.
    for (int i : {0, 124}) EXPECT_EQ(jobs_of(ids[i])[0]["status"], "pending") << i;
    for (int i : {125, 199}) EXPECT_EQ(jobs_of(ids[i]).size(), 1u) << i;
    for (int i : {200, 249}) EXPECT_TRUE(jobs_of(ids[i]).empty()) << i;
    // 200 jobs from this call plus the one from the first hand-back.
    EXPECT_EQ(standin->control("GET", "rows/email_ai_jobs").size(), 201u);
}

// Events are written last, after the jobs and the pending marks. Nothing is rolled back when that
// insert fails, so the mails are still analysed and only the history entry is absent.
TEST_F(Rescreen, AFailedEventInsertLeavesTheJobsAndPendingMarksWritten) {
    const std::string a = seed_mail({{"processing_status", "completed"}});
    const std::string b = seed_mail({{"processing_status", "failed"}});
    // One mail has no job and the other a failed one, so both creating and resetting are covered
    // by the same call.
    seed_job(b, "failed");
    // The failure applies to one request, so the second hand-back below gets through. The
    // gateway's 500 reaches the caller as a 502.
    standin->fault({{"path", "*/email_handling_events"}, {"method", "POST"}, {"status", 500}, {"times", 1}});
    auto failed = rescreen({a, b}, "再看看");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().status, 502);
    EXPECT_TRUE(events().empty());
    for (const auto& id : {a, b}) {
        ASSERT_EQ(jobs_of(id).size(), 1u);
        EXPECT_EQ(jobs_of(id)[0]["status"], "pending");
        EXPECT_EQ(mail_row(id)["processing_status"], "pending");
    }

    // Handing them back again is harmless: the jobs are reset, not doubled.
    auto again = rescreen({a, b}, "再看看");
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(standin->control("GET", "rows/email_ai_jobs").size(), 2u);
    // The failed call stored no events, so both of these come from the repeat.
    ASSERT_EQ(events().size(), 2u);
    EXPECT_EQ(events()[0]["reason"], "再看看");
}

}  // namespace
}  // namespace corvane
