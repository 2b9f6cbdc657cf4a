#include "api/changes/changes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gateway/request_context.h"
#include "app/background_services.h"
#include "app/tray.h"
#include "base/uuid.h"
#include "session/session_store.h"
#include "support/api_world.h"
#include "support/fake_shell.h"
#include "support/log_capture.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using ChangesKind = ChangesMessage::Kind;

// Text that is not JSON, JSON that is not an object, an unknown area and an entity that is not a
// string give no event. Within a known area a member of the wrong type does not reject the event
// but reads as its empty value: the numeric id 5 becomes "".
TEST(ChangeEvents, OnlyTheThreeAreasWithTypedMembers) {
    EXPECT_FALSE(parse_change_event("not json"));
    EXPECT_FALSE(parse_change_event("[1]"));
    EXPECT_FALSE(parse_change_event(R"({"entity":"mail"})"));
    EXPECT_FALSE(parse_change_event(R"({"entity":7})"));
    const auto event = parse_change_event(
        R"({"entity":"notifications","op":"INSERT","id":5,"team_id":"t","kind":"work_reminder","unread":"true"})");
    ASSERT_TRUE(event);
    EXPECT_EQ(event->id, "");
    EXPECT_EQ(event->team_id, "t");
    EXPECT_FALSE(event->unread) << "only the JSON value true counts";
    EXPECT_TRUE(parse_change_event(R"({"entity":"inbox","unread":true})")->unread);
}

TEST(ChangeReminders, TitleBodyAndInAppLinksOnly) {
    struct Case {
        json row;
        bool shown;
        std::string body;
        json extras;
    };
    // A link is kept only when it is a path inside the app. One starting with two slashes also
    // begins with a slash, but a browser reads it as another host, so it is left out just like a
    // full URL, while the notification still shows. A blank body becomes empty; a title that is
    // blank or not a string gives no notification.
    const Case cases[] = {
        {{{"id", "n1"}, {"title", " Call Bo "}, {"body", " today "}, {"link", " /works "}}, true,
         "today", {{"notificationId", "n1"}, {"link", "/works"}}},
        {{{"id", "n2"}, {"title", "x"}, {"link", "//evil.example/"}}, true, "", {{"notificationId", "n2"}}},
        {{{"id", "n3"}, {"title", "x"}, {"link", "https://a.example/"}, {"body", "  "}}, true, "",
         {{"notificationId", "n3"}}},
        {{{"id", "n4"}, {"title", "   "}}, false, "", nullptr},
        {{{"id", "n5"}, {"title", 5}}, false, "", nullptr},
    };
    for (const Case& c : cases) {
        const auto shown = reminder_notification(c.row);
        ASSERT_EQ(shown.has_value(), c.shown) << c.row;
        if (!shown) continue;
        EXPECT_EQ(shown->body, c.body) << c.row;
        EXPECT_EQ(shown->extras, c.extras) << c.row;
    }
}

// A signed-in team member with the main window in the background, the state in which reminders may
// pop up.
class ChangeWatcher : public test_support::ApiWorld {
protected:
    void SetUp() override {
        ApiWorld::SetUp();
        // Clears what an earlier test left in the tray before it is set up with this fixture's
        // shell.
        tray_testing::reset();
        ASSERT_TRUE(setup_tray(shell));
        state.shell = &shell;
        seed_member("member");
        sign_in_seeded();
        script_shell(shell_account("member"));
        auto made = gateway_request_context(state);  // caches the shell: the active space is the team
        ASSERT_TRUE(made) << made.error().message;
        set_main_window_focused(false);
    }
    void TearDown() override {
        set_main_window_focused(true);
        tray_testing::reset();
    }

    // An unread work reminder for the signed-in profile and team. Entries in fields overwrite the
    // defaults, and callers pass rising times so that each seeded row is newer than the ones
    // before it.
    json reminder(std::string created_at, json fields = json::object()) const {
        json row = {{"id", new_uuid_v4()},          {"profile_id", profile_id},
                    {"organization_id", organization_id}, {"team_id", team_id},
                    {"kind", "work_reminder"},      {"title", "Reply to Bo"},
                    {"link", "/works"},             {"read_at", nullptr},
                    {"created_at", std::move(created_at)}};
        row.update(fields);
        return row;
    }

