/*
 * Runs the IDLE watcher against a closed port, a scripted IMAP server and a real Dovecot, and
 * checks when it wakes, backs off, logs out and ends. A test and its watcher meet in three places:
 * the WakeSignal the watcher raises, the atomic stop flag the test sets, and the IdleTiming that
 * supplies clock, sleep and wait length. The two back-off tests pass a FakeClock, so more than
 * half an hour of waiting costs no real time, and they read the waits back from captured stderr.
 * The registry test compares stop flags to tell a kept watcher from a replaced one.
 */
#include "mail/idle_watch.h"

#include <gtest/gtest.h>

#include <thread>

#include "fixtures/dovecot_fixture.h"
#include "fixtures/fake_imap_server.h"
#include "fixtures/net_hooks.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::DovecotFixture;
using testing::FakeImapConnection;
using testing::FakeImapServer;

// The defaults fit the tests that care only about id and port. The registry test passes its own
// password and address, because it checks which changes restart a watcher.
MailAccount account_for(std::string id, std::uint16_t port, std::string password = "pw",
                        std::string email = "watch@corvane.test") {
    ServerSettings settings{"imap.corvane.test", port, true, "smtp.corvane.test", 465,
                            SmtpSecurity::tls};
    return MailAccount{std::move(id), std::move(email), settings, std::move(password)};
}

// A clock that never really sleeps: each sleep moves it on and is added up.
struct FakeClock {
    // Guards now and slept. It is not recursive, so on_sleep must run without it.
    std::mutex lock;
    std::chrono::steady_clock::time_point now{};
    std::chrono::milliseconds slept{0};
    // Receives the total slept so far, not the length of the latest sleep. Tests use it to set the
    // stop flag at an exact point in fake time.
    std::function<void(std::chrono::milliseconds)> on_sleep;

    IdleTiming timing(std::chrono::milliseconds idle_wait = 300s) {
        // The lambdas capture this, so the FakeClock has to outlive the watcher that holds the
        // returned timing.
        return IdleTiming{[this] {
                              std::lock_guard guard(lock);
                              return now;
                          },
                          [this](std::chrono::milliseconds d) {
                              {
                                  std::lock_guard guard(lock);
                                  now += d;
                                  slept += d;
                              }
                              // Called after the inner block has released the lock, because a
                              // callback may take the same mutex itself, as the reset test does.
                              // Calling it inside that block would deadlock there.
                              if (on_sleep) on_sleep(slept);
                          },
                          idle_wait};
    }
};

// Collects the wait announced after each disconnect marker, in log order. stoi reads the digits
// right behind the marker and stops at the blank, so "30 秒后重连" gives 30. A log without the marker
// gives an empty list.
std::vector<int> logged_backoffs(const std::string& logs) {
    std::vector<int> seconds;
    const std::string marker = "守望断开，";
    for (std::size_t p = logs.find(marker); p != std::string::npos; p = logs.find(marker, p + 1)) {
        seconds.push_back(std::stoi(logs.substr(p + marker.size())));
    }
    return seconds;
}

std::uint16_t closed_port() {
    FakeImapServer probe(true, [](FakeImapConnection&) {}, 0);
    // The return value is read before probe is destroyed, so the caller gets a number whose
    // listener has already gone.
    return probe.port();  // nothing listens there once the probe is gone
}

