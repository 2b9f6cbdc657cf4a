// The reclassification queue on a real WAL database file: the merge rules of the one row per
// team, concurrent triggers, and a failing write that is only logged.
#include "api/label_ai/orl_reclassify.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/email_world.h"
#include "support/log_capture.h"

namespace corvane {
namespace {

using test_support::EmailWorld;

// The stored text and the new entries end up as one sorted, duplicate-free JSON array. Nothing is
// trimmed, so " a" stays apart from "a" and sorts first, as a space is below every letter. An
// empty new entry is dropped.
TEST(ReclassifyLists, MergeKeepsTheSmallestDistinctEntries) {
    EXPECT_EQ(merge_capped_json_list("[]", {"b", "a", "", "b", " a"}, 200), R"([" a","a","b"])");
    // An empty string that is already stored survives the merge, unlike an empty new one.
    EXPECT_EQ(merge_capped_json_list(R"(["c",""])", {"a"}, 200), R"(["","a","c"])");
    // Stored text that is not an array made up of strings counts as an empty list. The usable "a"
    // beside the number 1 is given up too, and the merge still goes through.
    for (const char* broken : {"not json", R"({"a":1})", R"(["a",1])", "", "null"})
        EXPECT_EQ(merge_capped_json_list(broken, {"z"}, 200), R"(["z"])") << broken;
    std::vector<std::string> keys;
    // The union is k000 to k204, since k204 is both stored and new. The cap of 200 keeps k000 to
    // k199, so a stored entry has no priority over smaller new ones.
    for (int i = 0; i < 205; ++i) keys.push_back(fmt::format("k{:03}", i));
    const auto kept = nlohmann::json::parse(merge_capped_json_list(R"(["k204"])", keys, 200));
    ASSERT_EQ(kept.size(), 200u);
    EXPECT_EQ(kept.front(), "k000");
    EXPECT_EQ(kept.back(), "k199");
    EXPECT_EQ(merge_capped_json_list("[]", {"\"q\""}, 1), R"(["\"q\""])");
}

class ReclassifyQueue : public EmailWorld {
protected:
    struct Row {
        std::string label_keys, subjects, cursor;
        std::int64_t include_untagged;
        std::string created_at, updated_at;
    };

    // Reads through a connection of its own, so it sees just what was committed. A NULL cursor
    // comes back as "-", which keeps it apart from an empty one.
    std::vector<Row> rows() {
        auto db = open_database(*state.db_path);
        EXPECT_TRUE(db);
        auto stmt = db->prepare(
            "SELECT label_keys, subjects, ifnull(cursor, '-'), include_untagged, created_at, "
            "updated_at FROM orl_reclassify_jobs ORDER BY team_id");
        std::vector<Row> out;
        while (*stmt->step() == Stmt::Step::row)
            out.push_back({stmt->column_text(0), stmt->column_text(1), stmt->column_text(2),
                           stmt->column_int64(3), stmt->column_text(4), stmt->column_text(5)});
        return out;
    }
};

TEST_F(ReclassifyQueue, TriggersMergeIntoTheTeamsOneRow) {
    RequestContext ctx = context();
    record_reclassify_job(state, ctx, ReclassifyRequest{});
    EXPECT_TRUE(rows().empty());  // nothing asked, nothing written

    record_reclassify_job(state, ctx, ReclassifyRequest{{"b", "a"}, {"Hi"}, false});
    auto first = rows();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].label_keys, R"(["a","b"])");
    EXPECT_EQ(first[0].subjects, R"(["Hi"])");
    EXPECT_EQ(first[0].include_untagged, 0);
    EXPECT_EQ(first[0].created_at, first[0].updated_at);
    EXPECT_EQ(first[0].created_at.size(), 24u);  // YYYY-MM-DDTHH:MM:SS.mmmZ

    {
        // Gives the row a cursor, so that the "-" expected below proves the next merge set it back
        // to NULL.
        auto db = open_database(*state.db_path);
        ASSERT_TRUE(db->exec("UPDATE orl_reclassify_jobs SET cursor = 'mail-9'"));
    }
    // Timestamps have millisecond precision; without the pause both writes could carry the same
    // one and the strict comparison of updated_at would fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    record_reclassify_job(state, ctx, ReclassifyRequest{{"c", "a"}, {}, true});
    // An empty request on an existing row must leave the lists and the flag as they are.
    record_reclassify_job(state, ctx, ReclassifyRequest{{}, {}, false});
    auto merged = rows();
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0].label_keys, R"(["a","b","c"])");
    EXPECT_EQ(merged[0].subjects, R"(["Hi"])");
    EXPECT_EQ(merged[0].include_untagged, 1);
    EXPECT_EQ(merged[0].cursor, "-");
    EXPECT_EQ(merged[0].created_at, first[0].created_at);
    // Fixed-width timestamps sort as text in time order, so comparing strings is enough.
    EXPECT_GT(merged[0].updated_at, first[0].updated_at);
    // Once set, the flag stays.
    record_reclassify_job(state, ctx, ReclassifyRequest{{"d"}, {}, false});
    EXPECT_EQ(rows()[0].include_untagged, 1);

    // No gateway configured: nothing is recorded.
    AppState offline;
    offline.db_path = state.db_path;
    RequestContext other = ctx;
    // With a different team a wrongly recorded job would show up as a second row instead of
    // vanishing in a merge.
    other.team_id = "another-team";
    record_reclassify_job(offline, other, ReclassifyRequest{{"x"}, {}, true});
    EXPECT_EQ(rows().size(), 1u);
}

TEST_F(ReclassifyQueue, TwoThreadsOfOneTeamLandInOneRow) {
    RequestContext ctx = context();
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
            // The keys are distinct across both threads, t0-00 to t1-19, so 2 x 20 = 40 must be
            // stored. If one thread merged into a list the other had since replaced, keys would be
            // missing.
            for (int i = 0; i < 20; ++i)
                record_reclassify_job(state, ctx,
                                      ReclassifyRequest{{fmt::format("t{}-{:02}", t, i)}, {}, true});
        });
    for (auto& thread : threads) thread.join();
    auto stored = rows();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(stored[0].label_keys).size(), 40u);
}

TEST_F(ReclassifyQueue, AFailingWriteRollsBackAndIsLogged) {
    RequestContext ctx = context();
    // The row must exist before the trigger is created: the trigger refuses updates only, and the
    // second request has to take that path.
    record_reclassify_job(state, ctx, ReclassifyRequest{{"a"}, {}, true});
    {
        auto db = open_database(*state.db_path);
        ASSERT_TRUE(db->exec("CREATE TRIGGER refuse BEFORE UPDATE ON orl_reclassify_jobs "
                             "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    }
    test_support::LogCapture log;
    record_reclassify_job(state, ctx, ReclassifyRequest{{"b"}, {}, true});
    std::size_t failures = 0;
    for (const auto& line : log.lines())
        if (line.starts_with("[ORL] 记重分类任务失败：")) ++failures;
    EXPECT_EQ(failures, 1u);
    EXPECT_EQ(rows()[0].label_keys, R"(["a"])");
}

}  // namespace
}  // namespace corvane
