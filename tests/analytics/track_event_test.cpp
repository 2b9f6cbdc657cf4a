// Tracking from anywhere in the program: what reaches the channel, the usage session, the page's
// command and its once-per-session filter, landing pages and owner keys. Producers never wait.

#include "analytics/track_event.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "analytics/state.h"
#include "analytics/track_event.h"
#include "base/read_file.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "analytics/analytics_world.h"

namespace corvane {
namespace {

using nlohmann::json;
using test_support::AnalyticsWorld;

TEST(TrackEvent, NullEntriesAreLeftOutAndNonObjectsGiveAnEmptyObject) {
    struct Row {
        json properties;
        json sent;
    };
    // Only an object keeps its entries, less the null ones. An array, a text or a bare null still
    // sends the event, with empty properties.
    const Row rows[] = {
        {{{"a", nullptr}, {"b", 1}}, {{"b", 1}}},
        {json::array({1, 2}), json::object()},
        {"text", json::object()},
        {nullptr, json::object()},
        {json::object(), json::object()},
    };
    for (const Row& row : rows) {
        AnalyticsWorld world;
        track_event("work_completed", row.properties, world.slots);
        // sent() takes the waiting events out of the channel, so a later call returns only what
        // was tracked since. Tests below rely on this to separate their steps.
        auto sent = world.sent();
        ASSERT_EQ(sent.size(), 1u) << row.properties;
        EXPECT_EQ(sent[0].name, "work_completed");
        EXPECT_EQ(sent[0].properties, row.sent) << row.properties;
    }
}

// Slots that were never set up have neither channel nor state. Each call must cope with that and,
// unlike with a full channel, log nothing.
TEST(TrackEvent, WithoutAChannelEventsAreDroppedSilently) {
    AnalyticsSlots empty;
    test_support::LogCapture log;
    track_event("mailbox_connected", {{"mailbox_id", "m1"}}, empty);
    send_analytics_event("login_succeeded", json::object(), empty);
    track_session_started(empty);
    EXPECT_EQ(landing_page_properties(empty), json::object());
    EXPECT_TRUE(log.lines().empty());
}

TEST(TrackEvent, AFullChannelLogsOncePerHundredDrops) {
    // The channel has room for one event, so the first send fills it and the 250 that follow are
    // dropped.
    AnalyticsWorld world(1);
    test_support::LogCapture log;
    send_analytics_event("login_succeeded", json::object(), world.slots);  // fills the channel
    for (int i = 0; i < 250; ++i) send_analytics_event("login_succeeded", json::object(), world.slots);
    int lines = 0;
    for (const auto& line : log.lines()) lines += line == "[ANALYTICS] 通道满了，丢弃事件";
    // The line is written for the first drop of each hundred, here drops 1, 101 and 201. Logging
    // at 100 and 200 would give two lines instead of three.
    EXPECT_EQ(lines, 3);
    EXPECT_EQ(world.slots.dropped.load(), 250u);
    // The event that filled the channel is still there; a full channel loses the new event, not
    // the old one.
    EXPECT_EQ(world.sent().size(), 1u);
}

TEST(TrackEvent, ABusyStateNeverHoldsTheCallerUp) {
    AnalyticsWorld world;
    world.shared->state.persisted.landing_page = "spring";
    // Two promises fix the order between the threads: `held` tells the test that the lock is
    // taken, `release` tells the holder to let it go.
    std::promise<void> held;
    std::promise<void> release;
    std::thread holder([&] {
        std::lock_guard guard(world.shared->lock);
        held.set_value();
        release.get_future().wait();
    });
    // Without this wait the calls below could run before the holder has the lock, and the test
    // would pass or fail by chance.
    held.get_future().wait();
    track_session_started(world.slots);
    record_landing_page("later", world.slots);
    // A landing page is stored, yet the answer is empty: a reader that cannot get the lock goes on
    // without it.
    EXPECT_EQ(landing_page_properties(world.slots), json::object());
    // The filter needs the state to know what was already sent. When it cannot look, it lets the
    // event through, so a busy moment can give a duplicate but loses nothing.
    analytics_track("feature_used", json{{"feature", "works"}}, world.slots);
    analytics_track("feature_used", json{{"feature", "works"}}, world.slots);
    release.set_value();
    // The state is read below without the lock, which is fine only once the holder thread has
    // ended.
    holder.join();
    // The session check was skipped; the filter let both through.
    EXPECT_EQ(world.sent_names(), (std::vector<std::string>{"feature_used", "feature_used"}));
    EXPECT_EQ(world.shared->state.persisted.landing_page, "spring");
}

// The clock is moved by hand. The calls come at 0, 10, 1809 and 3609 seconds, with gaps of 10,
// 1799 and 1800; only the last gap is long enough for a new session.
TEST(TrackSessionStarted, ANewSessionAfterHalfAnHourWithoutActivity) {
    AnalyticsWorld world;
    track_session_started(world.slots);
    const std::string first = world.shared->state.session_id;
    world.clock.now += std::chrono::seconds(10);
    track_session_started(world.slots);
    EXPECT_EQ(world.shared->state.session_id, first);
    // Two calls gave one event. Reading it here also empties the channel for the next check.
    EXPECT_EQ(world.sent_names(), (std::vector<std::string>{"app_session_started"}));

    // Activity every 29 minutes keeps the session.
    world.clock.now += std::chrono::seconds(1799);
    // At 1809 seconds the session is older than half an hour but goes on, because the gap is
    // counted from the last activity and not from the session's start.
    track_session_started(world.slots);
    EXPECT_TRUE(world.sent().empty());
    // Exactly 1800 seconds already end the session; the limit itself counts as too long.
    world.clock.now += std::chrono::seconds(1800);
    track_session_started(world.slots);
    auto sent = world.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].name, "app_session_started");
    EXPECT_EQ(sent[0].properties, json::object());
    EXPECT_NE(world.shared->state.session_id, first);
}

