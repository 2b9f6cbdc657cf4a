#include "api/changes/changes_subscription.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "session/session_store.h"
#include "support/api_world.h"
#include "support/log_capture.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using ChangesSubscriptionKind = ChangesMessage::Kind;
using std::chrono::milliseconds;

// The subscription on a thread of its own against the stand-in, with the test's clock and
// sleeper: a sleep is recorded and moves the clock at once, so no test waits out a back-off. The
// sleeper holds the thread once `allowed` sleeps are recorded, so a test can look at a quiet feed.
class ChangesSubscription : public test_support::ApiWorld {
protected:
    void SetUp() override {
        ApiWorld::SetUp();
        seed_member("member");
        sign_in_seeded();
        url = state.access.gateway->changes_url;
        timing.now = [this] {
            std::lock_guard hold(lock);
            return now;
        };
        timing.sleep = [this](milliseconds period) {
            std::unique_lock hold(lock);
            sleeps.push_back(period);
            now += period;
            changed.notify_all();
            changed.wait(hold, [&] { return stopping || sleeps.size() < allowed; });
            return !stopping;
        };
        timing.stopping = [this] {
            std::lock_guard hold(lock);
            return stopping;
        };
    }
    void TearDown() override { stop(); }

    void start() {
        thread = std::thread(
            [this] { run_changes_subscription(state, url, channel, timing); });
    }
    void stop() {
        {
            std::lock_guard hold(lock);
            stopping = true;
        }
        changed.notify_all();
        channel->close_receiver();
        if (thread.joinable()) thread.join();
    }
    void advance(std::chrono::seconds by) {
        std::lock_guard hold(lock);
        now += by;
    }
    void allow(std::size_t count) {
        std::lock_guard hold(lock);
        allowed = count;
        changed.notify_all();
    }
    // The sleeps once `count` were recorded.
    std::vector<milliseconds> wait_for_sleeps(std::size_t count) {
        std::unique_lock hold(lock);
        EXPECT_TRUE(changed.wait_for(hold, 60s, [&] { return sleeps.size() >= count; }))
            << sleeps.size() << " sleeps";
        return sleeps;
    }
    // The next message within 30 s of real time.
    std::optional<ChangesMessage> next() {
        bool ended = false;
        return channel->receive(ChangesClock::now() + 30s, ended);
    }
    void expect_next(ChangesSubscriptionKind kind, const std::string& data = {}) {
        const auto message = next();
        ASSERT_TRUE(message) << "no message";
        EXPECT_EQ(message->kind, kind) << message->data;
        EXPECT_EQ(message->data, data);
    }
    std::vector<std::string> feed_lines(const test_support::LogCapture& log) const {
        std::vector<std::string> out;
        for (const auto& line : log.lines())
            if (line.starts_with("[CHANGES]")) out.push_back(line);
        return out;
    }

    std::string url;
    ChangesSubscriptionTiming timing;
    std::shared_ptr<ChangesChannel> channel = std::make_shared<ChangesChannel>();
    std::thread thread;
    std::mutex lock;
    std::condition_variable changed;
    ChangesTime now = ChangesTime() + 1000h;  // guarded by lock
    std::vector<milliseconds> sleeps;         // guarded by lock
    std::size_t allowed = 1000;               // guarded by lock
    bool stopping = false;                    // guarded by lock
};

TEST_F(ChangesSubscription, AnOpenStreamForwardsEachEventAndABadLineReopensIt) {
    test_support::LogCapture log;
    start();
    expect_next(ChangesSubscriptionKind::subscribed);
    const auto request = standin->requests("/events/corvane-my-changes").back();
    const auto& headers = request["headers"];
    const std::string token = session_tokens(*state.access.session)->access_token;
    EXPECT_EQ(headers["authorization"], "Bearer " + token);
    EXPECT_EQ(headers["x-mail-session"], token);
    EXPECT_EQ(headers["accept"], "text/event-stream");
    EXPECT_EQ(headers["cache-control"], "no-cache");
    EXPECT_TRUE(headers["user-agent"].get<std::string>().starts_with("Corvane-Desktop/"));

    standin->control("POST", "events", {{"data", {{"entity", "works"}}}});
    expect_next(ChangesSubscriptionKind::event, R"({"entity":"works"})");
    // Comments, CR line ends, a named event and two data lines; then an event without data.
    standin->control("POST", "events",
                     {{"raw", ": hi\r\nevent: change\r\ndata: one\r\ndata:two\r\n\r\nevent: x\n\n"}});
    expect_next(ChangesSubscriptionKind::event, "one\ntwo");
    // Bytes no JSON text can carry: a line that is not UTF-8 fails the read, and the stream is
    // opened again after the back-off.
    standin->control("POST", "events", {{"raw_base64", "ZGF0YTog/wo="}});  // "data: \xff\n"
    expect_next(ChangesSubscriptionKind::disconnected);
    expect_next(ChangesSubscriptionKind::subscribed);
    EXPECT_EQ(wait_for_sleeps(1), (std::vector<milliseconds>{2s}));
    EXPECT_EQ(feed_lines(log), (std::vector<std::string>{
                                   "[CHANGES] 已订阅实时变化",
                                   "[CHANGES] 订阅断开：事件流里有一行不是 UTF-8",
                                   "[CHANGES] 已订阅实时变化"}));
}

