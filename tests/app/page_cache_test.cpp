/*
 * Tests the page cache on a real database in a temporary folder, migrated afresh for each fixture
 * test. Owner and path together identify a row. Its request time decides when it expires, its last
 * use decides which rows survive the size limit, and a write counter shared between calls decides
 * when pruning runs. The functions open the database by path and take the current time as an
 * argument, so tests can place rows exactly at a boundary.
 */
#include "app/page_cache.h"

#include <gtest/gtest.h>

#include "base/database.h"
#include "app/migrations.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

// A fixed time in milliseconds. Ages are built by subtracting from it, so results do not depend on
// when the tests run.
constexpr std::int64_t kPageCacheNow = 1'750'000'000'000;
constexpr std::int64_t kMinute = 60'000;
// Both owners share one address and differ after the bar, so they show that an address alone does
// not open a cache.
constexpr const char* kPageCachePersonal = "ann@example.com|personal";
constexpr const char* kPageCacheTeam = "ann@example.com|6f1c2f8e-8c1a-4b7e-9a57-1f7c3d2e4b10";

Entry entry(std::string path, std::int64_t at, std::string body = "{}") {
    return Entry{std::move(path), "inbox", 200, "application/json", std::move(body), at};
}

class PageCache : public ::testing::Test {
protected:
    // The path returned by the migration is the one used from here on. A failed assertion here
    // keeps the test body from running.
    void SetUp() override {
        auto migrated = run_migrations(dir_.path() / "quillnest.db");
        ASSERT_TRUE(migrated) << migrated.error().full_text();
        db_path_ = *migrated;
    }

    // Opens a new connection on each call. Failure is thrown because gtest's ASSERT macros need a
    // function returning void.
    Db db() {
        auto opened = open_database(db_path_);
        if (!opened) throw std::runtime_error(opened.error().full_text());
        return std::move(*opened);
    }

    // The query must give at least one row, and its first column is read as an integer. The
    // connection is declared before the statement, so it is closed after the statement is gone.
    std::int64_t scalar(std::string_view sql) {
        Db conn = db();
        auto stmt = conn.prepare(sql);
        if (!stmt || !stmt->step()) throw std::runtime_error("query failed");
        return stmt->column_int64(0);
    }

    std::int64_t rows() { return scalar("SELECT COUNT(*) FROM page_cache"); }

    // Gives nothing when the row is absent, so the tests also use it to ask whether a row exists.
    // It reads the table directly and so does not mark the row as used.
    std::optional<std::int64_t> used_at(std::string_view owner, std::string_view path) {
        Db conn = db();
        auto stmt = conn.prepare("SELECT used_at FROM page_cache WHERE owner = ?1 AND path = ?2");
        stmt->bind_all(owner, path);
        if (*stmt->step() == Stmt::Step::done) return std::nullopt;
        return stmt->column_int64(0);
    }

    // Rows written straight into the table, bypassing the write counter.
    void seed(std::string_view owner, std::string_view path, std::int64_t at,
              std::int64_t used) {
        Db conn = db();
        auto stmt = conn.prepare(
            "INSERT INTO page_cache (owner, path, grp, status, content_type, body, at, used_at) "
            "VALUES (?1, ?2, 'g', 200, 'application/json', '{}', ?3, ?4)");
        ASSERT_TRUE(stmt->bind_all(owner, path, at, used));
        ASSERT_TRUE(stmt->run());
    }

    // The time passed here becomes the row's last use; the request time comes from the entry and
    // may be older. All writes of a test go through the one counter.
    Result<> put(std::string_view owner, const Entry& e, std::int64_t now = kPageCacheNow) {
        return write_page_cache_row(db_path_, owner, e, now, writes_);
    }

    test_support::TempDir dir_;
    std::filesystem::path db_path_;
    // Starts at one so a test's first write does not prune unless it asks for it.
    std::atomic<std::uint64_t> writes_{1};
};

TEST_F(PageCache, ReadGivesTheStoredEntryAndMarksItUsed) {
    // Three different times keep the fields apart: requested five minutes ago, written one minute
    // ago, read now. Reading must move the last use to now and leave the request time as it was.
    const Entry stored{
        "/api/inbox?page=2",        "inbox", 203, "application/json; x=1", R"({"items":["邮件"]})",
        kPageCacheNow - 5 * kMinute};
    ASSERT_TRUE(put(kPageCachePersonal, stored, kPageCacheNow - kMinute));
    EXPECT_EQ(used_at(kPageCachePersonal, stored.path), kPageCacheNow - kMinute);

    auto read = read_page_cache_row(db_path_, kPageCachePersonal, stored.path, kPageCacheNow);
    ASSERT_TRUE(read) << read.error().full_text();
    ASSERT_TRUE(*read);
    EXPECT_EQ((*read)->path, stored.path);
    EXPECT_EQ((*read)->group, stored.group);
    EXPECT_EQ((*read)->status, stored.status);
    EXPECT_EQ((*read)->content_type, stored.content_type);
    EXPECT_EQ((*read)->body, stored.body);
    EXPECT_EQ((*read)->at, stored.at);
    EXPECT_EQ(used_at(kPageCachePersonal, stored.path), kPageCacheNow);
}

