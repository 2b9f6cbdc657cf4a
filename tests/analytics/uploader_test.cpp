// The uploader against the gateway stand-in: batches, the reply table, splits, the back-off, the
// signed-out path with the client key, account changes, expiry, and the analytics thread's loop
// on injected clocks.

#include "analytics/uploader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "analytics/analytics_world.h"
#include "analytics/queue.h"
#include "base/uuid.h"
#include "gateway/config.h"
#include "session/session_store.h"
#include "support/log_capture.h"
#include "support/standin.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Kind = SendOutcome::Kind;

constexpr const char* kClientKey = "corvtest_0123456789abcdef0123456789abcdef0123456789abcdef";

// A clock that moves only when a test moves it; safe to read from the analytics thread.
struct SteppedClock {
    // One counter drives both clocks, so they move together. It is atomic because the test thread
    // adds to it while the loop thread reads it.
    std::atomic<std::int64_t> ms{0};
    std::chrono::steady_clock::time_point base = std::chrono::steady_clock::time_point() + 1000h;
    MonotonicClock monotonic() {
        // The lambda holds a pointer to this object, so the clock must stay in place and outlive
        // the copies of the function, including the one handed to the loop thread.
        return [this] { return base + std::chrono::milliseconds(ms.load()); };
    }
    std::function<SysTime()> wall() {
        return [this] {
            // With ms at 0 this is 2026-05-28T20:26:40Z, the sent_at the request test expects and
            // the default created_at of queued rows.
            return SysTime(std::chrono::seconds(1'780'000'000)) + std::chrono::milliseconds(ms.load());
        };
    }
    void advance(std::chrono::milliseconds by) { ms += by.count(); }
};

// Fixture for direct calls of flush_queue with nothing running in the background. A test starts
// with no account signed in and no client key, and adds what it needs before it flushes.
class Uploader : public ::testing::Test {
protected:
    void SetUp() override {
        standin = std::make_unique<test_support::Standin>();
        standin->reset();
        auto opened = open_analytics_queue(dir.path() / "analytics.db");
        ASSERT_TRUE(opened);
        db.emplace(std::move(*opened));
        session = load_session("", nullptr);
        context.gateway = std::make_shared<const GatewayClient>(standin->gateway());
        context.session = session;
        context.monotonic = clock.monotonic();
        context.wall = clock.wall();
    }

    // Signs `email` in with a token the stand-in knows.
    void sign_in(const std::string& email) {
        // The token has to come from the seeding reply. A second call stores the new account's
        // tokens in the same session object, which is how a test changes accounts.
        auto seeded = standin->seed({{"users", {{{"email", email}, {"profile_id", new_uuid_v4()}}}},
                                     {"tokens", {{{"email", email}}}}});
        store_session(*session, Tokens{email, seeded["tokens"][0]["access_token"].get<std::string>(),
                                       4102444800, "refresh"});
    }

    // A row whose body is a record of exactly `bytes` bytes (at least 60).
    void queue(const std::string& name, const std::string& owner = "", std::size_t bytes = 100,
               std::int64_t created_at = 1'780'000'000) {
        const std::string id = new_uuid_v4();
        json body = {{"event_id", id}, {"event_name", name}, {"install_id", "inst_test"}, {"pad", ""}};
        // Size with an empty pad. An x takes one byte in the dump, so the pad fills the rest; a
        // longer record keeps an empty pad, and the check keeps the unsigned subtraction from
        // wrapping round.
        const std::size_t bare = body.dump().size();
        body["pad"] = std::string(bytes > bare ? bytes - bare : 0, 'x');
        ASSERT_TRUE(insert_queue_row(*db, id, name, body.dump(), created_at, owner));
    }
    void queue_many(int n, const std::string& name, std::size_t bytes = 100) {
        for (int i = 0; i < n; ++i) queue(name, "", bytes);
    }

    std::int64_t left() { return *count_queue(*db); }
    // The analytics-collect posts the stand-in received, oldest first.
    json posts() { return standin->requests("*/analytics-collect"); }
    void script(json reply, int times = 1) {
        standin->script({{"name", "analytics-collect"}, {"times", times}, {"reply", std::move(reply)}});
    }

    test_support::TempDir dir;
    std::unique_ptr<test_support::Standin> standin;
    std::optional<Db> db;
    std::shared_ptr<SessionStore> session;
    SteppedClock clock;
    UploaderContext context;
};

// The first three flushes send 50, 50 and 20 rows; the fourth finds the queue empty, sends nothing
// and still reports done. The caller has to come back for the rows a flush leaves.
TEST_F(Uploader, BatchesOfFiftyOldestFirst) {
    sign_in("ann@example.com");
    queue_many(120, "feature_used");
    std::vector<std::size_t> sizes;
    for (int i = 0; i < 4; ++i) {
        auto outcome = flush_queue(*db, context);
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->kind, Kind::done);
    }
    for (const auto& post : posts()) sizes.push_back(post["body"]["events"].size());
    EXPECT_EQ(sizes, (std::vector<std::size_t>{50, 50, 20}));
    EXPECT_EQ(left(), 0);
    EXPECT_EQ(standin->control("GET", "rows/standin_analytics_events").size(), 120u);
}

// Two limits close a batch, whichever comes first. Fifty bodies of 5000 bytes make 250,000 and the
// count stops the batch; of the 6000-byte ones 43 make 258,000, and a 44th would bring 264,000,
// which is over the byte limit.
TEST_F(Uploader, BatchesStopAtTheByteLimit) {
    sign_in("ann@example.com");
    for (auto [bytes, expected] : {std::pair<std::size_t, std::size_t>{5000, 50}, {6000, 43}}) {
        ASSERT_TRUE(clear_queue(*db));
        standin->control("DELETE", "requests");
        queue_many(60, "feature_used", bytes);
        ASSERT_TRUE(flush_queue(*db, context));
        EXPECT_EQ(posts()[0]["body"]["events"].size(), expected) << bytes;
    }
}

TEST_F(Uploader, TheRequestSignedIn) {
    sign_in("ann@example.com");
    queue("login_succeeded");
    ASSERT_EQ(flush_queue(*db, context)->kind, Kind::done);
    const json post = posts()[0];
    const json& body = post["body"];
    const std::string token = *peek_access_token(*session);
    EXPECT_EQ(body["access_token"], token);
    EXPECT_EQ(post["headers"]["authorization"], "Bearer " + token);
    EXPECT_FALSE(body.contains("client_key"));
    EXPECT_FALSE(body.contains("install_id"));
    EXPECT_TRUE(is_uuid(body["batch_id"].get<std::string>()));
    EXPECT_EQ(body["sent_at"], "2026-05-28T20:26:40.000Z");
    EXPECT_EQ(body["events"][0]["event_name"], "login_succeeded");
}

// Checks what a reply decides: the outcome kind, whether the two rows stay, and what is logged.
// Rows stay when the outcome is a retry; done means the batch is finished with, accepted or
// dropped.
TEST_F(Uploader, TheReplyTable) {
    sign_in("ann@example.com");
    struct Row {
        const char* what;
        json reply;
        Kind kind;
        std::int64_t delay;
        bool rows_stay;
        const char* log;  // a line that must be there ("" for no line at all)
    };
    // Accepted 3 for two sent events still passes, so the count is not held against the batch.
    // 40310 drops the batch as a number or as text, while 40311 is retried. A retry-after of 7200
    // is cut to 1800 seconds, and a date there falls back to the usual back-off.
    const Row rows[] = {
        {"202 accepted", {{"status", 202}, {"body", {{"accepted", 3}, {"rejected", json::array()}}}},
         Kind::done, 0, false, ""},
        {"202 with refused events",
         {{"status", 202}, {"body", {{"accepted", 1}, {"rejected", json::array({1, 2})}}}}, Kind::done,
         0, false, "[ANALYTICS] 有 2 条被服务端拒绝，不重发"},
        {"202 without accepted", {{"status", 202}, {"body", json::object()}}, Kind::retry_backoff, 0,
         true, "[ANALYTICS] 暂时发不出去：HTTP 202 "},
        {"200 code 40310", {{"status", 200}, {"body", {{"code", 40310}}}}, Kind::done, 0, false,
         "[ANALYTICS] 这批不会被接收，丢弃：HTTP 200 40310"},
        {"200 code \"40310\"", {{"status", 200}, {"body", {{"code", "40310"}}}}, Kind::done, 0, false,
         "[ANALYTICS] 这批不会被接收，丢弃：HTTP 200 40310"},
        {"200 another code", {{"status", 200}, {"body", {{"code", 40311}}}}, Kind::retry_backoff, 0,
         true, "[ANALYTICS] 暂时发不出去：HTTP 200 40311"},
        {"400 another error", {{"status", 400}, {"body", {{"error", "bad_batch"}}}}, Kind::done, 0,
         false, "[ANALYTICS] 这批不会被接收，丢弃：HTTP 400 bad_batch"},
        {"403", {{"status", 403}, {"body", json::object()}}, Kind::done, 0, false,
         "[ANALYTICS] 这批不会被接收，丢弃：HTTP 403 "},
        {"503 retry-after 5",
         {{"status", 503}, {"headers", {{"retry-after", "5"}}}, {"body", {{"error", "busy"}}}},
         Kind::retry_after, 5, true, "[ANALYTICS] 暂时发不出去：HTTP 503 busy"},
        {"503 retry-after 7200", {{"status", 503}, {"headers", {{"retry-after", "7200"}}}, {"body", json::object()}},
         Kind::retry_after, 1800, true, "[ANALYTICS] 暂时发不出去：HTTP 503 "},
        {"503 retry-after a date",
         {{"status", 503}, {"headers", {{"retry-after", "Wed, 21 Oct 2015 07:28:00 GMT"}}}, {"body", json::object()}},
         Kind::retry_backoff, 0, true, "[ANALYTICS] 暂时发不出去：HTTP 503 "},
        {"not JSON", {{"status", 200}, {"bodyText", "<html>oops</html>"}}, Kind::retry_backoff, 0, true,
         "[ANALYTICS] 发送失败："},
    };
    for (const Row& row : rows) {
        ASSERT_TRUE(clear_queue(*db));
        queue("feature_used");
        queue("feature_used");
        script(row.reply);
        test_support::LogCapture log;
        auto outcome = flush_queue(*db, context);
        ASSERT_TRUE(outcome) << row.what;
        EXPECT_EQ(outcome->kind, row.kind) << row.what;
        if (row.kind == Kind::retry_after) {
            EXPECT_EQ(outcome->delay.count(), row.delay) << row.what;
        }
        EXPECT_EQ(left(), row.rows_stay ? 2 : 0) << row.what;
        const auto lines = log.lines();
        if (std::string_view(row.log).empty()) {
            EXPECT_TRUE(lines.empty()) << row.what << ": " << (lines.empty() ? "" : lines[0]);
        } else {
            EXPECT_TRUE(log.contains(row.log)) << row.what << ": " << (lines.empty() ? "" : lines[0]);
        }
    }
}

TEST_F(Uploader, NoAnswerBacksOff) {
    sign_in("ann@example.com");
    queue("feature_used");
    // The connection is dropped once without a reply. The uploader can't tell whether the batch
    // arrived, so the row has to stay for the next attempt.
    standin->fault({{"path", "*/analytics-collect"}, {"times", 1}, {"drop", true}});
    test_support::LogCapture log;
    EXPECT_EQ(flush_queue(*db, context)->kind, Kind::retry_backoff);
    EXPECT_TRUE(log.contains("[ANALYTICS] 发送失败：请求 Stonewick 工作流 analytics-collect 失败"));
    EXPECT_EQ(left(), 1);
}

// A too-large answer is handled inside the same flush: 50 rows are refused, the oldest 25 go out
// at once under a new batch_id, and the other 25 wait for a later flush. The outcome is done, so
// no back-off follows.
TEST_F(Uploader, TooLargeBatchesAreSplitAtOnce) {
    sign_in("ann@example.com");
    queue_many(50, "feature_used");
    script({{"status", 400}, {"body", {{"error", "too_many_events"}}}});
    ASSERT_EQ(flush_queue(*db, context)->kind, Kind::done);
    auto sent = posts();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["body"]["events"].size(), 50u);
    EXPECT_EQ(sent[1]["body"]["events"].size(), 25u);
    EXPECT_NE(sent[0]["body"]["batch_id"], sent[1]["body"]["batch_id"]);
    EXPECT_EQ(sent[1]["body"]["events"][0], sent[0]["body"]["events"][0]);
    EXPECT_EQ(left(), 25);

