// The two bin steps every sync round runs:
// - following 2,500 deletions made elsewhere over 10,000 local bin rows, beside the time of the
//   same gateway reads alone (the local part is the difference);
// - the retention sweep with nothing to purge over 100,000 local mails of 50 KB raw source each.
#include <benchmark/benchmark.h>

#include <chrono>

#include "app/migrations.h"
#include "base/database.h"
#include "mail/mail_records.h"
#include "support/email_world.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using Clock = std::chrono::steady_clock;

// Keeps fractions, so 1,500 microseconds come back as 1.5. The steady clock is not moved by
// changes to the system time.
double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Opens the test fixture to a plain function: the using lines make the members the benchmark needs
// public, and open() runs the set-up that a test runner would otherwise call.
class BinWorld : public test_support::EmailWorld {
public:
    void TestBody() override {}
    void open() { SetUp(); }
    using EmailWorld::context;
    using EmailWorld::organization_id;
    using EmailWorld::standin;
    using EmailWorld::state;
    using EmailWorld::team_id;
};

// Turns a failed statement into an exception, so a broken set-up ends the run instead of timing a
// store without its rows.
void exec_or_die(Db& db, const std::string& sql) {
    if (auto ran = db.exec(sql); !ran) throw std::runtime_error(ran.error().full_text());
}