    std::vector<std::string> changed_events() const {
        std::vector<std::string> out;
        // The prefix is 21 characters long with its trailing space, so the cut leaves just the
        // JSON payload, in the order of emission.
        for (const auto& call : shell.calls())
            if (call.starts_with("emit corvane:changed ")) out.push_back(call.substr(21));
        return out;
    }

    static ChangesMessage event(const json& data) { return {ChangesKind::event, data.dump()}; }

    test_support::FakeShell shell;
    const ChangesTime t0 = ChangesTime() + 1000h;
};

TEST_F(ChangeWatcher, ABurstIsToldOnceASecondAfterItsFirstEvent) {
    // The work has to exist before the first poll, so that the later patch differs from a state
    // already recorded.
    standin->seed({{"rows", {{"works", {{{"id", "w1"}, {"organization_id", organization_id},
                                         {"team_id", team_id}, {"title", "w"}}}}}}});
    ChangesWatcher watcher(state, t0);
    EXPECT_EQ(watcher.wake_at(), t0);
    watcher.timed_out(t0);  // the first poll only records what is there
    EXPECT_TRUE(changed_events().empty());
    EXPECT_EQ(watcher.wake_at(), t0 + 60s);

    const json areas[] = {{{"entity", "works"}}, {{"entity", "inbox"}}, {{"entity", "notifications"}}};
    // Events arrive every 100 ms from 100 ms to 1000 ms. The wait runs from the first one and
    // later ones do not push it back, so the deadline is 100 + 1000 = 1100 ms and one message
    // covers all three areas.
    for (int i = 0; i < 10; ++i) watcher.handle(event(areas[i % 3]), t0 + 100ms * (i + 1));
    EXPECT_EQ(watcher.wake_at(), t0 + 1100ms);
    watcher.timed_out(t0 + 1099ms);
    EXPECT_TRUE(changed_events().empty());
    watcher.timed_out(t0 + 1100ms);
    EXPECT_EQ(changed_events(), (std::vector<std::string>{R"({"inbox":true,"notifications":true,"works":true})"}));
    // Telling the page does not move the poll, which stays 60 s after the one at t0.
    EXPECT_EQ(watcher.wake_at(), t0 + 60s);

    // A work changed elsewhere is seen by the next poll.
    standin->control("PATCH", "rows/works?id.eq=w1", {{"updated_at", "2030-01-01T00:00:00.000Z"}});
    watcher.timed_out(t0 + 60s);
    EXPECT_EQ(changed_events().back(), R"({"inbox":false,"notifications":false,"works":true})");
}

TEST_F(ChangeWatcher, EventsOfAnotherTeamAreDroppedExceptTheInbox) {
    ChangesWatcher watcher(state, t0);
    watcher.handle({ChangesKind::subscribed, {}}, t0);
    ASSERT_EQ(changed_events().size(), 1u) << "a new stream makes the page reload all three";
    EXPECT_EQ(changed_events()[0], R"({"inbox":true,"notifications":true,"works":true})");
    EXPECT_TRUE(watcher.live());

    std::string upper = team_id;
    // Team ids are compared without regard to case: the upper-case form of the team's own id must
    // still count as this team.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string other = new_uuid_v4();
    // These two are dropped on arrival and do not even start the one-second wait, which is why
    // wake_at() stays empty.
    watcher.handle(event({{"entity", "works"}, {"team_id", other}}), t0 + 1s);
    watcher.handle(event({{"entity", "notifications"}, {"team_id", other}}), t0 + 1s);
    EXPECT_FALSE(watcher.wake_at()) << "nothing to tell and no polls while live";
    watcher.handle(event({{"entity", "works"}, {"team_id", upper}}), t0 + 1s);
    watcher.handle(event({{"entity", "inbox"}, {"team_id", other}}), t0 + 1s);
    watcher.timed_out(t0 + 2s);
    EXPECT_EQ(changed_events().back(), R"({"inbox":true,"notifications":false,"works":true})");

    // The stream goes: polls come back a minute later, or at once when the window gains focus.
    watcher.handle({ChangesKind::disconnected, {}}, t0 + 3s);
    EXPECT_FALSE(watcher.live());
    EXPECT_EQ(watcher.wake_at(), t0 + 63s);
    // The count is taken first to show that the wake reads the works at once instead of waiting
    // for 63 s. It also restarts the minute: 4 + 60 = 64 s.
    const auto reads = standin->requests("*/works").size();
    watcher.handle({ChangesKind::wake, {}}, t0 + 4s);
    EXPECT_EQ(standin->requests("*/works").size(), reads + 1);
    EXPECT_EQ(watcher.wake_at(), t0 + 64s);
}