TEST(IdleWatcher, ConnectFailuresBackOffDoublingToTenMinutesAndStopEndsTheWait) {
    testing::ScopedNetHooks hooks;
    const std::uint16_t port = closed_port();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    FakeClock clock;
    // 30+60+120+240+480+600+600 s of back-off, then a stop request in the middle of the next.
    clock.on_sleep = [&](std::chrono::milliseconds slept) {
        // The first seven waits add up to 2130 s, so this fires 10 s into the eighth. That wait
        // was already logged when it began, which is why the expected list has eight entries and
        // ends with three times 600.
        if (slept >= 2130s + 10s) stop->store(true);
    };
    auto signal = std::make_shared<WakeSignal>();
    ::testing::internal::CaptureStderr();
    std::thread watcher([&] {
        run_idle_watcher(signal, account_for("m1", port, "Wr0ng-Secret-Pw!"), stop, clock.timing());
    });
    // The join comes before the capture is read, so the log is complete and clock.slept can be
    // read without the lock.
    watcher.join();
    const std::string logs = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(logged_backoffs(logs), (std::vector<int>{30, 60, 120, 240, 480, 600, 600, 600}));
    EXPECT_EQ(clock.slept, 2140s);  // the last wait ended within one step of the request
    EXPECT_NE(logs.find("[IDLE] watch@corvane.test 守望断开，30 秒后重连：连不上 IMAP 服务器 "
                        "imap.corvane.test:" + std::to_string(port) + "（Connection refused）"),
              std::string::npos)
        << logs;
    // The password is an unusual string so that this search can only match a real leak of it into
    // the log.
    EXPECT_EQ(logs.find("Wr0ng-Secret-Pw!"), std::string::npos);
    // No connection ever succeeded, so nothing may have raised the signal.
    EXPECT_FALSE(signal->wait_for(0ms));
}

// Serves greeting, LOGIN, ID, CAPABILITY (with the given line), EXAMINE, then IDLE rounds.
void serve_until_idle(FakeImapConnection& c, const std::string& capability_line) {
    // Each later read may find the connection closed by the watcher. The helper then returns early
    // and leaves the rest of the exchange unsent.
    testing::serve_greeting_login_id(c);
    auto cap = c.read_line();
    if (!cap) return;
    // The tagged reply is appended directly, so capability_line has to bring its own CRLF.
    c.send(capability_line + FakeImapConnection::tag_of(*cap) + " OK done\r\n");
    auto examine = c.read_line();
    if (!examine) return;
    c.send("* OK [UIDVALIDITY 7] ok\r\n" + FakeImapConnection::tag_of(*examine) + " OK done\r\n");
}

TEST(IdleWatcher, IdleFailureResetsTheBackOffAndEachReconnectWakesOnce) {
    testing::ScopedNetHooks hooks;
    int connection = 0;
    FakeImapServer server(
        true,
        [&](FakeImapConnection& c) {
            ++connection;
            if (connection <= 2) return c.close();  // no greeting: connect fails
            serve_until_idle(c, "* CAPABILITY IMAP4rev1 IDLE\r\n");
            auto idle = c.read_line();
            // A tagged NO in place of the "+" continuation refuses IDLE after login and EXAMINE
            // have worked. This failure must count as a fresh one, not as the third in a row.
            if (idle) c.send(FakeImapConnection::tag_of(*idle) + " NO not now\r\n");
        },
        3);
    auto stop = std::make_shared<std::atomic<bool>>(false);
    FakeClock clock;
    auto signal = std::make_shared<WakeSignal>();
    int waits = 0;
    clock.on_sleep = [&](std::chrono::milliseconds) {
        std::lock_guard guard(clock.lock);
        // The total reaches 120 s only at the end of the third wait. Without the reset that wait
        // would be 120 s long, and the logged list would read 30, 60, 120.
        if (clock.slept >= 30s + 60s + 30s) stop->store(true);
        ++waits;
    };
    ::testing::internal::CaptureStderr();
    // Runs on the test's own thread, since on_sleep sets the stop flag from inside the watcher's
    // waits and no second thread is needed.
    run_idle_watcher(signal, account_for("m1", server.port()), stop, clock.timing());
    const std::string logs = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(logged_backoffs(logs), (std::vector<int>{30, 60, 30})) << logs;
    EXPECT_NE(logs.find("30 秒后重连：开始 IDLE 失败: "), std::string::npos) << logs;
    EXPECT_TRUE(signal->wait_for(0ms));  // the third connect reached INBOX
}

