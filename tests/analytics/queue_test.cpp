// analytics.db on real SQLite files: the schema, the owner migration and the queue statements.

#include "analytics/queue.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace corvane {
namespace {

// The defaulted comparison lets a test check names, owners and order with one EXPECT_EQ on the
// whole vector.
struct Stored {
    std::string event_name;
    std::string owner;
    friend bool operator==(const Stored&, const Stored&) = default;
};

// Opens the file with open_database and not open_analytics_queue, so that looking at the rows
// never runs the migration being tested.
std::vector<Stored> queue_stored(const std::filesystem::path& file) {
    auto db = open_database(file);
    EXPECT_TRUE(db);
    auto stmt = db->prepare("SELECT event_name, owner FROM analytics_queue ORDER BY seq");
    EXPECT_TRUE(stmt);
    std::vector<Stored> rows;
    while (*stmt->step() == Stmt::Step::row) rows.push_back({stmt->column_text(0), stmt->column_text(1)});
    return rows;
}

// A queue as written before rows had owners.
void write_old_queue(const std::filesystem::path& file) {
    // The table has no owner column, which is what makes the next open_analytics_queue migrate it.
    // Of its four rows, e1 and e3 bear names from the anonymous list, while e2 and e4 do not.
    auto db = open_database(file);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec(
        "CREATE TABLE analytics_queue (seq INTEGER PRIMARY KEY AUTOINCREMENT, event_id TEXT NOT "
        "NULL UNIQUE, event_name TEXT NOT NULL, body TEXT NOT NULL, created_at INTEGER NOT NULL);"
        "INSERT INTO analytics_queue (event_id, event_name, body, created_at) VALUES "
        "('e1','app_first_launch','{}',1),('e2','login_succeeded','{}',2),"
        "('e3','app_session_started','{}',3),('e4','feature_used','{}',4)"));
}

TEST(AnalyticsQueue, TheOwnerMigrationKeepsOnlyAnonymousRowsOnce) {
    test_support::TempDir dir;
    const auto file = dir.path() / "analytics.db";
    write_old_queue(file);
    {
        auto db = open_analytics_queue(file);
        ASSERT_TRUE(db) << db.error().full_text();
        // This row has the name of e2, which the migration has just deleted. Its survival of the
        // next opening shows that the delete does not run again: four rows, less two, plus this
        // one, stay three.
        ASSERT_TRUE(insert_queue_row(*db, "e5", "login_succeeded", "{}", 5, "owner1"));
    }
    EXPECT_EQ(queue_stored(file), (std::vector<Stored>{{"app_first_launch", ""},
                                                       {"app_session_started", ""},
                                                       {"login_succeeded", "owner1"}}));
    // The next start finds the column and deletes nothing.
    ASSERT_TRUE(open_analytics_queue(file));
    EXPECT_EQ(queue_stored(file).size(), 3u);
    auto db = open_database(file);
    // WAL mode is recorded in the database file itself, so this plain connection reports what
    // open_analytics_queue set.
    auto mode = db->prepare("PRAGMA journal_mode");
    ASSERT_TRUE(mode && *mode->step() == Stmt::Step::row);
    EXPECT_EQ(mode->column_text(0), "wal");
}

TEST(AnalyticsQueue, AFailureBetweenTheTwoMigrationStepsLeavesTheFileAsItWas) {
    test_support::TempDir dir;
    const auto file = dir.path() / "analytics.db";
    write_old_queue(file);
    {
        auto db = open_database(file);
        // The trigger aborts a delete on the table, so the migration gets past adding the column
        // and fails at its second step.
        ASSERT_TRUE(db->exec("CREATE TRIGGER refuse BEFORE DELETE ON analytics_queue "
                             "BEGIN SELECT RAISE(ABORT, 'no deleting'); END"));
    }
    auto failed = open_analytics_queue(file);
    ASSERT_FALSE(failed);
    // The trigger's own message must be in the error, which proves that the delete failed and not
    // something earlier.
    EXPECT_NE(failed.error().full_text().find("no deleting"), std::string::npos);
    {
        // The new column has to be rolled back with the failed delete. If it stayed, the next
        // start would take the file as migrated, skip the delete and keep e2 and e4 for good.
        auto db = open_database(file);
        EXPECT_FALSE(*db->query_exists(
            "SELECT EXISTS (SELECT 1 FROM pragma_table_info('analytics_queue') WHERE name = 'owner')"));
        auto count = count_queue(*db);
        EXPECT_EQ(*count, 4);
        ASSERT_TRUE(db->exec("DROP TRIGGER refuse"));
    }
    // With the trigger gone the same file migrates normally, leaving e1 and e3.
    ASSERT_TRUE(open_analytics_queue(file));
    EXPECT_EQ(queue_stored(file).size(), 2u);
}