// A fixed instant in place of the real clock. The rows' ages are counted back from it and the
// measured calls receive it as their present, so a deletion is as old in one run as in the next.
const SysTime kNow = SysTime(std::chrono::seconds(1'767'225'600));

// The counters carry the result. The library's own time also covers the UPDATE that restores the
// rows and the bare gateway reads, as the timer is not paused for them.
void BM_FollowTwoThousandFiveHundredDeletions(benchmark::State& bench) {
    BinWorld world;
    world.open();
    const std::string mailbox = new_uuid_v4();
    const std::string deleted_at = format_rfc3339_millis(kNow - std::chrono::hours(48));
    auto db = open_database(*world.state.db_path);
    exec_or_die(*db, "INSERT INTO mailbox_connections (id, email, created_at, updated_at) VALUES ('" +
                         mailbox + "', 'box@corvane.test', 't', 't')");
    // 10,000 registered local rows in the bin, 2,500 of them deleted elsewhere in the window.
    std::vector<nlohmann::json> gateway;
    {
        // One transaction for all 10,000 rows, so that SQLite commits once and not once per row.
        auto transaction = begin_immediate(*db);
        auto stmt = db->prepare(
            "INSERT INTO email_messages (id, mailbox_id, folder, uid_validity, uid, received_at, "
            "created_at, registered, deleted_at) VALUES (?1, ?2, 'INBOX', 1, ?3, 't', 't', 1, ?4)");
        for (int n = 0; n < 10'000; ++n) {
            const std::string id = new_uuid_v4();
            // SQLite refuses new bindings on a statement that has been stepped and not reset.
            stmt->reset();
            (void)stmt->bind_all(id, mailbox, n, deleted_at);
            (void)stmt->run();
            // Row n goes to index n of the gateway list, which lets the id reads below pick the
            // old deletions by position. The local rows all carry the recent deletion time; the
            // gateway's copies differ from 2,500 on.
            if (n < 2'500) {
                gateway.push_back({{"id", id},
                                   {"organization_id", world.organization_id},
                                   {"team_id", world.team_id},
                                   {"mailbox_id", mailbox},
                                   {"provider_message_id", "1:" + std::to_string(n)},
                                   {"deleted_at", deleted_at}});
            } else {
                // Deleted long ago elsewhere: read again by id in every round.
                gateway.push_back({{"id", id},
                                   {"organization_id", world.organization_id},
                                   {"team_id", world.team_id},
                                   {"mailbox_id", mailbox},
                                   {"provider_message_id", "1:" + std::to_string(n)},
                                   {"deleted_at", "2025-01-01T00:00:00.000Z"}});
            }
        }
        (void)transaction->commit();
    }
    world.standin->control("POST", "rows/email_messages", gateway);
    auto context = world.context();
    double whole_ms = 0, reads_ms = 0;
    for (auto _ : bench) {
        // Each round finds the 2,500 live here again, as the first round after them would.
        exec_or_die(*db, "UPDATE email_messages SET deleted_at = NULL WHERE uid < 2500");
        auto start = Clock::now();
        // The first 2,500 deletions are 48 hours old, within the 744-hour window used below, while
        // the other 7,500 lie before it and have to be asked for by id.
        auto changed = follow_remote_deletions(mail_context(world.state), {mailbox}, kNow);
        whole_ms += ms_since(start);
        if (!changed) bench.SkipWithError(changed.error().message.c_str());

        // The same gateway reads alone: three pages of the window, 75 reads by id.
        start = Clock::now();
        // Offsets 0, 1,000 and 2,000 fetch pages of 1,000, 1,000 and 500 rows. The 2,500 rows
        // share one deletion time, so the id in the sort order is what keeps a row from moving
        // between pages.
        for (std::size_t offset = 0; offset <= 2'000; offset += 1'000) {
            GatewayQuery query = scope_filter(context);
            query.query_param("select", "id,deleted_at,purged_at")
                .query_in_strings("mailbox_id", std::vector<std::string>{mailbox})
                .query_filter("deleted_at", "gte", format_rfc3339_millis(kNow - std::chrono::hours(744)))
                .query_order("deleted_at.desc,id.asc")
                .query_param_number("limit", 1000)
                .query_param_number("offset", offset);
            (void)gateway_select(*context.tables, context.access_token, "email_messages", query);
        }
        std::vector<std::string> ids;
        // Collects the 7,500 older ids; at 75 reads that is 100 ids a read.
        for (std::size_t i = 2'500; i < gateway.size(); ++i) ids.push_back(gateway[i]["id"]);
        GatewayQuery by_id;
        by_id.query_param("select", "id,deleted_at").query_param_number("limit", ids.size());
        (void)gateway_get_by_ids(context, "email_messages", "id", ids, by_id);
        // This span includes building the queries and the id list, so their small cost is taken
        // off the local part too.
        reads_ms += ms_since(start);
    }
    // The sums become means per round: 900 ms whole and 600 ms of reads over 3 rounds give 300,
    // 200 and a local part of 100.
    const double runs = static_cast<double>(bench.iterations());
    bench.counters["whole_ms"] = whole_ms / runs;
    bench.counters["gateway_reads_ms"] = reads_ms / runs;
    bench.counters["local_part_ms"] = (whole_ms - reads_ms) / runs;
}
BENCHMARK(BM_FollowTwoThousandFiveHundredDeletions)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_SweepWithNothingToPurgeOver100kMails(benchmark::State& bench) {
    test_support::TempDir dir;
    auto path = *run_migrations(dir.path() / "quillnest.db");
    auto db = open_database(path);
    exec_or_die(*db, "INSERT INTO mailbox_connections (id, email, created_at, updated_at) VALUES "
                     "('mb', 'box@corvane.test', 't', 't')");
    // 100,000 mails of 50 KB each; 1 in 100 in the bin, deleted a day ago.
    exec_or_die(*db,
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
                "INSERT INTO email_messages (id, mailbox_id, folder, uid_validity, uid, received_at, "
                "created_at, raw, registered, deleted_at) SELECT 'm' || i, 'mb', 'INBOX', 1, i, 't', "
                "'t', zeroblob(51200), i % 2, CASE WHEN i % 100 = 0 THEN '" +
                    format_rfc3339_millis(kNow - std::chrono::hours(24)) + "' END FROM n");
    for (auto _ : bench) {
        // A sweep that purges nothing leaves the store as it was, so iterations need no reset.
        // This rests on a deletion 24 hours old still being within the retention time.
        auto unregistered = purge_expired_deleted_emails(*db, SweepRows::unregistered, kNow);
        auto registered = purge_expired_deleted_emails(*db, SweepRows::registered, kNow);
        // The two result checks stand before the sum because a failed result has no count to read.
        if (!unregistered || !registered || *unregistered + *registered != 0)
            bench.SkipWithError("the sweep purged or failed");
    }
}
// The fixed count spares the library's trial runs, which would build the large store again for
// each attempt.
BENCHMARK(BM_SweepWithNothingToPurgeOver100kMails)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace
}  // namespace corvane