TEST(IdleWatcher, WakesOnNewsButNotOnKeepAliveAndLogsOutOnStop) {
    testing::ScopedNetHooks hooks;
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto signal = std::make_shared<WakeSignal>();
    FakeImapServer server(true, [&](FakeImapConnection& c) {
        // A capability list ending in a blank, read while the capability filter is on.
        serve_until_idle(c, "* CAPABILITY IMAP4rev1 IDLE \r\n");
        auto idle = c.read_line();
        if (!idle) return;
        c.send("+ idling\r\n* OK Still here\r\n");
        // Leaves a gap between the keep-alive and the EXISTS, so the two reach the watcher as
        // separate events and not in one read.
        std::this_thread::sleep_for(200ms);
        c.send("* 4 EXISTS\r\n");
        // DONE must answer the EXISTS. Anything else ends the script, and the later checks then
        // fail.
        if (c.read_line() != "DONE\r\n") return;
        c.send(FakeImapConnection::tag_of(*idle) + " OK idle done\r\n");
        auto second = c.read_line();  // the next round follows at once
        if (!second) return;
        c.send("+ idling\r\n");
        if (c.read_line() != "DONE\r\n") return;  // ends after the quiet wait
        c.send(FakeImapConnection::tag_of(*second) + " OK idle done\r\n");
        c.answer("OK bye");
    });
    std::thread watcher([&] {
        IdleTiming timing = real_idle_timing();
        // Short enough for the quiet second round to end by itself within the test, yet long
        // enough for the stop flag to be set while that round is still open.
        timing.idle_wait = 1500ms;
        run_idle_watcher(signal, account_for("m1", server.port()), stop, timing);
    });
    ASSERT_TRUE(signal->wait_for(10s));  // connected, INBOX open
    ASSERT_TRUE(signal->wait_for(10s));  // the EXISTS
    const auto idles = [&] {
        int n = 0;
        // The leading blank makes the match cover the whole command after the tag, so the DONE
        // lines are not counted.
        for (const auto& line : server.received()) n += line.ends_with(" IDLE\r\n");
        return n;
    };
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (idles() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(idles(), 2);  // the next round followed without a reconnect
    stop->store(true);      // seen when the quiet second round ends
    watcher.join();
    EXPECT_FALSE(signal->wait_for(0ms));  // the keep-alive woke nothing
    const auto received = server.received();
    ASSERT_FALSE(received.empty());
    EXPECT_TRUE(received.back().ends_with(" LOGOUT\r\n")) << received.back();
}

TEST(IdleWatcher, ServerWithoutIdleEndsTheThreadAfterLogout) {
    testing::ScopedNetHooks hooks;
    FakeImapServer server(true, [](FakeImapConnection& c) {
        serve_until_idle(c, "* CAPABILITY IMAP4rev1 IDLEX\r\n");  // not the atom IDLE
    });
    auto signal = std::make_shared<WakeSignal>();
    ::testing::internal::CaptureStderr();
    // The stop flag stays false, so the call can return only because the watcher gives up by
    // itself. A watcher that retried would hang here.
    run_idle_watcher(signal, account_for("m1", server.port()),
                     std::make_shared<std::atomic<bool>>(false));
    const std::string logs = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(logs.find("[IDLE] watch@corvane.test 的服务器不支持 IDLE，靠定时同步"),
              std::string::npos)
        << logs;
    EXPECT_TRUE(server.received().back().ends_with(" LOGOUT\r\n"));
    // Login worked, but a mailbox that will not be watched must not raise the signal.
    EXPECT_FALSE(signal->wait_for(0ms));
}

TEST(IdleWatcherRegistry, ReconcileStartsStopsAndKeepsByFingerprint) {
    testing::ScopedNetHooks hooks;
    const std::uint16_t port = closed_port();
    IdleWatcherRegistry registry;  // real clock: watchers back off until stopped
    auto signal = std::make_shared<WakeSignal>();
    const MailAccount a = account_for("a", port, "pw", "a@corvane.test");
    const MailAccount b = account_for("b", port, "pw", "b@corvane.test");
    ::testing::internal::CaptureStderr();

    registry.reconcile(signal, {a, b, account_for("a", port, "other", "dup@corvane.test")});
    // Keeps its own copies of the stop pointers. The old flags therefore stay alive after the
    // registry drops them, and their addresses cannot be reused by a new watcher, which keeps the
    // pointer comparisons below reliable.
    auto first = registry.entries();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first["a"].fingerprint, idle_settings_fingerprint(a));  // the first of the repeats

    registry.reconcile(signal, {a, b});
    auto second = registry.entries();
    EXPECT_EQ(second["a"].stop, first["a"].stop);  // nothing restarted
    EXPECT_EQ(second["b"].stop, first["b"].stop);

    MailAccount b_smtp = b;
    // IDLE uses the IMAP side only, so new SMTP settings must leave the fingerprint, and with it
    // the running watcher, as they are.
    b_smtp.settings.smtpHost = "elsewhere.corvane.test";
    b_smtp.settings.smtpPort = 587;
    MailAccount a_password = a;
    a_password.password = "changed";
    registry.reconcile(signal, {a_password, b_smtp});
    auto third = registry.entries();
    // A changed password replaces the watcher: the old flag is raised and the entry gets a new
    // one.
    EXPECT_TRUE(first["a"].stop->load());
    EXPECT_NE(third["a"].stop, first["a"].stop);
    EXPECT_EQ(third["b"].stop, first["b"].stop);
    EXPECT_FALSE(third["b"].stop->load());

    MailAccount b_port = b;
    // The sum is computed as int and cast back. Even 65535, which would wrap to 0, still gives a
    // different port.
    b_port.settings.port = static_cast<std::uint16_t>(port + 1);
    EXPECT_NE(idle_settings_fingerprint(b_port), idle_settings_fingerprint(b));

    registry.reconcile(signal, {b_smtp});  // a leaves the list
    EXPECT_TRUE(third["a"].stop->load());
    EXPECT_EQ(registry.entries().size(), 1u);

    registry.stop_all();
    EXPECT_TRUE(registry.entries().empty());
    EXPECT_TRUE(third["b"].stop->load());
    registry.reconcile(signal, {b_smtp});
    EXPECT_NE(registry.entries()["b"].stop, third["b"].stop);  // fresh after a stop
    registry.stop_all();
    std::this_thread::sleep_for(1500ms);  // the stopped threads leave their one-second waits
    (void)::testing::internal::GetCapturedStderr();
}