TEST(AnalyticsTrack, OnlyTheTwoPageEventsSpelledExactly) {
    AnalyticsWorld world;
    // Names are compared as they are, with no trimming or change of case. Events that the program
    // tracks itself, such as login_succeeded, are refused from the page too.
    for (const char* name : {"Feature_used", " feature_used", "feature_used ", "FEATURE_USED",
                             "billing_page_Viewed", "app_first_launch", "login_succeeded", ""})
        analytics_track(name, json{{"feature", "x"}}, world.slots);
    EXPECT_TRUE(world.sent().empty());

    analytics_track("billing_page_viewed", json{{"source", "home"}, {"note", nullptr}}, world.slots);
    // Missing properties and an array both become an empty object, and the event is still sent.
    analytics_track("billing_page_viewed", std::nullopt, world.slots);
    analytics_track("billing_page_viewed", json::array({1}), world.slots);
    auto sent = world.sent();
    ASSERT_EQ(sent.size(), 3u);
    // The page's nulls are the screen's business, not the command's.
    EXPECT_EQ(sent[0].properties, (json{{"source", "home"}, {"note", nullptr}}));
    EXPECT_EQ(sent[1].properties, json::object());
    EXPECT_EQ(sent[2].properties, json::object());
}

TEST(AnalyticsTrack, AFeatureOncePerSession) {
    AnalyticsWorld world;
    track_session_started(world.slots);
    // The result is thrown away on purpose: it takes the session start out of the channel so that
    // the counts below hold features only.
    world.sent();
    const json works = {{"feature", "works"}};
    analytics_track("feature_used", works, world.slots);
    analytics_track("feature_used", works, world.slots);
    analytics_track("feature_used", json{{"feature", "inbox"}}, world.slots);
    // Never filtered: no text, an empty text, a number, no feature at all.
    for (int i = 0; i < 2; ++i) {
        analytics_track("feature_used", json{{"feature", ""}}, world.slots);
        analytics_track("feature_used", json{{"feature", 5}}, world.slots);
        analytics_track("feature_used", json::object(), world.slots);
    }
    // The first two are works, whose repeat was filtered, and inbox. The other six are the three
    // calls in the loop, made twice, none of them held back.
    EXPECT_EQ(world.sent().size(), 2u + 6u);

    // Half an hour without activity starts a new session, and with it the filter forgets what was
    // sent, so works goes through once more.
    world.clock.now += std::chrono::seconds(1800);
    track_session_started(world.slots);
    analytics_track("feature_used", works, world.slots);
    EXPECT_EQ(world.sent_names(),
              (std::vector<std::string>{"app_session_started", "feature_used"}));
}

