/*
 * Runs the tidy job store against a local SQLite database and checks both the structs it returns
 * and the raw rows it leaves. Jobs enter either through record, which goes through
 * insert_tidy_job, or through put_job, which writes the row in plain SQL; they come back through
 * the load functions or through text. Store calls that take a clock get the fixture's, so a test
 * moves time by adding to now. The central rules are that a team holds at most one running or
 * paused job, that a finished job is not reopened, and that old finished jobs are pruned when a
 * new one is recorded.
 */
#include "api/tidy/job_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <fmt/format.h>
#include <string>
#include <thread>
#include <vector>

#include "base/database.h"
#include "support/api_world.h"

namespace corvane {
namespace {

using json = nlohmann::json;

class TidyStore : public test_support::ApiWorld {
protected:
    // Organization and profile are the same for every team here, so the team id alone separates
    // one job's owner from another's.
    RequestContext team(const std::string& team_id) const {
        RequestContext context;
        context.team_id = team_id;
        context.organization_id = "org-1";
        context.profile_id = "ann";
        return context;
    }

    std::string text(const std::string& sql) { return local_text(sql); }

    // A stored job written directly, for states and columns the operations never write.
    void put_job(const std::string& id, const std::string& team_id, const std::string& job_state,
                 const std::string& created_at, const std::string& counters = "{}",
                 const std::string& scope = "{}") {
        // The arguments are positional because {3} fills both created_at and updated_at. The
        // finished_at slot {6} has no quotes in the template: an open job needs the bare word NULL
        // there, so the quotes travel with the timestamp instead.
        local(fmt::format(
            "INSERT INTO mail_tidy_jobs (id, team_id, organization_id, profile_id, steps, scope, "
            "state, phase, counters, created_at, updated_at, finished_at) VALUES ('{0}', '{1}', "
            "'org-1', 'ann', '[\"relabel\"]', '{5}', '{2}', 'relabel', '{4}', '{3}', '{3}', {6})",
            id, team_id, job_state, created_at, counters, scope,
            job_state == "running" || job_state == "paused" ? "NULL" : "'" + created_at + "'"));
    }

    // The numbers after the scope land in different places: 40 becomes the job's total, 38 the
    // "emails" counter and 7 the "fetchPlanned" counter. The start argument can replace the phase,
    // the failed ids and single counters.
    ApiResult<TidyJob> record(const std::string& team_id, const TidyJobStart& start = {}) {
        return insert_tidy_job(state, team(team_id), {"relabel", "group"},
                               TidyScope{{"mb-1"}, "2026-11-19T05:00:00.000Z", true}, 40, 38, 7,
                               start, clock);
    }

