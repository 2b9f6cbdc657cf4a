// Setting up analytics on a data folder: first and later starts, a damaged state file, a queue
// that cannot open, a second set-up, and the analytics thread writing what is tracked.

#include "analytics/init.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "analytics/queue.h"
#include "base/file_replace.h"
#include "base/read_file.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

// The queued event names, once the analytics thread has written at least `at_least` rows.
std::vector<std::string> queued_names(const std::filesystem::path& folder, std::size_t at_least) {
    // Polls the table until it holds `at_least` rows or 20 seconds have gone by. On a timeout the
    // last list read is returned, so the caller's comparison fails and shows what was there
    // instead of hanging.
    std::vector<std::string> names;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    do {
        // Each round reads the whole table again. Without the clear, one row seen in two rounds
        // would count as two names and end a wait for two too early.
        names.clear();
        // A database that does not open, or a statement that cannot be prepared, makes an empty
        // round and is tried again after the pause.
        if (auto db = open_database(folder / "analytics.db")) {
            if (auto stmt = db->prepare("SELECT event_name FROM analytics_queue ORDER BY seq")) {
                while (true) {
                    auto step = stmt->step();
                    // An error ends the reading just as the last row does. A list cut short by it
                    // is polled again unless it already has enough names.
                    if (!step || *step != Stmt::Step::row) break;
                    names.push_back(stmt->column_text(0));
                }
            }
        }
        // More rows than asked for are returned too, so a surplus event already written shows up
        // in the caller's exact comparison.
        if (names.size() >= at_least) return names;
        std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return names;
}

// A missing file and a text the strict parser refuses both give nullopt, so a caller asserting a
// value checks at once that the file exists and that it is well formed.
std::optional<Persisted> state_file(const std::filesystem::path& folder) {
    auto text = read_whole_file(folder / "analytics.json");
    if (!text) return std::nullopt;
    auto read = parse_analytics_json(*text);
    return read ? std::optional<Persisted>(*read) : std::nullopt;
}

// Shortens only the receive wait, to 20 ms; the other fields keep their defaults.
UploaderContext quick() {
    UploaderContext context;
    context.receive_wait = 20ms;
    return context;
}

TEST(InitAnalytics, AFirstStartQueuesTheFirstLaunchAndALaterOneDoesNot) {
    test_support::TempDir dir;
    {
        // The slots live in a block of their own: the first run's are gone before the second start
        // opens the same folder with new ones, as two runs of the program would.
        AnalyticsSlots slots;
        init_analytics(dir.path(), "Corvane", quick(), slots);
        // The tests below get a session start without making this call, so the explicit one must
        // not add a second row.
        track_session_started(slots);
        EXPECT_EQ(queued_names(dir.path(), 2),
                  (std::vector<std::string>{"app_first_launch", "app_session_started"}));
    }
    auto first = state_file(dir.path());
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->install_id.starts_with("inst_"));
    // The id differs from run to run, so the expected value borrows it. What this compares is the
    // rest: no landing page, no synced mailboxes and no enabled-account answer yet.
    EXPECT_EQ(*first, (Persisted{first->install_id, std::nullopt, {}, std::nullopt}));
    {
        AnalyticsSlots slots;
        init_analytics(dir.path(), "Corvane", quick(), slots);
        track_session_started(slots);
        // The rows of the first run are still queued, so three are expected: the old two and one
        // new session start. A second app_first_launch would show up here.
        EXPECT_EQ(queued_names(dir.path(), 3),
                  (std::vector<std::string>{"app_first_launch", "app_session_started",
                                            "app_session_started"}));
    }
    EXPECT_EQ(state_file(dir.path())->install_id, first->install_id);
}

TEST(InitAnalytics, TheStoredLandingPageGoesWithTheFirstLaunch) {
    test_support::TempDir dir;
    ASSERT_TRUE(replace_file(dir.path() / "analytics.json",
                                  R"({"installId":"","landingPage":"spring","syncedMailboxes":["m1"],"enabledAccount":true})"));
    AnalyticsSlots slots;
    init_analytics(dir.path(), "corvane", quick(), slots);
    // Waiting for both rows here means the single read below finds the queue written. The first
    // launch has the lowest seq, so one step reaches its body.
    EXPECT_EQ(queued_names(dir.path(), 2),
              (std::vector<std::string>{"app_first_launch", "app_session_started"}));
    auto db = open_database(dir.path() / "analytics.db");
    auto stmt = db->prepare("SELECT body FROM analytics_queue ORDER BY seq");
    ASSERT_EQ(*stmt->step(), Stmt::Step::row);
    EXPECT_EQ(nlohmann::json::parse(stmt->column_text(0))["landing_page"], "spring");
    auto kept = state_file(dir.path());
    ASSERT_TRUE(kept);
    // The lower-case identifier passed above gives the test- prefix, where "Corvane" gives inst_.
    // The three members checked next come through the start as they were stored.
    EXPECT_TRUE(kept->install_id.starts_with("test-"));
    EXPECT_EQ(kept->landing_page, "spring");
    EXPECT_EQ(kept->synced_mailboxes, std::vector<std::string>{"m1"});
    EXPECT_EQ(kept->enabled_account, true);
}