TEST(AnalyticsQueue, InsertIgnoresAKnownEventAndTrimKeepsTheNewest) {
    test_support::TempDir dir;
    auto db = open_analytics_queue(dir.path() / "analytics.db");
    ASSERT_TRUE(db);
    ASSERT_TRUE(insert_queue_row(*db, "same", "a", "{\"n\":1}", 1, ""));
    // The event id is the same but name and body differ. The insert still reports success and adds
    // no row, so repeating an insert does no harm.
    ASSERT_TRUE(insert_queue_row(*db, "same", "b", "{\"n\":2}", 2, ""));
    EXPECT_EQ(*count_queue(*db), 1);
    ASSERT_TRUE(clear_queue(*db));

    // One transaction around the 5000 inserts saves a commit for each row, which would make the
    // test slow.
    auto begun = begin_immediate(*db);
    for (int i = 0; i < 5000; ++i)
        ASSERT_TRUE(insert_queue_row(*db, "e" + std::to_string(i), "x", "{}", i, ""));
    ASSERT_TRUE(begun->commit());
    // With exactly 5000 rows the trim removes nothing. The row added below makes 5001, and the
    // next trim takes one away.
    ASSERT_TRUE(trim_queue(*db, kQueueRowLimit));
    EXPECT_EQ(*count_queue(*db), 5000);
    ASSERT_TRUE(insert_queue_row(*db, "one more", "x", "{}", 9999, ""));
    ASSERT_TRUE(trim_queue(*db, kQueueRowLimit));
    EXPECT_EQ(*count_queue(*db), 5000);
    // The oldest row goes first: e0 has the lowest seq, and e1 is now the front of the queue.
    EXPECT_FALSE(*db->query_exists("SELECT EXISTS (SELECT 1 FROM analytics_queue WHERE event_id = 'e0')"));
    EXPECT_TRUE(*db->query_exists("SELECT EXISTS (SELECT 1 FROM analytics_queue WHERE event_id = 'e1')"));
}

TEST(AnalyticsQueue, BatchesByOwner) {
    test_support::TempDir dir;
    auto db = open_analytics_queue(dir.path() / "analytics.db");
    ASSERT_TRUE(db);
    ASSERT_TRUE(insert_queue_row(*db, "1", "app_first_launch", "b1", 1, ""));
    ASSERT_TRUE(insert_queue_row(*db, "2", "login_succeeded", "b2", 1, "alice"));
    ASSERT_TRUE(insert_queue_row(*db, "3", "feature_used", "b3", 1, ""));
    ASSERT_TRUE(insert_queue_row(*db, "4", "app_session_started", "b4", 1, "bob"));
    ASSERT_TRUE(insert_queue_row(*db, "5", "app_session_started", "b5", 1, ""));
    auto bodies = [](const Result<std::vector<QueueRow>>& rows) {
        std::vector<std::string> out;
        for (const auto& row : *rows) out.push_back(row.body);
        return out;
    };
    // A signed-in batch holds the account's own rows and those without an owner, oldest first.
    // Only b4, which is bob's, is missing.
    EXPECT_EQ(bodies(batch_signed_in(*db, "alice", 51)), (std::vector<std::string>{"b1", "b2", "b3", "b5"}));
    // The limit cuts from the newer end, so the two oldest rows are taken.
    EXPECT_EQ(bodies(batch_signed_in(*db, "alice", 2)), (std::vector<std::string>{"b1", "b2"}));
    // Signed out, a row needs both no owner and a name from the anonymous list. b3 has no owner
    // but is feature_used, so it waits; b2 and b4 belong to accounts.
    EXPECT_EQ(bodies(batch_signed_out(*db, 51)), (std::vector<std::string>{"b1", "b5"}));
    // Only bob's row goes, five to four; rows without an owner are not another account's.
    ASSERT_TRUE(delete_other_accounts(*db, "alice"));
    EXPECT_EQ(*count_queue(*db), 4);
    // Now alice's row goes as well, which leaves the three without an owner.
    ASSERT_TRUE(delete_other_accounts(*db, ""));
    EXPECT_EQ(*count_queue(*db), 3);
    // The rows were all created at 1, before the cut-off of 2, so the queue empties.
    ASSERT_TRUE(expire_queue(*db, 2));
    EXPECT_EQ(*count_queue(*db), 0);
    // The names come quoted and separated by commas, ready to stand inside an SQL IN list.
    EXPECT_EQ(anonymous_event_list(), "'app_first_launch','app_session_started'");
}

}  // namespace
}  // namespace corvane