    // The clock captures this and reads now at the time of the call, so adding five seconds to now
    // changes what later store calls write without a new clock.
    SysTime now = *parse_rfc3339("2026-12-19T05:00:00.000Z");
    TidyClock clock = [this] { return now; };
};

TEST_F(TidyStore, TheMigratedTablesAndIndexesAreTheStoresOwn) {
    // Each column becomes "name type notnull default pk", where pk is the column's place in the
    // primary key and 0 means it is not part of it. The coalesce matters: NULL joined with ||
    // gives NULL, and group_concat skips NULLs, so a column without a default would vanish from
    // the list.
    const std::string columns =
        "SELECT group_concat(name || ' ' || type || ' ' || \"notnull\" || ' ' || "
        "coalesce(dflt_value, '-') || ' ' || pk, '; ') FROM pragma_table_info('{}')";
    // fmt::runtime is needed because the format string is a std::string built at run time, which
    // fmt cannot check while compiling.
    EXPECT_EQ(text(fmt::format(fmt::runtime(columns), "mail_tidy_jobs")),
              "id TEXT 0 - 1; team_id TEXT 1 - 0; organization_id TEXT 1 - 0; profile_id TEXT 1 - 0; "
              "steps TEXT 1 - 0; scope TEXT 1 - 0; state TEXT 1 'running' 0; "
              "phase TEXT 1 'relabel' 0; cursor_id TEXT 0 - 0; total INTEGER 1 0 0; "
              "processed INTEGER 1 0 0; counters TEXT 1 '{}' 0; failed_ids TEXT 1 '[]' 0; "
              "note TEXT 0 - 0; created_at TEXT 1 - 0; updated_at TEXT 1 - 0; finished_at TEXT 0 - 0");
    EXPECT_EQ(text(fmt::format(fmt::runtime(columns), "mail_tidy_group_items")),
              "job_id TEXT 1 - 1; email_id TEXT 1 - 2; queue_job_id INTEGER 0 - 0; "
              "status TEXT 1 'pending' 0; error TEXT 0 - 0; created_at TEXT 1 - 0; "
              "updated_at TEXT 1 - 0");
    // Indexes that SQLite creates itself for primary keys have a NULL sql column, so the filter
    // leaves just the declared ones. The partial unique index on team_id is what enforces one
    // running or paused job per team; finished rows fall outside it and may pile up.
    EXPECT_EQ(text("SELECT group_concat(sql, '; ') FROM (SELECT sql FROM sqlite_master WHERE "
                   "type = 'index' AND tbl_name LIKE 'mail_tidy%' AND sql IS NOT NULL ORDER BY name)"),
              "CREATE INDEX mail_tidy_group_items_status ON mail_tidy_group_items (job_id, status); "
              "CREATE UNIQUE INDEX mail_tidy_jobs_active ON mail_tidy_jobs (team_id) WHERE state IN "
              "('running', 'paused'); "
              "CREATE INDEX mail_tidy_jobs_team ON mail_tidy_jobs (team_id, created_at)");
    EXPECT_EQ(text("SELECT \"table\" || ' ' || \"from\" || ' ' || \"to\" || ' ' || on_delete FROM "
                   "pragma_foreign_key_list('mail_tidy_group_items')"),
              "mail_tidy_jobs job_id id CASCADE");
    EXPECT_EQ(text("SELECT group_concat(version) FROM schema_migrations WHERE version IN (13, 14)"),
              "13,14");
    // SQLite keeps foreign key enforcement as a setting of each connection. The cascade declared
    // above would do nothing on a connection that has it off, so the test asks one opened through
    // open_database.
    auto db = open_database(*state.db_path);
    ASSERT_TRUE(db);
    auto on = db->prepare("PRAGMA foreign_keys");
    ASSERT_TRUE(on && on->step());
    EXPECT_EQ(on->column_int64(0), 1);
}

TEST_F(TidyStore, ARecordedJobReadsBackWithItsStartingValues) {
    auto job = record("team-a");
    ASSERT_TRUE(job) << job.error().message;
    // A UUID in text form is 32 hex digits and 4 hyphens, 36 characters.
    EXPECT_EQ(job->id.size(), 36u);
    EXPECT_EQ(job->profile_id, "ann");
    EXPECT_EQ(job->steps, (std::vector<std::string>{"relabel", "group"}));
    EXPECT_EQ(job->scope.mailbox_ids, std::vector<std::string>{"mb-1"});
    EXPECT_EQ(job->scope.since, "2026-11-19T05:00:00.000Z");
    EXPECT_TRUE(job->scope.untagged_only);
    EXPECT_EQ(job->state, "running");
    // The column's own default is 'relabel', so "fetch" shows that the insert writes the phase
    // itself and does not leave it to the schema.
    EXPECT_EQ(job->phase, "fetch");
    EXPECT_FALSE(job->cursor_id);
    EXPECT_EQ(job->total, 40);
    EXPECT_EQ(job->processed, 0);
    // The expected counters are the defaults with two keys replaced, so this also fails if the
    // insert drops or adds a key.
    json counters = default_tidy_counters();
    EXPECT_EQ(counters.size(), 13u);
    counters["emails"] = 38;
    counters["fetchPlanned"] = 7;
    EXPECT_EQ(job->counters, counters);
    EXPECT_TRUE(job->failed_ids.empty());
    EXPECT_FALSE(job->note);
    EXPECT_EQ(job->created_at, "2026-12-19T05:00:00.000Z");
    EXPECT_FALSE(job->finished_at);
    EXPECT_EQ(text("SELECT organization_id || ' ' || updated_at FROM mail_tidy_jobs"),
              "org-1 2026-12-19T05:00:00.000Z");

    // A retry records its phase, failed ids and counters in the one statement.
    set_tidy_job_state(state, job->id, "done", std::nullopt, clock);
    // This insert works because the first job was set to done just before. Counters are layered:
    // defaults first, then the numbers passed by record, then the start's own. So "emails" is 38
    // from record and then 2 from the start, "fetchPlanned" stays 7, and "changed" stays at its
    // default 0.
    auto retry = record("team-a", {"retry", {"m1", "m2"}, {{"retryFailed", 2}, {"emails", 2}}});
    ASSERT_TRUE(retry) << retry.error().message;
    EXPECT_EQ(retry->phase, "retry");
    EXPECT_EQ(retry->failed_ids, (std::vector<std::string>{"m1", "m2"}));
    EXPECT_EQ(retry->counters["retryFailed"], 2);
    EXPECT_EQ(retry->counters["emails"], 2);
    EXPECT_EQ(retry->counters["fetchPlanned"], 7);
    EXPECT_EQ(retry->counters["changed"], 0);
}

TEST_F(TidyStore, ATeamHoldsOneUnfinishedJobAndOtherTeamsAreFree) {
    auto first = record("team-a");
    ASSERT_TRUE(first);
    // The job is paused, not finished, to show that a paused job still blocks a new one. The
    // refusal must also leave the stored job and its note as they were.
    set_tidy_job_state(state, first->id, "paused", "已暂停", clock);
    auto second = record("team-a");
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().status, 409);
    EXPECT_EQ(second.error().message, "已经有一个整理任务在进行，请先看当前任务");
    auto kept = load_active_tidy_job(state, "team-a");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->id, first->id);
    EXPECT_EQ(kept->state, "paused");
    EXPECT_EQ(kept->note, "已暂停");
    EXPECT_TRUE(record("team-b"));

