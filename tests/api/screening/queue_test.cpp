// The screening queue and the smart-inbox switch against the gateway stand-in: duplicates, slices
// of a hundred ids, hand-backs with and without the desktop screening setting, and the one-minute
// memo of the app switch.
#include "api/screening/queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "api/screening/smart_inbox.h"
#include "base/uuid.h"
#include "support/gateway_world.h"
#include "support/log_capture.h"

namespace corvane {
namespace {

using nlohmann::json;

// The tests here check the queue functions from two sides: the rows left on the gateway, and the
// number and shape of the requests that were sent to get there.
class ScreeningQueue : public test_support::GatewayWorld {
protected:
    void SetUp() override {
        GatewayWorld::SetUp();
        request = request_context();
        standin->control("DELETE", "requests");
    }

    // The number of ids in the "id.in" filter of each PATCH sent to `table`, in order.
    std::vector<std::size_t> patch_slices(const std::string& table) {
        std::vector<std::size_t> sizes;
        for (const auto& sent : standin->requests("*/" + table)) {
            if (sent["method"] != "PATCH") continue;
            for (const auto& pair : sent["query"]) {
                if (pair[0] != "id.in") continue;
                const std::string ids = pair[1];
                // Ids are joined by commas, so there is one more id than commas: "a,b,c" starts at
                // 1 and gains 2, giving 3. An empty list must start at 0, or it would be counted
                // as one id.
                std::size_t count = ids.empty() ? 0 : 1;
                for (char c : ids) count += c == ',';
                sizes.push_back(count);
            }
        }
        return sizes;
    }

    // The row starts as completed with an old error, so a reset has something visible to change in
    // both fields.
    json mail_row(const std::string& id) const {
        return {{"id", id},
                {"organization_id", organization_id},
                {"team_id", team_id},
                {"processing_status", "completed"},
                {"ai_error", "earlier failure"}};
    }

    json job_of(const std::string& mail_id) {
        for (const auto& row : standin->control("GET", "rows/email_ai_jobs"))
            if (row["email_message_id"] == mail_id) return row;
        // A null result means that the mail has no job, and the checks on its fields then fail.
        return nullptr;
    }