TEST(LandingPage, NormalisedAndOnlyTheFirstIsKept) {
    struct Row {
        std::string text;
        std::optional<std::string> normalized;
    };
    const std::string bytes64(64, 'a');
    // Spaces at both ends are trimmed, including the ideographic and the no-break space. What is
    // left must be 1 to 64 bytes of lower-case ASCII letters, digits, hyphens and underscores,
    // starting with a letter or digit. Upper case is refused, not converted.
    const Row rows[] = {
        {"spring-sale_2", "spring-sale_2"},
        {"  spring \t", "spring"},
        {"\u3000spring\u00a0", "spring"},
        {"Spring", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {bytes64, bytes64},
        {bytes64 + "a", std::nullopt},
        {"-spring", std::nullopt},
        {"_spring", std::nullopt},
        {"9lives", "9lives"},
        {"spring sale", std::nullopt},
        {"sprïng", std::nullopt},
    };
    for (const Row& row : rows) EXPECT_EQ(normalize_landing_page(row.text), row.normalized) << row.text;

    test_support::TempDir dir;
    AnalyticsWorld world;
    // The state gets a real path here, so that recording a page also writes the file that the
    // checks below read back.
    world.shared->state.state_file = dir.path() / "analytics.json";
    record_landing_page("Spring", world.slots);
    EXPECT_FALSE(world.shared->state.persisted.landing_page);
    // A refused text changes nothing in memory and does not even create the file.
    EXPECT_FALSE(read_whole_file(dir.path() / "analytics.json"));
    record_landing_page("  spring  ", world.slots);
    // This one is valid but comes second, so it is ignored and "spring" stays, both in memory and
    // in the file.
    record_landing_page("autumn", world.slots);
    EXPECT_EQ(world.shared->state.persisted.landing_page, "spring");
    EXPECT_EQ(landing_page_properties(world.slots), (json{{"landing_page", "spring"}}));
    auto saved = parse_analytics_json(read_whole_file(dir.path() / "analytics.json").value_or(""));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->landing_page, "spring");
}

TEST(OwnerKey, TrimmedLowerCaseAddressHashed) {
    // The address is trimmed and lower-cased before hashing, so different spellings of one account
    // share an owner key.
    EXPECT_EQ(owner_key_of(" Ab@X.com "), owner_key_of("ab@x.com"));
    // SHA-256("ab@x.com") begins with these eight bytes.
    EXPECT_EQ(owner_key_of("ab@x.com").size(), 16u);
    EXPECT_NE(owner_key_of("ab@x.com"), owner_key_of("ab@y.com"));
    // Without anything to take an address from there is no key, which callers must tell apart from
    // a key.
    EXPECT_FALSE(analytics_owner_key(nullptr));
}

TEST(FirstSync, OncePerMailboxAndRemembered) {
    test_support::TempDir dir;
    AnalyticsWorld world;
    world.shared->state.state_file = dir.path() / "analytics.json";
    // A first sync that created no messages still counts; the mailbox is marked as reported all
    // the same.
    report_first_sync("m1", 0, 120, world.slots);
    // The mailbox is already known, so this report is dropped whole; its 4 messages and 80 ms
    // appear nowhere below.
    report_first_sync("m1", 4, 80, world.slots);
    report_first_sync("m2", 3, 10, world.slots);
    auto sent = world.sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].name, "first_sync_completed");
    EXPECT_EQ(sent[0].properties,
              (json{{"mailbox_id", "m1"}, {"messages_created", 0}, {"duration_ms", 120}}));
    auto saved = parse_analytics_json(read_whole_file(dir.path() / "analytics.json").value_or(""));
    ASSERT_TRUE(saved);
    // The mailboxes are in the file in the order of their first reports, with m1 listed once.
    EXPECT_EQ(saved->synced_mailboxes, (std::vector<std::string>{"m1", "m2"}));
}

}  // namespace
}  // namespace corvane