    // One row the server finds too large goes without a word.
    ASSERT_TRUE(clear_queue(*db));
    queue("feature_used");
    // A batch of one can't be halved, and sending it again would meet the same refusal, so the row
    // is removed and the outcome is done.
    script({{"status", 413}, {"body", json::object()}});
    test_support::LogCapture log;
    EXPECT_EQ(flush_queue(*db, context)->kind, Kind::done);
    EXPECT_EQ(left(), 0);
    EXPECT_TRUE(log.lines().empty());
}

TEST(UploaderSchedule, BackOffAndServerDelays) {
    UploadSchedule schedule;
    const auto now = std::chrono::steady_clock::time_point() + 100h;
    std::vector<std::int64_t> waits;
    for (int i = 0; i < 11; ++i) {
        apply_outcome(schedule, SendOutcome{Kind::retry_backoff}, now);
        waits.push_back(std::chrono::duration_cast<std::chrono::seconds>(schedule.next_attempt - now).count());
    }
    // Doubling from 1 s: the sixth failure waits 32 s, the seventh would wait 64 and is cut to 60,
    // and from the tenth in a row the wait is 1800 s.
    EXPECT_EQ(waits, (std::vector<std::int64_t>{1, 2, 4, 8, 16, 32, 60, 60, 60, 1800, 1800}));
    apply_outcome(schedule, SendOutcome{Kind::done}, now);
    EXPECT_EQ(schedule.failures, 0u);
    EXPECT_EQ(schedule.next_attempt, now);
    apply_outcome(schedule, SendOutcome{Kind::retry_backoff}, now);
    EXPECT_EQ(schedule.next_attempt, now + 1s);
    // A delay named by the server replaces the computed one but still counts as a failure: 1
    // before, 2 after.
    apply_outcome(schedule, SendOutcome{Kind::retry_after, 5s}, now);
    EXPECT_EQ(schedule.next_attempt, now + 5s);
    EXPECT_EQ(schedule.failures, 2u);
    apply_outcome(schedule, SendOutcome{Kind::retry_after, 7200s}, now);
    EXPECT_EQ(schedule.next_attempt, now + 1800s);
    // An outcome of nothing leaves the schedule as it was, even an hour later: the count stays 3
    // and next_attempt keeps the earlier time.
    apply_outcome(schedule, SendOutcome{Kind::nothing}, now + 1h);
    EXPECT_EQ(schedule.failures, 3u);
    EXPECT_EQ(schedule.next_attempt, now + 1800s);
}

