#include "api/changes/changes_feed.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "gateway/request_context.h"
#include "app/background_services.h"
#include "app/tray.h"
#include "base/uuid.h"
#include "support/api_world.h"
#include "support/fake_shell.h"
#include "support/log_capture.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The feed as start-up runs it: both threads on the real clock against the stand-in, a shell of
// the test's own, stopped before the shell goes.
class ChangesFeed : public test_support::ApiWorld {
protected:
    void SetUp() override {
        ApiWorld::SetUp();
        tray_testing::reset();
        ASSERT_TRUE(setup_tray(shell));
        state.shell = &shell;
        seed_member("member");
        sign_in_seeded();
        script_shell(shell_account("member"));
        ASSERT_TRUE(gateway_request_context(state));  // caches the shell: the active space
        // The focus is set by a free function and not kept in the fixture's state, so TearDown()
        // sets it back for later tests.
        set_main_window_focused(false);
    }
    void TearDown() override {
        // Runs after tests that have already stopped the feed, so stopping a feed that isn't
        // running must also give true.
        EXPECT_TRUE(stop_changes_feed(10s));
        set_main_window_focused(true);
        tray_testing::reset();
    }

    // Checks every 20 ms and gives false once the limit has passed, so a missing result fails the
    // test and doesn't block it.
    template <class Ready>
    bool wait_until(Ready ready, std::chrono::seconds limit = 30s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!ready()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }
    std::vector<std::string> changed_events() const {
        std::vector<std::string> out;
        // 21 is the length of "emit corvane:changed " with its last blank; what is left is the
        // event's JSON.
        for (const auto& call : shell.calls())
            if (call.starts_with("emit corvane:changed ")) out.push_back(call.substr(21));
        return out;
    }
    int open_streams() { return standin->control("GET", "events/streams")["open"].get<int>(); }

    test_support::FakeShell shell;
};

TEST_F(ChangesFeed, APushedReminderReachesThePageAndPopsUpOnce) {
    start_changes_feed(state);
    ASSERT_TRUE(wait_until([&] { return !changed_events().empty(); }));
    // The first event marks all three areas as changed; the later one for the reminder marks only
    // notifications.
    EXPECT_EQ(changed_events()[0], R"({"inbox":true,"notifications":true,"works":true})");
    start_changes_feed(state);  // a second start leaves the running feed alone
    EXPECT_EQ(open_streams(), 1);

    const std::string id = new_uuid_v4();
    standin->seed({{"rows",
                    {{"notifications",
                      {{{"id", id}, {"profile_id", profile_id}, {"organization_id", organization_id},
                        {"team_id", team_id}, {"kind", "work_reminder"}, {"title", "Reply to Bo"},
                        {"link", "/works"}, {"read_at", nullptr},
                        {"created_at", "2026-12-17T08:00:00Z"}}}}}}});
    const json change = {{"entity", "notifications"}, {"op", "INSERT"}, {"id", id},
                         {"kind", "work_reminder"}, {"unread", true}, {"team_id", team_id}};
    // The same change is pushed twice, but one notification and one further page event are
    // expected.
    for (int i = 0; i < 2; ++i) standin->control("POST", "events", {{"data", change}});
    ASSERT_TRUE(wait_until([&] { return !shell.notifications().empty(); }));
    EXPECT_EQ(shell.notifications()[0].extras, (json{{"notificationId", id}, {"link", "/works"}}));
    ASSERT_TRUE(wait_until([&] { return changed_events().size() == 2; }));
    EXPECT_EQ(changed_events()[1], R"({"inbox":false,"notifications":true,"works":false})");

    EXPECT_TRUE(stop_changes_feed(10s));
    EXPECT_TRUE(wait_until([&] { return open_streams() == 0; })) << "the stream ends with the feed";
    // Counted after the feed has stopped, when a late second notification can no longer arrive.
    EXPECT_EQ(shell.notifications().size(), 1u);
}

TEST_F(ChangesFeed, TheWindowsFocusPollsAtOnceWhileTheStreamIsDown) {
    // The 401 keeps the stream from opening, so every request to works seen here comes from
    // polling.
    standin->fault({{"path", "/events/corvane-my-changes"}, {"status", 401}});
    start_changes_feed(state);
    ASSERT_TRUE(wait_until([&] { return standin->requests("*/works").size() == 1; }))
        << "the first poll comes at once";
    wake_changes_watcher(false);
    // Leaves a wrongly woken poll time to show up in the request list.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(standin->requests("*/works").size(), 1u) << "losing the focus wakes nothing";
    wake_changes_watcher(true);
    EXPECT_TRUE(wait_until([&] { return standin->requests("*/works").size() == 2; }, 10s));
}

TEST_F(ChangesFeed, WithoutAGatewayItSaysSoOnceAndOnlyPolls) {
    test_support::LogCapture log;
    // Must come before the start, since the feed decides at that point whether it can subscribe.
    state.access.gateway.reset();
    start_changes_feed(state);
    EXPECT_TRUE(stop_changes_feed(10s));
    start_changes_feed(state);  // a stopped feed can be started again
    std::size_t said = 0;
    for (const auto& line : log.lines())
        said += line == "[CHANGES] 没配网关：每 60 秒查一次有没有变化";
    // One line for each of the two starts.
    EXPECT_EQ(said, 2u);
    EXPECT_EQ(open_streams(), 0);
    // The restarted feed's watcher logs its failed polls: it stops before the log capture goes,
    // which frees the writer it writes with.
    EXPECT_TRUE(stop_changes_feed(10s));
}

}  // namespace
}  // namespace corvane