TEST_F(ChangesSubscription, RefusalsAreLoggedWithTheirReasonAndRetriedWithABackoff) {
    struct Case {
        const char* name;
        json fault;  // on the feed's path; empty: the address has no server
        std::string line;
    };
    const std::string long_body(300, 'x');
    const Case cases[] = {
        {"401 with a body", {{"status", 401}, {"body", {{"message", "token expired"}}}},
         R"([CHANGES] 订阅断开：HTTP 401：{"message":"token expired"})"},
        {"blank body", {{"status", 503}, {"bodyText", " \n "}}, "[CHANGES] 订阅断开：HTTP 503"},
        {"long body, trimmed and cut", {{"status", 500}, {"bodyText", "  " + long_body}},
         "[CHANGES] 订阅断开：HTTP 500：" + long_body.substr(0, 200)},
        {"redirect", {{"status", 302}, {"redirect", "http://127.0.0.1:1/elsewhere"}},
         R"([CHANGES] 订阅断开：HTTP 302：{"message":"moved"})"},
        {"not a stream", {{"status", 200}, {"bodyText", " " + long_body}},
         "[CHANGES] 订阅断开：不是事件流： " + long_body.substr(0, 199)},
        {"another stream type",
         {{"status", 200}, {"bodyText", "x"}, {"headers", {{"Content-Type", "text/plain"}}}},
         "[CHANGES] 订阅断开：不是事件流：x"},
        {"no server", nullptr, "[CHANGES] 订阅断开：Failed to connect to 127.0.0.1 port 9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::LogCapture log;
        standin->control("DELETE", "faults");
        if (c.fault.is_null())
            url = "http://127.0.0.1:9/events/corvane-my-changes";
        else {
            json fault = c.fault;
            fault["path"] = "/events/corvane-my-changes";
            standin->fault(fault);
        }
        {
            std::lock_guard hold(lock);
            sleeps.clear();
            stopping = false;
        }
        channel = std::make_shared<ChangesChannel>();
        allow(1);
        start();
        expect_next(ChangesSubscriptionKind::disconnected);
        wait_for_sleeps(1);
        stop();
        const auto lines = feed_lines(log);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines[0].starts_with(c.line)) << lines[0];
        url = state.access.gateway->changes_url;
    }
}

TEST_F(ChangesSubscription, TheBackoffDoublesToAMinuteAndAStreamUpAMinuteResetsIt) {
    test_support::LogCapture log;
    standin->fault({{"path", "/events/corvane-my-changes"}, {"status", 401}, {"body", {{"message", "no"}}},
                    {"times", 7}});
    allow(7);
    start();
    EXPECT_EQ(wait_for_sleeps(7), (std::vector<milliseconds>{2s, 4s, 8s, 16s, 32s, 60s, 60s}));
    EXPECT_EQ(feed_lines(log).size(), 7u);
    for (int i = 0; i < 7; ++i) expect_next(ChangesSubscriptionKind::disconnected);

    // Then the stream opens; a quick clean end waits the back-off, one after a minute only 2 s,
    // and neither logs a reason.
    allow(1000);
    expect_next(ChangesSubscriptionKind::subscribed);
    standin->control("POST", "events/close");
    expect_next(ChangesSubscriptionKind::disconnected);
    expect_next(ChangesSubscriptionKind::subscribed);
    advance(61s);
    standin->control("POST", "events/close");
    expect_next(ChangesSubscriptionKind::disconnected);
    expect_next(ChangesSubscriptionKind::subscribed);
    const auto slept = wait_for_sleeps(9);
    EXPECT_EQ(std::vector<milliseconds>(slept.begin() + 7, slept.end()),
              (std::vector<milliseconds>{60s, 2s}));
    for (const auto& line : feed_lines(log))
        EXPECT_TRUE(line.starts_with("[CHANGES] 订阅断开：HTTP 401") ||
                    line == "[CHANGES] 已订阅实时变化")
            << line;
}