TEST(IdleWatcherDovecot, WakesOnDeliveryAndStopsWhenTheMailboxLeaves) {
    testing::ScopedNetHooks hooks;
    DovecotFixture dovecot(std::vector<testing::DovecotUser>{{"alice@corvane.test", "pw"}});
    IdleTiming timing = real_idle_timing();
    // A stop request is noticed only when the current wait ends, so 3 s keeps the final logout
    // well inside the 15 s deadline below.
    timing.idle_wait = 3s;
    IdleWatcherRegistry registry(timing);
    auto signal = std::make_shared<WakeSignal>();
    const MailAccount alice = account_for("alice", dovecot.imaps_port(), "pw", "alice@corvane.test");
    registry.reconcile(signal, {alice});
    ASSERT_TRUE(signal->wait_for(10s)) << dovecot.log();  // connected and watching
    std::this_thread::sleep_for(300ms);                   // let the IDLE start

    const auto delivered = std::chrono::steady_clock::now();
    ASSERT_TRUE(dovecot.deliver("alice@corvane.test", "Subject: new\r\n\r\nhello\r\n"));
    ASSERT_TRUE(signal->wait_for(10s));
    const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - delivered);
    // The latency is printed for information only. The one limit enforced is the 10 s wait above.
    std::printf("IDLE wake-up %lld ms after delivery\n", static_cast<long long>(latency.count()));

    registry.reconcile(signal, {});  // the mailbox left
    EXPECT_TRUE(registry.entries().empty());
    // The watcher notices at the end of its current wait, logs out and wakes nothing more.
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (dovecot.log().find("Disconnected: Logged out") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_NE(dovecot.log().find("Disconnected: Logged out"), std::string::npos) << dovecot.log();
    EXPECT_FALSE(signal->wait_for(0ms));
}

}  // namespace
}  // namespace corvane