TEST_F(PageCache, RowsExpireTwentyFourHoursAfterTheirRequest) {
    struct Row {
        std::int64_t age;
        bool served;
    };
    // A row is served while its age is below 24 hours, 86,400,000 ms, so exactly that age is
    // already too old. A negative age is below the limit as well and is served.
    const Row rows[] = {
        {24 * 60 * kMinute - kMinute, true},  // 23 h 59 min
        {24 * 60 * kMinute, false},           // exactly 24 h
        {30 * 24 * 60 * kMinute, false},
        {-60 * kMinute, true},  // sent "in the future" (clock turned back)
    };
    for (const Row& row : rows) {
        const std::string path = "/api/works?age=" + std::to_string(row.age);
        // The last use is put two minutes back, so that a mark made by the read can be told from
        // the seeded value.
        seed(kPageCachePersonal, path, kPageCacheNow - row.age, kPageCacheNow - 2 * kMinute);
        auto read = read_page_cache_row(db_path_, kPageCachePersonal, path, kPageCacheNow);
        ASSERT_TRUE(read) << read.error().full_text();
        EXPECT_EQ(read->has_value(), row.served) << row.age;
        // A served row is marked used now; an expired one is gone.
        EXPECT_EQ(used_at(kPageCachePersonal, path),
                  row.served ? std::optional(kPageCacheNow) : std::nullopt);
    }
}

TEST_F(PageCache, OwnersArePartitionedAndAPathIsOneRowPerOwner) {
    ASSERT_TRUE(put(kPageCachePersonal, entry("/api/inbox", kPageCacheNow, "personal-1")));
    ASSERT_TRUE(put(kPageCachePersonal, entry("/api/inbox", kPageCacheNow, "personal-2")));
    ASSERT_TRUE(put(kPageCacheTeam, entry("/api/inbox", kPageCacheNow, "team")));
    // Three writes leave two rows: the second write to the same owner and path replaced the first.
    EXPECT_EQ(rows(), 2);

    auto personal = read_page_cache_row(db_path_, kPageCachePersonal, "/api/inbox", kPageCacheNow);
    auto team = read_page_cache_row(db_path_, kPageCacheTeam, "/api/inbox", kPageCacheNow);
    auto stranger =
        read_page_cache_row(db_path_, "bob@example.com|personal", "/api/inbox", kPageCacheNow);
    // The stranger's read succeeds but holds no entry; a missing row is not an error.
    ASSERT_TRUE(personal && *personal && team && *team && stranger);
    EXPECT_EQ((*personal)->body, "personal-2");
    EXPECT_EQ((*team)->body, "team");
    EXPECT_FALSE(*stranger);

    // A path never stored answers none and writes nothing.
    const std::int64_t before = scalar("SELECT SUM(used_at) FROM page_cache");
    // Read one minute later than the rows were last used, so marking any of them by mistake would
    // change the sum.
    auto missing =
        read_page_cache_row(db_path_, kPageCachePersonal, "/api/never", kPageCacheNow + kMinute);
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);
    EXPECT_EQ(scalar("SELECT SUM(used_at) FROM page_cache"), before);

    ASSERT_TRUE(remove_page_cache_row(db_path_, kPageCachePersonal, "/api/inbox"));
    ASSERT_TRUE(remove_page_cache_row(db_path_, kPageCachePersonal, "/api/inbox"));  // already gone
    EXPECT_EQ(rows(), 1);
    EXPECT_TRUE(used_at(kPageCacheTeam, "/api/inbox"));
}