    // Two requests recording at once: the index lets exactly one through.
    for (int round = 0; round < 5; ++round) {
        // Each round uses a new team. With a shared one, the job made in the first round would
        // still be running and both threads of the next round would be refused.
        const std::string team_id = fmt::format("race-{}", round);
        // Both threads wait here until the other arrives, which makes their inserts likely to
        // overlap.
        std::barrier start(2);
        // An error other than 409 raises neither counter, so a failure such as a locked database
        // shows up as a missing refusal.
        std::atomic<int> made{0}, refused{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 2; ++i) {
            threads.emplace_back([&] {
                start.arrive_and_wait();
                auto job = record(team_id);
                if (job)
                    ++made;
                else if (job.error().status == 409)
                    ++refused;
            });
        }
        // The threads hold references to this round's locals, so they must be joined before the
        // loop body ends and before the counters are read.
        for (auto& t : threads) t.join();
        EXPECT_EQ(made.load(), 1);
        EXPECT_EQ(refused.load(), 1);
    }
}

TEST_F(TidyStore, FinalStatesStayFinalAndFinishedAtFollowsTheState) {
    auto job = record("team-a");
    ASSERT_TRUE(job);
    // Moving time on makes finished_at differ from created_at, so the check can tell which moment
    // was stored.
    now += std::chrono::seconds(5);
    set_tidy_job_state(state, job->id, "done", std::nullopt, clock);
    EXPECT_EQ(load_current_tidy_job(state, "team-a")->finished_at, "2026-12-19T05:00:05.000Z");

    // Paused clears finished_at (on a job that is still open).
    put_job("open", "team-b", "running", "2026-12-01T00:00:00.000Z");
    // put_job leaves finished_at NULL for a running job. Planting a value first makes the later
    // NULL proof that pausing cleared it.
    local("UPDATE mail_tidy_jobs SET finished_at = 'x' WHERE id = 'open'");
    set_tidy_job_state(state, "open", "paused", "for a moment", clock);
    EXPECT_EQ(text("SELECT coalesce(finished_at, '<null>') || ' ' || note || ' ' || updated_at FROM "
                   "mail_tidy_jobs WHERE id = 'open'"),
              "<null> for a moment 2026-12-19T05:00:05.000Z");

    put_job("gone", "team-c", "cancelled", "2026-12-01T00:00:00.000Z");
    // The job is loaded, changed in memory and saved below, the way a worker holding an outdated
    // copy would do it.
    TidyJob cancelled = *load_current_tidy_job(state, "team-c");
    cancelled.phase = "group";
    cancelled.processed = 9;
    now += std::chrono::seconds(5);
    // Four writes follow against a cancelled job: progress, another final state, a return to
    // running, and a note. None may take effect, and updated_at must keep its old value too,
    // although the clock has moved on.
    save_tidy_progress(state, cancelled, clock);
    set_tidy_job_state(state, "gone", "done", std::nullopt, clock);
    set_tidy_job_state(state, "gone", "running", std::nullopt, clock);
    update_tidy_job(state, "gone", "note = ?1", {std::string("late")}, clock);
    EXPECT_EQ(text("SELECT state || ' ' || phase || ' ' || processed || ' ' || finished_at || ' ' || "
                   "updated_at || ' ' || coalesce(note, '<null>') FROM mail_tidy_jobs WHERE id = 'gone'"),
              "cancelled relabel 0 2026-12-01T00:00:00.000Z 2026-12-01T00:00:00.000Z <null>");

    auto state_text = read_tidy_job_state(state, "gone");
    ASSERT_TRUE(state_text);
    EXPECT_EQ(*state_text, "cancelled");
    // An unknown id gives an empty result, which callers can tell apart from any state text.
    EXPECT_FALSE(read_tidy_job_state(state, "no-such-job"));
}

