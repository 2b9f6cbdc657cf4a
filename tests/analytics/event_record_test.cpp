// The event writer: the stored record, its time, its locale, the landing page lifted out of the
// properties, the size limits, the owner and the 5000-row trim.

#include "analytics/event_record.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "analytics/queue.h"
#include "analytics/analytics_world.h"
#include "base/time_text.h"
#include "base/uuid.h"
#include "session/session_store.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using nlohmann::json;

// Sets environment variables for one scope, putting the old values back after.
class EventRecordScopedEnv {
public:
    // A null `value` unsets the variable. The old value is copied into a string because the
    // pointer from getenv may not survive the setenv that follows.
    void set(const char* name, const char* value) {
        const char* old = getenv(name);
        saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
        if (value) setenv(name, value, 1);
        else unsetenv(name);
        // The C library keeps the time zone it has read, so a changed TZ is applied explicitly.
        tzset();
    }
    ~EventRecordScopedEnv() {
        // Newest first: when one name was set twice, the value from before the first change is
        // restored last and stays.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
            else unsetenv(it->first.c_str());
        }
        tzset();
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Each test gets an empty queue database in a directory of its own and a fresh analytics state, so
// row counts and "last row" checks see only that test's writes.
class EventWriter : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = open_analytics_queue(dir.path() / "analytics.db");
        // A fatal failure in SetUp keeps the test body from running, so the tests may use `db`
        // without checking it.
        ASSERT_TRUE(opened) << opened.error().full_text();
        db.emplace(std::move(*opened));
    }

    // Ordered by `seq`, so `back()` is the latest write.
    std::vector<json> bodies() {
        std::vector<json> out;
        auto stmt = db->prepare("SELECT body FROM analytics_queue ORDER BY seq");
        while (*stmt->step() == Stmt::Step::row) out.push_back(json::parse(stmt->column_text(0)));
        return out;
    }
    // "none" stands for an empty queue, which keeps it apart from the empty owner of a row written
    // while nobody is signed in.
    std::string owner_of_last() {
        auto stmt = db->prepare("SELECT owner FROM analytics_queue ORDER BY seq DESC LIMIT 1");
        return *stmt->step() == Stmt::Step::row ? stmt->column_text(0) : "none";
    }
    // The event time is the fixed `at`, so the stored time depends only on TZ. Without a session
    // the owner is empty.
    void write(const std::string& name, json properties, SessionStore* session = nullptr) {
        enqueue_event(*db, TrackedEvent{name, std::move(properties), at}, world.shared.get(), session);
    }

    // Declared before `db`, so the database is closed before its directory goes away.
    test_support::TempDir dir;
    std::optional<Db> db;
    test_support::AnalyticsWorld world;
    SysTime at = *parse_rfc3339("2026-03-07T01:41:07.052Z");
};

TEST_F(EventWriter, TheRecord) {
    EventRecordScopedEnv env;
    env.set("TZ", "Asia/Shanghai");
    // LC_ALL outranks LANG, so one inherited from the machine running the test would change the
    // expected locale.
    env.set("LC_ALL", nullptr);
    env.set("LANG", "zh_CN.UTF-8");
    write("signup_completed", {{"landing_page", "spring"}, {"count", 2}});
    auto stored = bodies();
    ASSERT_EQ(stored.size(), 1u);
    const json& record = stored[0];
    // The id differs with each event, so only its form is checked; it is then removed so the rest
    // can be compared as a whole, which also catches unexpected keys.
    EXPECT_TRUE(is_uuid(record["event_id"].get<std::string>()));
    json rest = record;
    rest.erase("event_id");
    // 01:41:07.052 UTC is 09:41:07.052 at +08:00, with the milliseconds kept. The landing page has
    // moved to the top level and only `count` remains in the properties.
    EXPECT_EQ(rest, (json{{"app_version", CORVANE_VERSION},
                          {"arch", "x86_64"},
                          {"event_name", "signup_completed"},
                          {"install_id", "test-0123456789abcdef0123456789abcdef"},
                          {"landing_page", "spring"},
                          {"locale", "zh-CN"},
                          {"occurred_at", "2026-03-07T09:41:07.052+08:00"},
                          {"os", "linux"},
                          {"properties", {{"count", 2}}},
                          {"session_id", "session-one"},
                          {"source", "desktop"}}));
    EXPECT_EQ(owner_of_last(), "");
}

TEST_F(EventWriter, OccurredAtInUtcKeepsItsOffset) {
    EventRecordScopedEnv env;
    env.set("TZ", "UTC");
    write("login_succeeded", json::object());
    // UTC is written as a numeric offset, not as "Z".
    EXPECT_EQ(bodies()[0]["occurred_at"], "2026-03-07T01:41:07.052+00:00");
}

TEST_F(EventWriter, LandingPagesThatDoNotPassAreDroppedFromTheProperties) {
    // "Spring" fails for its capital, where "spring" passes in the test above; in the next write
    // the value is not a text. Neither may stay behind in the properties, and the neighbouring `n`
    // must survive.
    write("a", {{"landing_page", "Spring"}});
    write("b", {{"landing_page", 5}, {"n", 1}});
    auto stored = bodies();
    for (const json& record : stored) {
        EXPECT_FALSE(record.contains("landing_page")) << record;
        EXPECT_FALSE(record["properties"].contains("landing_page")) << record;
    }
    EXPECT_EQ(stored[1]["properties"], (json{{"n", 1}}));
}