TEST_F(PageCache, TheFirstWriteAndEveryFiftiethAfterItPrune) {
    // Stale rows of another owner, and more fresh rows than the limit with distinct use times.
    seed(kPageCacheTeam, "/api/stale-1", kPageCacheNow - 25 * 60 * kMinute, kPageCacheNow);
    // One millisecond past the limit. Both stale rows have the newest use time, so it must be
    // their age that removes them and not the row limit.
    seed(kPageCacheTeam, "/api/stale-2", kPageCacheNow - 24 * 60 * kMinute - 1, kPageCacheNow);
    {
        Db conn = db();
        // One transaction covers all 2010 inserts, which avoids a commit for each. The block then
        // closes this connection before the cache writes through its own.
        auto begun = begin_immediate(conn);
        ASSERT_TRUE(begun);
        auto stmt = conn.prepare(
            "INSERT INTO page_cache (owner, path, grp, status, content_type, body, at, used_at) "
            "VALUES (?1, ?2, 'g', 200, 'application/json', '{}', ?3, ?4)");
        for (int i = 0; i < 2010; ++i) {
            // SQLite refuses new bindings on a statement that has been stepped until it is reset.
            stmt->reset();
            // The loop index serves as the last use, so row 0 is the first to go and the rows
            // dropped can be worked out exactly.
            ASSERT_TRUE(stmt->bind_all(kPageCachePersonal, "/api/row/" + std::to_string(i),
                                       kPageCacheNow, i));
            ASSERT_TRUE(stmt->run());
        }
        ASSERT_TRUE(begun->commit());
    }
    // The fixture starts the counter at one; zero makes the next write the first, which prunes.
    writes_ = 0;
    // The row just written has the newest use time, so it is among those kept.
    ASSERT_TRUE(put(kPageCachePersonal, entry("/api/first", kPageCacheNow)));
    EXPECT_EQ(rows(), 2000);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM page_cache WHERE path LIKE '/api/stale-%'"), 0);
    EXPECT_TRUE(used_at(kPageCachePersonal, "/api/first"));
    // With the two stale rows gone, 2010 seeded rows and the new one make 2011, so 11 must go.
    // Those are last uses 0 to 10, which leaves 11 as the lowest; the new row takes one of the
    // 2000 places and 1999 seeded rows fill the rest.
    EXPECT_EQ(scalar("SELECT MIN(used_at) FROM page_cache"), 2010 - 1999);

    // Writes 2 to 50 leave a stale row alone; the 51st removes it.
    seed(kPageCacheTeam, "/api/stale-3", kPageCacheNow - 25 * 60 * kMinute, kPageCacheNow);
    // The first write left the counter at 1, so these 49 writes find it at 1 to 49 and leave it at
    // 50. The following write finds 50, a multiple of fifty, and prunes.
    for (int i = 2; i <= 50; ++i)
        ASSERT_TRUE(put(kPageCachePersonal, entry("/api/first", kPageCacheNow)));
    EXPECT_TRUE(used_at(kPageCacheTeam, "/api/stale-3"));
    ASSERT_TRUE(put(kPageCachePersonal, entry("/api/first", kPageCacheNow)));
    EXPECT_FALSE(used_at(kPageCacheTeam, "/api/stale-3"));
    EXPECT_EQ(writes_.load(), 51u);
}

TEST_F(PageCache, DatabaseFailuresAreErrors) {
    // The parent folder does not exist, so the database cannot be opened there. All three
    // operations must report this as an error, and the read's message names the path.
    const auto missing = dir_.path() / "no-such-folder" / "quillnest.db";
    auto read = read_page_cache_row(missing, kPageCachePersonal, "/api/x", kPageCacheNow);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, "打开本地数据库失败：" + missing.string());
    EXPECT_FALSE(write_page_cache_row(missing, kPageCachePersonal, entry("/api/x", kPageCacheNow),
                                      kPageCacheNow, writes_));
    EXPECT_FALSE(remove_page_cache_row(missing, kPageCachePersonal, "/api/x"));
}

TEST_F(PageCache, CommandsWaitForStartUpAndNeedASignedInUser) {
    // A null state means start-up has not finished, and all four commands answer with the same
    // message asking the user to wait.
    for (auto result :
         {page_cache_get(nullptr, "/api/x").error(),
          page_cache_put(nullptr, entry("/api/x", kPageCacheNow)).error(),
          page_cache_remove(nullptr, "/api/x").error(), page_cache_owner_command(nullptr).error()})
        EXPECT_EQ(result.full_text(), "正在启动，请稍候");

    // Nobody signed in: nothing is read or written, even where rows exist.
    seed(kPageCachePersonal, "/api/x", kPageCacheNow, kPageCacheNow);
    AppState state;
    // The database is now known but no user is set. The commands then succeed without doing
    // anything, and the row seeded above must still be there afterwards.
    state.db_path = std::make_shared<const std::filesystem::path>(db_path_);
    auto got = page_cache_get(&state, "/api/x");
    ASSERT_TRUE(got);
    EXPECT_FALSE(*got);
    EXPECT_TRUE(page_cache_put(&state, entry("/api/y", kPageCacheNow)));
    EXPECT_TRUE(page_cache_remove(&state, "/api/x"));
    EXPECT_EQ(rows(), 1);
    auto owner = page_cache_owner_command(&state);
    ASSERT_TRUE(owner);
    EXPECT_FALSE(*owner);
}

TEST(PageCacheOwner, JoinsAddressAndSpaceOrPersonal) {
    // Without a space id the word "personal" takes its place, so an owner has two parts in both
    // cases.
    EXPECT_EQ(page_cache_owner("ann@example.com", std::nullopt), "ann@example.com|personal");
    EXPECT_EQ(page_cache_owner("ann@example.com", "6f1c2f8e-8c1a-4b7e-9a57-1f7c3d2e4b10"),
              "ann@example.com|6f1c2f8e-8c1a-4b7e-9a57-1f7c3d2e4b10");
}

}  // namespace
}  // namespace corvane