TEST_F(ChangesSubscription, AStreamIsCutAtTheRequestLimitAndReopened) {
    test_support::LogCapture log;
    start();
    expect_next(ChangesSubscriptionKind::subscribed);
    advance(1801s);
    expect_next(ChangesSubscriptionKind::disconnected);
    expect_next(ChangesSubscriptionKind::subscribed);
    EXPECT_EQ(wait_for_sleeps(1), (std::vector<milliseconds>{2s}));
    EXPECT_EQ(feed_lines(log)[1], "[CHANGES] 订阅断开：请求超过 1800 秒的时限");

    // A gateway that never answers is cut the same way.
    standin->fault({{"path", "/events/corvane-my-changes"}, {"hang", true}, {"times", 1}});
    const auto asked = standin->requests("/events/corvane-my-changes").size();
    standin->control("POST", "events/close");
    expect_next(ChangesSubscriptionKind::disconnected);
    wait_for_sleeps(2);
    // The clock moves only once the unanswered request is out.
    for (int i = 0; i < 300 && standin->requests("/events/corvane-my-changes").size() == asked; ++i)
        std::this_thread::sleep_for(20ms);
    advance(1801s);
    expect_next(ChangesSubscriptionKind::disconnected);
    wait_for_sleeps(3);  // the reason is logged before the sleep
    // After the sleep the feed may already have subscribed again: count the cuts.
    const auto lines = feed_lines(log);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[CHANGES] 订阅断开：请求超过 1800 秒的时限"), 2);
}

TEST_F(ChangesSubscription, TokenTroublesWaitWithoutAStream) {
    // Signed out: a look every 5 seconds, nothing logged, nothing asked of the feed.
    test_support::LogCapture log;
    store_session(*state.access.session, std::nullopt);
    allow(3);
    start();
    EXPECT_EQ(wait_for_sleeps(3), (std::vector<milliseconds>{5s, 5s, 5s}));
    stop();
    EXPECT_TRUE(feed_lines(log).empty());
    EXPECT_TRUE(standin->requests("/events/corvane-my-changes").empty());

    // A refresh that fails for another reason is logged and backs off.
    auto tokens = standin->control("POST", "tokens", {{"email", email}});
    store_session(*state.access.session,
                  Tokens{email, tokens[0]["access_token"], 1'000, tokens[0]["refresh_token"]});
    standin->fault({{"path", "*/desktop-session-refresh"}, {"status", 500}});
    {
        std::lock_guard hold(lock);
        sleeps.clear();
        stopping = false;
    }
    channel = std::make_shared<ChangesChannel>();
    allow(2);
    start();
    EXPECT_EQ(wait_for_sleeps(2), (std::vector<milliseconds>{2s, 4s}));
    stop();
    const auto lines = feed_lines(log);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines[0].starts_with("[CHANGES] 取访问令牌失败：")) << lines[0];

    // Without a gateway there is nothing to subscribe to.
    AppState local = state;
    local.access.gateway.reset();
    run_changes_subscription(local, url, channel, timing);
}

TEST_F(ChangesSubscription, AnotherAccountOrASignOutEndsTheStream) {
    test_support::LogCapture log;
    start();
    expect_next(ChangesSubscriptionKind::subscribed);
    // Another person signs in on this computer: the stream opened with the first one's token
    // ends, and one of the new account's own opens.
    standin->control("POST", "users", {{"email", "bo@example.com"}});
    const auto tokens = standin->control("POST", "tokens", {{"email", "bo@example.com"}});
    const std::string access = tokens[0]["access_token"];
    store_session(*state.access.session,
                  Tokens{"bo@example.com", access, 4'000'000'000, tokens[0]["refresh_token"]});
    expect_next(ChangesSubscriptionKind::disconnected);
    expect_next(ChangesSubscriptionKind::subscribed);
    EXPECT_EQ(standin->requests("/events/corvane-my-changes").back()["headers"]["authorization"],
              "Bearer " + access);
    // Signed out: the stream ends and no other opens.
    std::size_t slept = 0;
    {
        std::lock_guard hold(lock);
        slept = sleeps.size();
    }
    allow(slept + 2);
    store_session(*state.access.session, std::nullopt);
    expect_next(ChangesSubscriptionKind::disconnected);
    wait_for_sleeps(slept + 2);
    EXPECT_EQ(standin->requests("/events/corvane-my-changes").size(), 2u);
    EXPECT_EQ(feed_lines(log), (std::vector<std::string>{
                                   "[CHANGES] 已订阅实时变化",
                                   "[CHANGES] 订阅断开：登录的账号变了",
                                   "[CHANGES] 已订阅实时变化",
                                   "[CHANGES] 订阅断开：登录的账号变了"}));
}

TEST_F(ChangesSubscription, EndsWhenTheWatcherIsGone) {
    test_support::LogCapture log;
    channel->close_receiver();
    run_changes_subscription(state, url, channel, timing);  // returns by itself
    EXPECT_TRUE(sleeps.empty());
    EXPECT_EQ(feed_lines(log), (std::vector<std::string>{"[CHANGES] 已订阅实时变化"}));
}

}  // namespace
}  // namespace corvane