TEST(AnalyticsLocale, FromTheEnvironment) {
    struct Row {
        const char* lc_all;
        const char* lang;
        std::optional<std::string> locale;
    };
    // LC_ALL decides whenever it is not empty, even if it yields no locale: with "POSIX" there, a
    // usable LANG is not consulted. The encoding after the dot is cut off and the underscore
    // becomes a hyphen.
    const Row rows[] = {
        {nullptr, "zh_CN.UTF-8", "zh-CN"},
        {nullptr, "en_US.UTF-8", "en-US"},
        {"", "en_GB.UTF-8", "en-GB"},  // an empty LC_ALL is no LC_ALL
        {"de_DE", "en_US.UTF-8", "de-DE"},
        {nullptr, "C", std::nullopt},
        {nullptr, "C.UTF-8", std::nullopt},
        {nullptr, "POSIX", std::nullopt},
        {"POSIX", "en_US.UTF-8", std::nullopt},
        {nullptr, nullptr, std::nullopt},
        {nullptr, "sr_RS@latin.UTF-8", std::nullopt},  // 11 bytes before the dot
        {nullptr, "fr", "fr"},
    };
    for (const Row& row : rows) {
        // Inside the loop, so each row starts from the original environment.
        EventRecordScopedEnv env;
        env.set("LC_ALL", row.lc_all);
        env.set("LANG", row.lang);
        // A null char pointer must not be streamed, hence the "-" for unset variables.
        EXPECT_EQ(analytics_locale(), row.locale) << (row.lc_all ? row.lc_all : "-") << " "
                                                  << (row.lang ? row.lang : "-");
    }
}

TEST_F(EventWriter, ScreenedPropertiesAndTheSizeLimits) {
    test_support::LogCapture log;
    // The refused key costs only itself: the event and its other property are still stored.
    write("a", {{"email", "x@y.z"}, {"ok", 1}});
    EXPECT_EQ(bodies().back()["properties"], (json{{"ok", 1}}));
    EXPECT_TRUE(log.contains("[ANALYTICS] 丢弃不合规的属性键：email"));

    // Properties over 16,384 bytes become {}, and the event still goes in.
    json big = json::object();
    // Five values of 4,000 bytes pass the limit together; four would stay under it.
    for (int i = 0; i < 5; ++i) big["k" + std::to_string(i)] = std::string(4000, 'x');
    write("b", big);
    EXPECT_EQ(bodies().back()["event_name"], "b");
    EXPECT_EQ(bodies().back()["properties"], json::object());

    // The record limit: an event name long enough to bring the record to exactly 65,536 bytes
    // fits; one byte more is dropped.
    write("probe", json::object());
    // Measures the record around a known name. Ids and time keep their length between writes, so
    // only the name changes the size.
    const std::size_t probe_size = bodies().back().dump().size();
    // Were the probe 400 bytes, the name would need 65,536 - 400 + 5 = 65,141 letters: taking out
    // "probe" leaves 395, and 395 + 65,141 is the limit. Each 'n' is one byte in JSON.
    const std::string exact(kMaxEventRecordBytes - probe_size + std::string("probe").size(), 'n');
    write(exact, json::object());
    EXPECT_EQ(bodies().back()["event_name"], exact);
    EXPECT_EQ(bodies().back().dump().size(), kMaxEventRecordBytes);
    // A dropped event leaves no row, so the count is compared; `back()` would still show the
    // previous one.
    const std::size_t before = bodies().size();
    write(exact + "n", json::object());
    EXPECT_EQ(bodies().size(), before);
    EXPECT_TRUE(log.contains("[ANALYTICS] 事件超过 65536 字节，丢弃：" + exact + "n"));
}

TEST_F(EventWriter, TheOwnerIsTheSignedInAccount) {
    auto session = load_session("", nullptr);
    store_session(*session, Tokens{"ab@x.com", "token", 4102444800, "refresh"});
    write("login_succeeded", json::object(), session.get());
    // The row holds the key derived from the account, so the expected value goes through the same
    // function.
    EXPECT_EQ(owner_of_last(), owner_key_of("ab@x.com"));
    // Storing no tokens signs the account out. The same session object is passed again, so the
    // owner must be read at the time of writing.
    store_session(*session, std::nullopt);
    write("app_session_started", json::object(), session.get());
    EXPECT_EQ(owner_of_last(), "");
}

TEST_F(EventWriter, WithoutAStateNothingIsWritten) {
    // The install and session ids come from the state, so without one the event is dropped rather
    // than stored incomplete.
    enqueue_event(*db, TrackedEvent{"a", json::object(), at}, nullptr, nullptr);
    EXPECT_TRUE(bodies().empty());
}

TEST_F(EventWriter, AFailedInsertIsLogged) {
    test_support::LogCapture log;
    // The trigger makes SQLite abort each insert with this text while the table stays readable, so
    // the failure arises in the insert itself and its message can be looked for in the log.
    ASSERT_TRUE(db->exec("CREATE TRIGGER refuse BEFORE INSERT ON analytics_queue "
                         "BEGIN SELECT RAISE(ABORT, 'full disk'); END"));
    // An exception escaping from here would fail the test, so the error has to end in the log.
    write("a", json::object());
    EXPECT_TRUE(log.contains("[ANALYTICS] 写队列失败：full disk"));
}

}  // namespace
}  // namespace corvane