TEST(InitAnalytics, ADamagedStateFileStartsAfresh) {
    // Three kinds of damage: text that is no JSON, an object without the required syncedMailboxes,
    // and a complete object with more text after it.
    for (const char* text : {"not json", R"({"installId":"inst_old"})",
                             R"({"installId":"inst_old","syncedMailboxes":[]} trailing)"}) {
        test_support::TempDir dir;
        ASSERT_TRUE(replace_file(dir.path() / "analytics.json", text));
        AnalyticsSlots slots;
        test_support::LogCapture log;
        init_analytics(dir.path(), "Corvane", quick(), slots);
        EXPECT_EQ(queued_names(dir.path(), 2),
                  (std::vector<std::string>{"app_first_launch", "app_session_started"}))
            << text;
        auto fresh = state_file(dir.path());
        ASSERT_TRUE(fresh) << text;
        // The old id is not rescued, even from the two texts in which it can still be read.
        EXPECT_NE(fresh->install_id, "inst_old");
        // Five characters of prefix, "inst_", and 32 hex digits make 37.
        EXPECT_EQ(fresh->install_id.size(), 37u);
        // Starting afresh is silent: no captured line may carry the analytics tag.
        for (const auto& line : log.lines()) EXPECT_EQ(line.find("[ANALYTICS]"), std::string::npos) << line;
    }
}

TEST(InitAnalytics, AQueueThatCannotOpenStillWritesTheStateFile) {
    test_support::TempDir dir;
    // A folder with something in it stands at the database's path, so SQLite cannot open a file
    // there.
    std::filesystem::create_directories(dir.path() / "analytics.db" / "in-the-way");
    AnalyticsSlots slots;
    test_support::LogCapture log;
    init_analytics(dir.path(), "Corvane", quick(), slots);
    // The message says that set-up failed and that this run collects nothing. The reason after the
    // colon is left unchecked.
    EXPECT_TRUE(log.contains("[ANALYTICS] 初始化失败，本次运行不采集："));
    EXPECT_TRUE(state_file(dir.path()));
    // Nothing is set up, so tracking drops everything without a word.
    EXPECT_EQ(slots.sender(), nullptr);
    track_session_started(slots);
    // Nothing is asserted after these two calls; they pass by returning normally without a
    // channel.
    send_analytics_event("login_succeeded", nlohmann::json::object(), slots);
}

TEST(InitAnalytics, ASecondSetUpIsRefusedAndTheFirstKeepsWorking) {
    test_support::TempDir dir;
    test_support::TempDir other;
    AnalyticsSlots slots;
    init_analytics(dir.path(), "Corvane", quick(), slots);
    // Capturing starts after the first set-up, so the line found below belongs to the second.
    test_support::LogCapture log;
    init_analytics(other.path(), "Corvane", quick(), slots);
    // The reason after the colon says that set-up was repeated.
    EXPECT_TRUE(log.contains("[ANALYTICS] 初始化失败，本次运行不采集：重复初始化"));
    // Sent through the same slots and looked for in the first folder, which shows that the refused
    // call did not replace the channel.
    send_analytics_event("login_succeeded", nlohmann::json::object(), slots);
    EXPECT_EQ(queued_names(dir.path(), 3),
              (std::vector<std::string>{"app_first_launch", "app_session_started",
                                        "login_succeeded"}));
}

// The start-up's session call only tries the state lock, which the analytics thread may hold
// for its first state check at that very moment: the run has its session start all the same,
// and only one.
TEST(InitAnalytics, TheRunsSessionStartsEvenWhenTheStartUpFindsTheStateBusy) {
    test_support::TempDir dir;
    AnalyticsSlots slots;
    init_analytics(dir.path(), "Corvane", quick(), slots);
    auto shared = slots.shared_state();
    ASSERT_TRUE(shared);
    {
        // The lock is held only for this block. The analytics thread needs it for its own check
        // and can go on once the block ends.
        std::lock_guard busy(shared->lock);
        track_session_started(slots);
    }
    send_analytics_event("login_succeeded", nlohmann::json::object(), slots);
    track_session_started(slots);  // the window's first focus, moments later
    // The session start stands before login_succeeded, so it cannot come from the last call, which
    // was made after that event. It comes from the analytics thread, and the last call finds the
    // session running and adds nothing.
    EXPECT_EQ(queued_names(dir.path(), 3),
              (std::vector<std::string>{"app_first_launch", "app_session_started",
                                        "login_succeeded"}));
}

}  // namespace
}  // namespace corvane