TEST_F(TidyStore, ProgressIsSavedWholeAndPausingAllTouchesOnlyRunningJobs) {
    auto job = record("team-a");
    ASSERT_TRUE(job);
    job->phase = "relabel";
    job->cursor_id = "fetched:m9";
    job->processed = 15;
    job->total = 41;
    job->counters["changed"] = 3;
    job->counters["changedIds"] = {"m1", "m2", "m3"};
    job->failed_ids = {"m4"};
    save_tidy_progress(state, *job, clock);
    // No WHERE clause is needed, as the table holds just this one job so far.
    EXPECT_EQ(text("SELECT phase || ' ' || cursor_id || ' ' || processed || ' ' || total || ' ' || "
                   "failed_ids FROM mail_tidy_jobs"),
              "relabel fetched:m9 15 41 [\"m4\"]");
    const TidyJob loaded = *load_active_tidy_job(state, "team-a");
    // The counters are compared as a whole because they can hold arrays such as "changedIds" next
    // to plain numbers, and these must survive the round trip through JSON text.
    EXPECT_EQ(loaded.counters, job->counters);
    // An empty cursor has to be written as NULL. If the save skipped it, the old "fetched:m9"
    // would stay and a resumed job would start from the wrong place.
    job->cursor_id.reset();
    save_tidy_progress(state, *job, clock);
    EXPECT_EQ(text("SELECT coalesce(cursor_id, '<null>') FROM mail_tidy_jobs"), "<null>");

    // Every job gets its own team, since the unique index would reject a second running or paused
    // job for team-a.
    put_job("b-run", "team-b", "running", "2026-12-01T00:00:00.000Z");
    put_job("c-paused", "team-c", "paused", "2026-12-01T00:00:00.000Z");
    local("UPDATE mail_tidy_jobs SET note = 'mine' WHERE id = 'c-paused'");
    put_job("d-done", "team-d", "done", "2026-12-01T00:00:00.000Z");
    // The call takes no team, so it reaches the running jobs of team-a and team-b alike. A job
    // that was already paused keeps its own note, and a finished one is left alone.
    pause_running_tidy_jobs(state, "切换了空间，回到原空间后点继续");
    EXPECT_EQ(text("SELECT group_concat(team_id || ':' || state || ':' || coalesce(note, '-'), ' ') "
                   "FROM (SELECT * FROM mail_tidy_jobs ORDER BY team_id)"),
              "team-a:paused:切换了空间，回到原空间后点继续 team-b:paused:切换了空间，回到原空间后点继续 "
              "team-c:paused:mine team-d:done:-");
}

TEST_F(TidyStore, DamagedColumnsReadAsTheirDefaults) {
    // One team per row lets load_current_tidy_job pick exactly the damaged row under test. The
    // counters column in turn holds an empty object, text that is not JSON, an object with one
    // known and one unknown key, and an array.
    put_job("j1", "t1", "done", "2026-12-01T00:00:00.000Z", "{}");
    put_job("j2", "t2", "done", "2026-12-01T00:00:00.000Z", "not json");
    put_job("j3", "t3", "done", "2026-12-01T00:00:00.000Z", "{\"changed\":4,\"extra\":\"kept\"}");
    put_job("j4", "t4", "done", "2026-12-01T00:00:00.000Z", "[1]",
            "{\"since\":\"\",\"untaggedOnly\":1}");
    local("UPDATE mail_tidy_jobs SET steps = 'oops', failed_ids = '[\"a\", 3, \"b\"]' WHERE id = 'j4'");

    EXPECT_EQ(load_current_tidy_job(state, "t1")->counters, default_tidy_counters());
    EXPECT_EQ(load_current_tidy_job(state, "t2")->counters, default_tidy_counters());
    // A stored object is laid over the defaults: "changed" becomes 4, the unknown "extra" is kept,
    // and the other keys hold their default values.
    json expected = default_tidy_counters();
    expected["changed"] = 4;
    expected["extra"] = "kept";
    EXPECT_EQ(load_current_tidy_job(state, "t3")->counters, expected);
    // Damage is contained per column. The array is not an object, so the counters fall back to the
    // defaults; the number 1 is not a JSON boolean, so untagged_only reads as false; unparsable
    // steps read as an empty list; and the 3 among the failed ids is dropped while "a" and "b"
    // stay.
    const TidyJob damaged = *load_current_tidy_job(state, "t4");
    EXPECT_EQ(damaged.counters, default_tidy_counters());
    EXPECT_FALSE(damaged.scope.since);
    EXPECT_TRUE(damaged.scope.mailbox_ids.empty());
    EXPECT_FALSE(damaged.scope.untagged_only);
    EXPECT_TRUE(damaged.steps.empty());
    EXPECT_EQ(damaged.failed_ids, (std::vector<std::string>{"a", "b"}));

    // A column of the wrong type fails the row, which then reads as no job.
    local("UPDATE mail_tidy_jobs SET total = 'many' WHERE id = 'j1'");
    // SQLite stores 'many' as text even in an INTEGER column, because it cannot be converted to a
    // number.
    EXPECT_FALSE(load_current_tidy_job(state, "t1"));
    EXPECT_EQ(collect_json_array_strings(json{{"a", 1}}), std::vector<std::string>{});
    // Elements that are not strings are skipped, and a nested array is not flattened, so "y" does
    // not appear.
    EXPECT_EQ(collect_json_array_strings(json::array({"x", nullptr, json::array({"y"}), "z"})),
              (std::vector<std::string>{"x", "z"}));
}