TEST_F(ChangeWatcher, AReminderShowsOnceAndNeverWhileFocused) {
    const json first = reminder("2026-12-17T08:00:00Z");
    standin->seed({{"rows", {{"notifications", {first}}}}});
    ChangesWatcher watcher(state, t0);
    watcher.timed_out(t0);
    EXPECT_TRUE(shell.notifications().empty()) << "the first poll notifies nothing";
    EXPECT_EQ(shell.tooltips().back(), "Corvane \u00b7 1 条未读");

    // Announced by an event, then seen again by the poll: one notification.
    const json second = reminder("2026-12-17T08:01:00Z", {{"body", " see the quote "}});
    standin->seed({{"rows", {{"notifications", {second}}}}});
    // The event carries no title or body, so the text checked below has to come from the stored
    // row.
    watcher.handle(event({{"entity", "notifications"}, {"op", "INSERT"}, {"id", second["id"]},
                          {"kind", "work_reminder"}, {"unread", true}, {"team_id", team_id}}),
                   t0 + 10s);
    watcher.timed_out(t0 + 11s);
    ASSERT_EQ(shell.notifications().size(), 1u);
    EXPECT_EQ(shell.notifications()[0].title, "Reply to Bo");
    EXPECT_EQ(shell.notifications()[0].body, "see the quote");
    EXPECT_EQ(shell.notifications()[0].extras, (json{{"notificationId", second["id"]}, {"link", "/works"}}));
    watcher.timed_out(t0 + 60s);
    EXPECT_EQ(shell.notifications().size(), 1u);
    EXPECT_EQ(shell.tooltips().back(), "Corvane \u00b7 2 条未读");

    // Found by a poll while the window has the focus: not shown, and not later either.
    set_main_window_focused(true);
    standin->seed({{"rows", {{"notifications", {reminder("2026-12-17T08:02:00Z")}}}}});
    // A reminder found under focus counts as dealt with: the poll at 180 s meets the same unread
    // row with the window in the background and still leaves it alone.
    watcher.timed_out(t0 + 120s);
    set_main_window_focused(false);
    watcher.timed_out(t0 + 180s);
    EXPECT_EQ(shell.notifications().size(), 1u);

    // A new one while the window is in the background pops up from the poll.
    standin->seed({{"rows", {{"notifications", {reminder("2026-12-17T08:03:00Z", {{"title", "Quote due"}})}}}}});
    watcher.timed_out(t0 + 240s);
    ASSERT_EQ(shell.notifications().size(), 2u);
    EXPECT_EQ(shell.notifications()[1].title, "Quote due");
}

TEST_F(ChangeWatcher, FailuresAreLoggedAndSigningOutClearsTheTray) {
    test_support::LogCapture log;
    ChangesWatcher watcher(state, t0);
    standin->fault({{"path", "*/works"}, {"status", 500}, {"times", 1}});
    watcher.timed_out(t0);
    EXPECT_TRUE(log.contains("[CHANGES] 读工作失败："));
    standin->fault({{"path", "*/notifications"}, {"status", 500}, {"times", 1}});
    watcher.timed_out(t0 + 60s);
    EXPECT_TRUE(log.contains("[CHANGES] 读通知失败："));

    // Sets a count by hand, so that the plain tooltip after signing out shows a count being
    // cleared and not one that was never there.
    set_tray_unread_count(3);
    ASSERT_EQ(shell.tooltips().back(), "Corvane \u00b7 3 条未读");
    store_session(*state.access.session, std::nullopt);
    watcher.timed_out(t0 + 120s);
    EXPECT_EQ(shell.tooltips().back(), "Corvane");
}

}  // namespace
}  // namespace corvane
