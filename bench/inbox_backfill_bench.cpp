// The older-mail backfill and its count against one Dovecot:
// - 2,000 older messages backfilled in calls of 100 until exhausted (from a fresh database each
//   run), beside mbsync pulling the same 2,000 into a fresh Maildir in the same run, unflushed
//   and flushed;
// - the count of unfetched mail on an INBOX of 100,000 messages of which 99,000 are stored
//   locally, beside the bare UID SEARCH ALL on the same INBOX.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>

#include "app/migrations.h"
#include "base/database.h"
#include "fixtures/dovecot_fixture.h"
#include "fixtures/net_hooks.h"
#include "fixtures/test_certs.h"
#include "mail/imap_commands.h"
#include "mail/inbox_backfill.h"

namespace corvane {
namespace {

// Compares storing old mail in a local database with mbsync pulling the same messages, and
// counting missing mail with a plain listing of the same mailbox. One server holds two accounts: a
// small one that is fetched in full and a large one that is only listed. world() prepares both on
// first use, together with a database that already holds most of the large account's rows. The
// backfill gets a new database for each run, while the count reuses the prepared one. Results are
// checked against the constants here, so a wrong answer cannot pass as a fast one.
constexpr int kBackfill = 2000;
constexpr int kLarge = 100'000;
// The rest is what the count must find: 100,000 - 99,000 = 1,000.
constexpr int kLargeStored = 99'000;
const char* const kUser = "backfill@corvane.test";
const char* const kLargeUser = "large@corvane.test";
const char* const kPassword = "backfill-pw";
const char* const kMailbox = "bench-backfill";

// The text depends only on n and lines, so each start of the benchmark delivers the same mail. The
// To header names the small account even for mail delivered to the large one.
std::string message(int n, int lines) {
    std::string m = fmt::format(
        "From: Sender {0} <sender{0}@example.net>\r\nTo: {1}\r\nSubject: Old note {0}\r\n"
        "Date: Tue, 2 Jan 2024 03:04:05 +0000\r\nMessage-ID: <old-{0}@example.net>\r\n"
        "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n",
        n, kUser);
    for (int i = 0; i < lines; ++i)
        m += fmt::format("Line {} of note {}: the quick brown fox jumps over the lazy dog.\r\n", i, n);
    return m;
}

int run(const std::string& command) { return std::system(command.c_str()); }

// Replaces whatever an earlier run left at this path with a migrated database holding a single
// mailbox row. Use the returned path. Failure aborts the whole process, since nothing could be
// measured without the database.
std::filesystem::path fresh_database(const std::filesystem::path& path) {
    std::filesystem::remove(path);
    auto migrated = run_migrations(path);
    auto db = migrated ? open_database(*migrated) : Result<Db>(fail("no database"));
    // The row's id is the one both MailAccounts carry, so stored messages belong to an existing
    // mailbox.
    if (!db || !db->exec(fmt::format("INSERT INTO mailbox_connections (id, email, created_at, "
                                     "updated_at) VALUES ('{}', '{}', 't', 't')",
                                     kMailbox, kUser))) {
        std::fprintf(stderr, "benchmark database not ready\n");
        std::abort();
    }
    return *migrated;
}

// Members are destroyed in reverse order, so the server goes down while the name hooks, declared
// first, are still in place.
struct World {
    // The test resolver: the mail host names reach the fixture on loopback.
    std::unique_ptr<testing::ScopedNetHooks> hooks = std::make_unique<testing::ScopedNetHooks>();
    std::unique_ptr<testing::DovecotFixture> dovecot;
    std::filesystem::path scratch, large_db;
    MailAccount account, large;
};

World& world() {
    // Built on the first call, which each benchmark makes ahead of its loop; delivering 102,000
    // messages and inserting 99,000 rows is therefore never timed.
    static World w = [] {
        World made;
        made.dovecot = std::make_unique<testing::DovecotFixture>(std::vector<testing::DovecotUser>{
            {kUser, kPassword}, {kLargeUser, kPassword}});
        made.scratch = made.dovecot->folder() / "backfillbench";
        std::filesystem::create_directories(made.scratch);
        std::vector<std::string> old;
        // Sizes vary from 25 to 424 lines; message 3 gets 25 + 111 = 136. The large mailbox below
        // uses one line per message, as only its UIDs matter.
        for (int n = 0; n < kBackfill; ++n) old.push_back(message(n, 25 + (n * 37) % 400));
        made.dovecot->deliver_to_maildir(kUser, old, 1'700'000'000);
        std::vector<std::string> many;
        for (int n = 0; n < kLarge; ++n) many.push_back(message(n, 1));
        made.dovecot->deliver_to_maildir(kLargeUser, many, 1'700'000'000);
        const ServerSettings settings{"imap.corvane.test", made.dovecot->imaps_port(), true,
                                      "smtp.corvane.test", 465, SmtpSecurity::tls};
        made.account = MailAccount{kMailbox, kUser, settings, kPassword};
        // Shares its mailbox id with the other account. The rows do not mix, because each account
        // is used with its own database file.
        made.large = MailAccount{kMailbox, kLargeUser, settings, kPassword};

        // The large mailbox's local rows: 99,000 of its 100,000 UIDs, under its UIDVALIDITY.
        auto source = open_inbox_source(made.large);
        if (!source) {
            std::fprintf(stderr, "%s\n", source.error().full_text().c_str());
            std::abort();
        }
        made.large_db = fresh_database(made.scratch / "large.db");
        auto db = open_database(made.large_db);
        // One transaction around all the inserts; without it SQLite would commit each of the
        // 99,000 rows separately.
        if (!db || !db->exec("BEGIN")) std::abort();
        auto insert = db->prepare(
            "INSERT INTO email_messages (id, mailbox_id, folder, uid_validity, uid, received_at, "
            "created_at) VALUES (?1, ?2, 'INBOX', ?3, ?4, 't', 't')");
        for (int uid = 1; uid <= kLargeStored; ++uid) {
            // SQLite refuses to bind to a statement that has been stepped and not reset, so this
            // has to come before bind_all.
            insert->reset();
            // UIDs 1 to 99,000 are assumed to exist in the new mailbox, leaving 99,001 to 100,000
            // unfetched. The UIDVALIDITY is read from the server, because a UID identifies a
            // message only together with it.
            if (!insert->bind_all(fmt::format("l{}", uid), kMailbox,
                                  static_cast<std::int64_t>((*source)->uid_validity()),
                                  static_cast<std::int64_t>(uid)) ||
                !insert->run())
                std::abort();
        }
        if (!db->exec("COMMIT")) std::abort();
        return made;
    }();
    return w;
}

void BM_BackfillTwoThousandInCallsOfAHundred(benchmark::State& bench) {
    World& w = world();
    for (auto _ : bench) {
        bench.PauseTiming();
        // Creating and migrating the database happens while the clock is paused. Reusing the old
        // one would leave nothing to insert on the second run.
        const auto db = fresh_database(w.scratch / "run.db");
        bench.ResumeTiming();
        BackfillCursor cursor;
        std::size_t stored = 0;
        for (;;) {
            auto outcome =
                store_backfilled_messages(db, w.account, std::nullopt, cursor, std::chrono::seconds(60));
            if (!outcome) {
                bench.SkipWithError(outcome.error().full_text().c_str());
                return;
            }
            stored += outcome->inserted;
            // Each call continues where the previous one stopped. The UIDVALIDITY travels with the
            // position, which has no meaning under another one.
            cursor = BackfillCursor{outcome->next_cursor, outcome->uid_validity};
            if (outcome->exhausted) break;
        }
        // The inserted counts of all calls must add up to the full mailbox, so a skipped or
        // repeated message shows: 20 calls storing 100 each give 2,000.
        if (stored != kBackfill) bench.SkipWithError("not every message was stored");
    }
    // kIsRate divides by the elapsed time, here wall time because of UseRealTime: three runs in 12
    // s give 6,000 / 12 = 500 messages/s.
    bench.counters["msgs_per_s"] =
        benchmark::Counter(kBackfill * static_cast<double>(bench.iterations()),
                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BackfillTwoThousandInCallsOfAHundred)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// mbsync as configured for speed ("FSync no": nothing it writes is ever flushed to the disk), and
// at its own default, which flushes every message and its state as it goes. The sync pass lies
// between the two: its commits are not flushed, but its last copy of the log into the database
// file is, before the process ends, so what a pass stored survives a power cut after it.
void mbsync_pulls_the_same(benchmark::State& bench, bool flushed) {
    World& w = world();
    // Each variant writes its own configuration file, but both pull into the same Maildir.
    const auto conf = w.scratch / (flushed ? "mbsyncrc-flushed" : "mbsyncrc");
    const auto maildir = w.scratch / "mbsync";
    std::ofstream(conf) << fmt::format(
        "FSync {}\n\nIMAPAccount bench\nHost localhost\nPort {}\nUser {}\nPass {}\n"
        "SSLType IMAPS\nCertificateFile {}\n\nIMAPStore remote\nAccount bench\n\n"
        "MaildirStore local\nPath {}/\nInbox {}/inbox\n\nChannel bench\nFar :remote:\n"
        "Near :local:\nPatterns INBOX\nCreate Near\nSync Pull\nSyncState *\n",
        flushed ? "yes" : "no", w.dovecot->imaps_port(), kUser, kPassword,
        testing::test_certs().ca_file.string(), maildir.string(), maildir.string());
    for (auto _ : bench) {
        bench.PauseTiming();
        // Also removes the sync state that mbsync keeps in the Maildir, so each run pulls every
        // message again. This is done off the clock.
        std::filesystem::remove_all(maildir);
        std::filesystem::create_directories(maildir);
        bench.ResumeTiming();
        if (run(fmt::format("mbsync -q -c '{}' bench", conf.string())) != 0) {
            bench.SkipWithError("mbsync failed");
            return;
        }
    }
    bench.counters["msgs_per_s"] =
        benchmark::Counter(kBackfill * static_cast<double>(bench.iterations()),
                           benchmark::Counter::kIsRate);
}

void BM_MbsyncPullsTheSameTwoThousand(benchmark::State& bench) { mbsync_pulls_the_same(bench, false); }
BENCHMARK(BM_MbsyncPullsTheSameTwoThousand)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MbsyncPullsTheSameTwoThousandFlushed(benchmark::State& bench) {
    mbsync_pulls_the_same(bench, true);
}
BENCHMARK(BM_MbsyncPullsTheSameTwoThousandFlushed)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CountUnfetchedOfAHundredThousand(benchmark::State& bench) {
    World& w = world();
    for (auto _ : bench) {
        auto counted = count_unfetched_mail(w.large_db, w.large, std::nullopt, true);
        // The same answer is expected on every iteration, so the count must leave the stored rows
        // as they are.
        if (!counted || counted->count != kLarge - kLargeStored) {
            bench.SkipWithError(counted ? "wrong count" : counted.error().full_text().c_str());
            return;
        }
    }
}
BENCHMARK(BM_CountUnfetchedOfAHundredThousand)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The baseline for the count: connect, select, list and log out, with no database involved. What
// the count takes beyond this is the cost of its other work.
void BM_BareUidSearchAllOfAHundredThousand(benchmark::State& bench) {
    World& w = world();
    for (auto _ : bench) {
        auto session = imap_connect(imap_connect_params(w.large.settings, kLargeUser, kPassword));
        if (!session || !imap_select_folder(*session, "INBOX")) {
            bench.SkipWithError("no session");
            return;
        }
        auto uids = imap_list_all_uids(*session);
        (void)session->command("LOGOUT");
        // A truncated listing would make the baseline look too fast.
        if (!uids || uids->size() != static_cast<std::size_t>(kLarge)) {
            bench.SkipWithError("wrong listing");
            return;
        }
    }
}
BENCHMARK(BM_BareUidSearchAllOfAHundredThousand)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace corvane