TEST_F(TidyStore, CurrentJobIsTheActiveOneElseTheNewest) {
    EXPECT_FALSE(load_current_tidy_job(state, "team-a"));
    // The rows go in as old, new, mid, so that neither the first nor the last inserted is the
    // newest by created_at.
    put_job("old", "team-a", "done", "2026-12-01T00:00:00.000Z");
    put_job("new", "team-a", "cancelled", "2026-12-03T00:00:00.000Z");
    put_job("mid", "team-a", "failed", "2026-12-02T00:00:00.000Z");
    EXPECT_FALSE(load_active_tidy_job(state, "team-a"));
    EXPECT_EQ(load_current_tidy_job(state, "team-a")->id, "new");
    // This job was created a month before the others yet wins, because being unfinished outranks
    // being recent.
    put_job("open", "team-a", "paused", "2026-11-01T00:00:00.000Z");
    EXPECT_EQ(load_current_tidy_job(state, "team-a")->id, "open");
    EXPECT_FALSE(load_current_tidy_job(state, "team-b"));

    // Without a database the two calls differ: loading answers as if there were no job, while
    // inserting reports a 500 with a message.
    AppState no_database;
    EXPECT_FALSE(load_current_tidy_job(no_database, "team-a"));
    auto refused = insert_tidy_job(no_database, team("team-a"), {"group"}, {}, 0, 0, 0);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().status, 500);
    EXPECT_TRUE(refused.error().message.starts_with("读本机库失败：")) << refused.error().message;
}

TEST_F(TidyStore, RetentionKeepsFiveFinishedJobsAndThoseStillGrouping) {
    // Seven finished jobs on consecutive days, f1 the oldest. Odd ones are done and even ones
    // cancelled, so both final states count towards the limit.
    for (int i = 1; i <= 7; ++i)
        put_job(fmt::format("f{}", i), "team-a", i % 2 ? "done" : "cancelled",
                fmt::format("2026-12-0{}T00:00:00.000Z", i));
    put_job("other-team", "team-b", "done", "2026-01-01T00:00:00.000Z");
    local("INSERT INTO mail_tidy_group_items (job_id, email_id, status, created_at, updated_at) VALUES "
          "('f1', 'm1', 'pending', 'x', 'x'), ('f2', 'm2', 'completed', 'x', 'x')");
    // Recording a job triggers the pruning. The newest five finished jobs, f3 to f7, stay; of the
    // two beyond the limit, f1 stays because its group item is pending, and f2 goes because its
    // item is completed. The even older job of team-b is not touched.
    auto job = record("team-a");
    ASSERT_TRUE(job);
    EXPECT_EQ(text("SELECT group_concat(id, ' ') FROM (SELECT id FROM mail_tidy_jobs WHERE team_id = "
                   "'team-a' AND state != 'running' ORDER BY id)"),
              "f1 f3 f4 f5 f6 f7");
    EXPECT_EQ(text("SELECT count(*) FROM mail_tidy_jobs WHERE team_id = 'team-b'"), "1");
    // f2 went, and its group item with it.
    EXPECT_EQ(text("SELECT group_concat(job_id) FROM mail_tidy_group_items"), "f1");

    // A plain SQL delete removes the pending item as well, so the cleanup is done by the foreign
    // key and does not depend on store code.
    local("DELETE FROM mail_tidy_jobs WHERE id = 'f1'");
    EXPECT_EQ(text("SELECT count(*) FROM mail_tidy_group_items"), "0");
}

}  // namespace
}  // namespace corvane