// Signed out, a row can go only if it has no owner and its event is an anonymous one. Of these
// four, the account's row is deleted, login_succeeded waits, and the other two are sent once a
// client key is there.
TEST_F(Uploader, SignedOutOnlyAnonymousRowsGoWithTheClientKey) {
    queue("app_first_launch");
    queue("login_succeeded");  // ownerless, but no anonymous event
    queue("app_session_started", owner_key_of("ann@example.com"));
    queue("app_session_started");

    // Without a client key nothing is sent.
    EXPECT_EQ(flush_queue(*db, context)->kind, Kind::nothing);
    EXPECT_TRUE(posts().empty());
    EXPECT_EQ(left(), 3);  // the account's row is gone all the same

    standin->control("PATCH", "settings", {{"analyticsClientKey", kClientKey}});
    context.client_key = kClientKey;
    test_support::LogCapture log;
    EXPECT_EQ(flush_queue(*db, context)->kind, Kind::done);
    auto sent = posts();
    ASSERT_EQ(sent.size(), 1u);
    const json& body = sent[0]["body"];
    EXPECT_EQ(body["client_key"], kClientKey);
    EXPECT_EQ(body["install_id"], "inst_test");
    EXPECT_FALSE(body.contains("access_token"));
    EXPECT_FALSE(sent[0]["headers"].contains("authorization"));
    std::vector<std::string> names;
    for (const auto& event : body["events"]) names.push_back(event["event_name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"app_first_launch", "app_session_started"}));
    EXPECT_EQ(left(), 1);  // login_succeeded waits for a sign-in
    for (const auto& row : standin->control("GET", "rows/standin_analytics_events"))
        EXPECT_EQ(row["via"], "client_key");
    // The key is a public identifier, yet it still stays out of the log.
    for (const auto& line : log.lines()) EXPECT_EQ(line.find(kClientKey), std::string::npos) << line;
}

// Rows are tied to an account by their owner key. Ann's row must not go out under Bob's token, so
// the flush deletes it; the ownerless row travels with Bob's, which makes two events.
TEST_F(Uploader, AfterAnAccountChangeTheEarlierAccountsRowsGo) {
    sign_in("ann@example.com");
    queue("login_succeeded", owner_key_of("ann@example.com"));
    queue("app_first_launch");
    sign_in("bob@example.com");
    queue("login_succeeded", owner_key_of("bob@example.com"));
    EXPECT_EQ(flush_queue(*db, context)->kind, Kind::done);
    auto sent = posts();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["body"]["events"].size(), 2u);
    EXPECT_EQ(sent[0]["body"]["access_token"], *peek_access_token(*session));
    EXPECT_EQ(left(), 0);
}

// Expiry runs even without a gateway: a row exactly kRetentionSeconds old stays and one a second
// older is deleted. The account is signed in, so the missing gateway is what stops the sending.
TEST_F(Uploader, WithoutAGatewayRowsExpireButNothingIsSent) {
    context.gateway.reset();
    sign_in("ann@example.com");
    queue("old", "", 100, 1'780'000'000 - kRetentionSeconds - 1);
    queue("recent", "", 100, 1'780'000'000 - kRetentionSeconds);
    EXPECT_FALSE(flush_queue(*db, context));
    EXPECT_EQ(left(), 1);
    EXPECT_TRUE(posts().empty());
}

TEST_F(Uploader, AnUnreadableBodyStaysOutOfTheEventsAndGoesWithItsBatch) {
    sign_in("ann@example.com");
    ASSERT_TRUE(insert_queue_row(*db, "broken", "feature_used", "{not json", 1'780'000'000, ""));
    queue("feature_used");
    EXPECT_EQ(flush_queue(*db, context)->kind, Kind::done);
    EXPECT_EQ(posts()[0]["body"]["events"].size(), 1u);
    EXPECT_EQ(left(), 0);
    // Valid JSON is kept in order, even an array where an event object is expected; of the three
    // bodies just the broken one is left out.
    EXPECT_EQ(parse_batch_events({{1, "{not json"}, {2, "{\"a\":1}"}, {3, "[]"}}), json::parse(R"([{"a":1},[]])"));
}

// One row goes, the trigger refuses row 2, and the remaining one is not tried, so two are left;
// carrying on past the error would leave one. The outcome is still done, because the server has
// the batch.
TEST_F(Uploader, AFailedRemovalAfterAcceptanceStops) {
    sign_in("ann@example.com");
    queue_many(3, "feature_used");
    ASSERT_TRUE(db->exec("CREATE TRIGGER keep_two BEFORE DELETE ON analytics_queue WHEN old.seq = 2 "
                         "BEGIN SELECT RAISE(ABORT, 'row is locked'); END"));
    test_support::LogCapture log;
    EXPECT_EQ(flush_queue(*db, context)->kind, Kind::done);
    EXPECT_TRUE(log.contains("[ANALYTICS] 删队列失败：row is locked"));
    EXPECT_EQ(left(), 2);
}

// The thread's loop on a stepped clock: the test moves the time and watches the stand-in.
class UploaderLoop : public Uploader {
protected:
    // The thread gets a copy of the context, so its fields must be set before this call. The
    // session, the gateway and the stepped clock behind that copy are still shared with the test.
    void start(std::shared_ptr<SharedAnalytics> shared) {
        auto [tx, rx] = make_bounded_channel<TrackedEvent>(kAnalyticsChannelCapacity);
        sender.emplace(std::move(tx));
        // Real time, unlike the stepped clock: a short wait lets the loop come round often enough
        // to notice a step.
        context.receive_wait = 5ms;
        auto loop_db = open_analytics_queue(dir.path() / "analytics.db");
        ASSERT_TRUE(loop_db);
        thread = std::thread([rx = std::make_shared<ChannelReceiver<TrackedEvent>>(std::move(rx)),
                              loop_db = std::make_shared<Db>(std::move(*loop_db)), shared,
                              ctx = context]() mutable {
            run_analytics_uploader(std::move(*rx), std::move(*loop_db), shared, ctx);
        });
    }
    // Dropping the sender closes the channel, which lets the loop end; joining first would wait on
    // a loop that still has a live sender. The join must come before the fixture's members go,
    // since the thread reads the clock.
    void TearDown() override {
        sender.reset();
        if (thread.joinable()) thread.join();
    }
    void send(const std::string& name) {
        sender->try_send(TrackedEvent{name, json::object(), std::chrono::system_clock::now()});
    }
    // Waits (on the real clock) until `done` holds.
    template <class Check>
    bool eventually(Check done) {
        // The limit is in real time because the stepped clock stands still while the test waits; a
        // stuck loop then fails the check instead of hanging the run.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (done()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    // Lets the loop run some passes at the current stepped time.
    void passes() { std::this_thread::sleep_for(100ms); }

    test_support::AnalyticsWorld world;
    std::optional<ChannelSender<TrackedEvent>> sender;
    std::thread thread;
};

TEST_F(UploaderLoop, TheFirstSendComesAfterThirtySecondsAndABurstOfTwentyAtOnce) {
    sign_in("ann@example.com");
    start(world.shared);
    send("feature_used");
    // Waiting for the row proves that the loop is up before the clock moves; otherwise it could
    // count its 30 seconds from a later time.
    ASSERT_TRUE(eventually([&] { return left() == 1; }));
    clock.advance(29'000ms);
    passes();
    EXPECT_TRUE(posts().empty());
    clock.advance(1'000ms);
    ASSERT_TRUE(eventually([&] { return left() == 0; }));
    EXPECT_EQ(posts().size(), 1u);

    // The clock stands still from here, so it is the number of waiting rows, 20, that sets off the
    // second post, not the time.
    for (int i = 0; i < 20; ++i) send("feature_used");
    ASSERT_TRUE(eventually([&] { return posts().size() == 2; }));
    EXPECT_EQ(posts()[1]["body"]["events"].size(), 20u);
}

TEST_F(UploaderLoop, TheSwitchOffClearsTheQueueOnceAndKeepsNothing) {
    sign_in("ann@example.com");
    queue_many(3, "feature_used");
    world.shared->state.persisted.enabled_account = false;
    world.shared->state.state_file = dir.path() / "analytics.json";
    test_support::LogCapture log;
    start(world.shared);
    ASSERT_TRUE(eventually([&] { return left() == 0; }));
    send("feature_used");
    passes();
    EXPECT_EQ(left(), 0);
    // Takes the loop past another state check with the switch still off; the count below shows
    // that the log line comes with the change and not with the check.
    clock.advance(31'000ms);
    passes();
    int lines = 0;
    for (const auto& line : log.lines()) lines += line == "[ANALYTICS] 服务端的埋点开关：关，清空队列、停止上报";
    EXPECT_EQ(lines, 1);

    // On again (the shell's switch), at the next state check events are queued and sent again.
    apply_analytics_switch(true, world.slots);
    clock.advance(30'000ms);
    // The loop has to have seen the switch before the event is sent, since an event received while
    // it is off is thrown away.
    ASSERT_TRUE(eventually([&] { return log.contains("[ANALYTICS] 服务端的埋点开关：开"); }));
    send("feature_used");
    ASSERT_TRUE(eventually([&] { return left() == 1; }));
    // The pass that saw the switch on flushed the empty queue; the next flush is 30 s later.
    clock.advance(30'000ms);
    ASSERT_TRUE(eventually([&] { return posts().size() == 1u && left() == 0; }))
        << posts().size() << " posts, " << left() << " rows left";
    EXPECT_EQ(posts()[0]["body"]["events"].size(), 1u);
}

}  // namespace
}  // namespace corvane