    RequestContext request;
};

TEST_F(ScreeningQueue, QueueingPassesOverAMailThatAlreadyHasAJob) {
    const std::string a = new_uuid_v4(), b = new_uuid_v4(), c = new_uuid_v4();
    // One of the three mails already has a finished job. The gateway refuses a batch that contains
    // it, which forces the fallback to single rows.
    standin->control("POST", "rows/email_ai_jobs",
                     json{{"organization_id", organization_id}, {"email_message_id", b},
                          {"status", "completed"}});
    ASSERT_TRUE(queue_ai_jobs(request, {a, b, c}));

    const json posts = standin->requests("*/email_ai_jobs");
    ASSERT_EQ(posts.size(), 4u);  // the refused batch, then one row at a time
    EXPECT_EQ(posts[0]["body"].size(), 3u);
    // A retry sends a plain object with one row, where the batch sent an array of three.
    EXPECT_EQ(posts[1]["body"], (json{{"organization_id", organization_id}, {"email_message_id", a}}));
    EXPECT_EQ(standin->control("GET", "rows/email_ai_jobs").size(), 3u);
    for (const auto& id : {a, c}) {
        const json job = job_of(id);
        EXPECT_EQ(job["status"], "pending");
        EXPECT_EQ(job["attempts"], 0);
        EXPECT_TRUE(job["id"].is_number_integer());
    }
    // The existing job keeps its status: queueing passes over a duplicate and does not restart it.
    // Restarting is left to the reset functions.
    EXPECT_EQ(job_of(b)["status"], "completed");

    // Any other refusal is an error, and nothing is tried one by one.
    standin->control("DELETE", "requests");
    // The fault applies once, so a retry would have succeeded. One logged request and an error
    // therefore prove that a failure other than a duplicate does not start the row-by-row
    // fallback.
    standin->fault({{"path", "*/email_ai_jobs"}, {"method", "POST"}, {"status", 500}, {"times", 1}});
    auto failed = queue_ai_jobs(request, {new_uuid_v4()});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().status, 502);
    EXPECT_EQ(standin->requests("*/email_ai_jobs").size(), 1u);
}

TEST_F(ScreeningQueue, ResetsGoOutAHundredIdsAtATime) {
    std::vector<std::string> job_ids, mail_ids;
    for (int i = 1; i <= 250; ++i) {
        job_ids.push_back(std::to_string(i));
        mail_ids.push_back(new_uuid_v4());
    }
    ASSERT_TRUE(reset_ai_jobs(request, job_ids));
    EXPECT_EQ(patch_slices("email_ai_jobs"), (std::vector<std::size_t>{100, 100, 50}));
    const json body = standin->requests("*/email_ai_jobs").back()["body"];
    EXPECT_EQ(body["status"], "pending");
    EXPECT_EQ(body["attempts"], 0);
    // Both fields must hold the same time, which makes the job available from the moment of the
    // reset.
    EXPECT_EQ(body["available_at"], body["updated_at"]);
    EXPECT_TRUE(body["available_at"].get<std::string>().ends_with("Z"));
    for (const char* key : {"last_error", "started_at", "completed_at"}) EXPECT_TRUE(body[key].is_null());

    // A malformed id is dropped with its log line; the rest are written.
    mail_ids.insert(mail_ids.begin() + 10, "x) or (1=1");
    test_support::LogCapture log;
    ASSERT_TRUE(reset_processing_status(request, mail_ids));
    EXPECT_EQ(patch_slices("email_messages"), (std::vector<std::size_t>{100, 100, 50}));
    EXPECT_EQ(standin->requests("*/email_messages").back()["body"],
              (json{{"processing_status", "pending"}, {"ai_error", nullptr}}));
    EXPECT_TRUE(log.contains("[AI] 邮件编号不是 UUID，不重置处理状态：x) or (1=1"));

    standin->control("DELETE", "requests");
    // An empty list succeeds without a request. No PATCH with an empty id filter may go out.
    ASSERT_TRUE(reset_ai_jobs(request, {}));
    ASSERT_TRUE(reset_processing_status(request, {}));
    EXPECT_TRUE(standin->requests("*").empty());

    // The first failing slice ends the reset.
    standin->fault({{"path", "*/email_messages"}, {"method", "PATCH"}, {"status", 500}, {"times", 1}});
    ASSERT_FALSE(reset_processing_status(request, mail_ids));
    // Three slices were due, but the first one failed and nothing followed it. Slices written
    // before a failure would stay written, as they are separate requests.
    EXPECT_EQ(standin->requests("*/email_messages").size(), 1u);
}

TEST_F(ScreeningQueue, RequeueCreatesOrResetsTheJobAndWakesOnlyWhenScreeningIsOn) {
    AppState state;
    state.sync_wake = std::make_shared<WakeSignal>();
    state.process_wake = std::make_shared<WakeSignal>();
    auto client_with = [&](bool screening) {
        GatewayClient client = standin->gateway();
        client.desktop_screening = screening;
        return std::make_shared<const GatewayClient>(client);
    };
    const std::string mail = new_uuid_v4();
    standin->control("POST", "rows/email_messages", mail_row(mail));

    state.access.gateway = client_with(false);
    ASSERT_TRUE(requeue_screening(state, request, mail));
    const json created = job_of(mail);
    EXPECT_EQ(created["status"], "pending");
    const json row = standin->control("GET", "rows/email_messages")[0];
    EXPECT_EQ(row["processing_status"], "pending");
    EXPECT_TRUE(row["ai_error"].is_null());
    // A wait of zero seconds does not block; it just asks whether the signal was raised. With
    // desktop screening off, the job is still created and the mail reset, but nothing is woken.
    EXPECT_FALSE(state.process_wake->wait_for(std::chrono::seconds(0)));

    // Moves the job to a finished state with three attempts, so that the next requeue has to take
    // the reset path and not the create path.
    standin->control("PATCH", "rows/email_ai_jobs?email_message_id.eq=" + mail,
                     json{{"status", "completed"}, {"attempts", 3},
                          {"completed_at", "2024-01-01T00:00:00.000Z"}});
    state.access.gateway = client_with(true);
    ASSERT_TRUE(requeue_screening(state, request, mail));
    const json reset = job_of(mail);
    // The same id and a single row in the table show that the job was reset in place and not
    // replaced by a new one.
    EXPECT_EQ(reset["id"], created["id"]);
    EXPECT_EQ(reset["status"], "pending");
    EXPECT_EQ(reset["attempts"], 0);
    EXPECT_TRUE(reset["completed_at"].is_null());
    EXPECT_TRUE(reset["available_at"].is_string());
    EXPECT_EQ(standin->control("GET", "rows/email_ai_jobs").size(), 1u);
    // This wait must also use up the signal, because the last check in the test expects the same
    // signal to be unset again.
    EXPECT_TRUE(state.process_wake->wait_for(std::chrono::seconds(0)));
    EXPECT_FALSE(state.sync_wake->wait_for(std::chrono::seconds(0)));

    // Without a gateway client nothing is woken either.
    state.access.gateway.reset();
    wake_screening_round(state);
    EXPECT_FALSE(state.process_wake->wait_for(std::chrono::seconds(0)));
}

TEST(ScreeningJobIds, AreSignedSixtyFourBitIntegers) {
    struct Case {
        json row;
        std::optional<std::int64_t> id;
    };
    // The limits are exact: INT64_MAX is accepted, and one more, which JSON can still hold as an
    // unsigned number, gives no id instead of wrapping to a negative one. Fractions, text and a
    // missing field give none either.
    const Case cases[] = {
        {{{"id", 42}}, 42},
        {{{"id", INT64_MAX}}, INT64_MAX},
        {{{"id", std::uint64_t(INT64_MAX) + 1}}, std::nullopt},
        {{{"id", 4.5}}, std::nullopt},
        {{{"id", "42"}}, std::nullopt},
        {json::object(), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ai_job_id(c.row), c.id) << c.row.dump();
}

class SmartInbox : public ScreeningQueue {
protected:
    // Each check that the memo cannot answer costs one procedure call, so this count tells a
    // remembered answer from a fresh one.
    std::size_t procedure_calls() { return standin->requests("*/rpc/organization_app_enabled").size(); }

    void purchase(const std::string& organization, bool enabled) {
        standin->control("POST", "rows/organization_app_purchases",
                         json{{"organization_id", organization}, {"app_id", "smart-inbox"},
                              {"enabled", enabled}});
    }
};

TEST_F(SmartInbox, OnlyJsonTrueInAnyWrappingMeansOn) {
    struct Case {
        json answer;
        bool on;
    };
    // The flag may come bare, in an object under the procedure's name, or as either of these in an
    // array of one. An array with two entries is off even if both are true, and so are the text
    // "true" and the number 1.
    const Case cases[] = {
        {true, true},
        {{{"organization_app_enabled", true}}, true},
        {json::array({{{"organization_app_enabled", true}}}), true},
        {json::array({true}), true},
        {false, false},
        {nullptr, false},
        {"true", false},
        {1, false},
        {json::array(), false},
        {json::array({true, true}), false},
        {{{"enabled", true}}, false},
        {{{"organization_app_enabled", "true"}}, false},
    };
    for (const Case& c : cases) {
        // Without this, the answer to the first case would be remembered and the later cases would
        // never reach their scripted replies.
        clear_response_cache(request.tables->cache);
        standin->script({{"target", "rpc"}, {"name", "organization_app_enabled"}, {"reply", {{"body", c.answer}}}});
        auto on = smart_inbox_enabled(request);
        // An answer of an unexpected shape counts as a successful check with the result off, not
        // as an error.
        ASSERT_TRUE(on) << c.answer.dump();
        EXPECT_EQ(*on, c.on) << c.answer.dump();
    }
    EXPECT_EQ(standin->requests("*/rpc/organization_app_enabled").back()["body"],
              (json{{"p_organization_id", organization_id}, {"p_app_id", "smart-inbox"}}));
}

TEST_F(SmartInbox, OneCallPerOrganizationAMinute) {
    // The clock is held by a shared pointer and captured by copy, so the cache's time function
    // sees every change the test makes to it, without any real waiting.
    auto now = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    request.tables->cache.now = [now] { return *now; };
    purchase(organization_id, true);

    EXPECT_EQ(smart_inbox_enabled(request).value(), true);
    *now += std::chrono::seconds(59);
    // At 59 seconds the memo still answers. One second later, at exactly 60, it has expired and a
    // second call is made.
    EXPECT_EQ(smart_inbox_enabled(request).value(), true);
    EXPECT_EQ(procedure_calls(), 1u);
    *now += std::chrono::seconds(1);
    EXPECT_EQ(smart_inbox_enabled(request).value(), true);
    EXPECT_EQ(procedure_calls(), 2u);

    // Another organization of the same user has its own memo (and here no app).
    const std::string other_org = new_uuid_v4(), other_team = new_uuid_v4();
    standin->seed({{"memberships",
                    {{{"profile_id", profile_id}, {"organization_id", other_org},
                      {"team_id", other_team}, {"role", "team_admin"}}}},
                   {"rows",
                    {{"organizations", {{{"id", other_org}, {"name", "Other"}}}},
                     {"teams", {{{"id", other_team}, {"organization_id", other_org}, {"name", "O"}}}}}}});
    // The copied context reaches the same cache through its tables pointer. The organization must
    // therefore be part of the memo's key, or this check would get the first organization's
    // answer.
    RequestContext other = request;
    other.organization_id = other_org;
    other.team_id = other_team;
    EXPECT_EQ(smart_inbox_enabled(other).value(), false);
    EXPECT_EQ(procedure_calls(), 3u);
    EXPECT_EQ(smart_inbox_enabled(request).value(), true);
    // The count stays at 3, so asking for the second organization did not push out the memo of the
    // first.
    EXPECT_EQ(procedure_calls(), 3u);
}

TEST_F(SmartInbox, FailuresAreNotRememberedAndTheAppCentreWriteDropsTheMemo) {
    purchase(organization_id, true);
    standin->fault({{"path", "*/rpc/organization_app_enabled"}, {"status", 500}, {"times", 1}});
    auto failed = smart_inbox_enabled(request);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().status, 502);
    EXPECT_EQ(failed.error().message, "corvane 服务出错了，请稍后再试");
    // The clock is not moved after the failure, so a remembered error would be returned here. The
    // second call reaches the gateway and gets the real answer.
    EXPECT_EQ(smart_inbox_enabled(request).value(), true);
    EXPECT_EQ(procedure_calls(), 2u);

    // The app centre's toggle, written by this client as an account admin (the gateway lets no
    // one else write it), is seen at the next check.
    standin->seed({{"rows",
                    {{"organization_members",
                      {{{"organization_id", organization_id}, {"profile_id", profile_id}, {"role", "admin"}}}}}}});
    GatewayQuery query;
    query.query_filter("organization_id", "eq", organization_id).query_filter("app_id", "eq", "smart-inbox");
    // The write goes through the same request context as the checks and drops the memo. Without
    // that, the next check, made well within the minute, would still answer on.
    ASSERT_TRUE(update_or_reply(request, "organization_app_purchases", query, {{"enabled", false}}));
    EXPECT_EQ(smart_inbox_enabled(request).value(), false);
    EXPECT_EQ(procedure_calls(), 3u);
}

}  // namespace
}  // namespace corvane
