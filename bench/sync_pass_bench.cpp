// A sync pass that brings 2,000 new messages above the cursor into the local database (after a
// first pass took the newest 200), as a whole process (the sync pass tool), beside mbsync
// pulling the same 2,000 new messages from the same Dovecot into a Maildir in the same run. Both
// start every run from the state their first pass left. The ratio is printed when the run ends.
//
// What is ours is held apart from what is the disk's. The pass stores each mail's raw source and
// its text, and both go through the log into the database file: it hands the file system about
// four times the bytes mbsync writes once into its Maildir (written_MB: some 150 MB against 35),
// and the copies of the log, which SQLite flushes so that a power cut cannot tear the database,
// wait for the disk to take them. mbsync set to flush nothing waits for no disk at all. So the
// pass is held to that mbsync with both writing into memory (a tmpfs), where the time left is
// the wire, the reading and the storing; on the disk it is held to mbsync at its own default,
// which flushes each message it pulls (the pass flushes at its log's copies and at its end).
// The pass on the disk beside the unflushed mbsync on the disk is printed at the end of the run.
// target: BM_CorvaneSyncPassInMemory time / BM_MbsyncPullInMemory <= 1.0
// target: BM_CorvaneSyncPass time / BM_MbsyncPullsTheSameTwoThousandFlushed <= 1.0
//
// BM_CorvaneSyncPassOnFullStore makes the same pass with the first pass's rows added to the
// scale benchmarks' store of 100,000 mails in five other mailboxes (bench/mail_store_fixture.h):
// target within 1.2 times the pass on the nearly empty store. BM_CorvaneSyncPassOnFullStoreInMemory
// makes it on a copy of that store in memory, its ratio to the pass in memory printed when the run
// ends, to tell the disk's share from the work on the larger indexes. A mail's id is a random
// UUID, so on the full store nearly every new mail lands on a leaf page of the id index of its
// own (some 1,200 leaves there, 27 on the nearly empty store): about 1,200 more pages read and
// rewritten, through the log and into the file at scattered places.
// target: BM_CorvaneSyncPassOnFullStore time / BM_CorvaneSyncPass <= 1.2
//
// Each of these also reports written_MB: the bytes the process handed to the file system (its
// block output) in its fastest run; nothing for the runs in memory.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/database.h"
#include "fixtures/dovecot_fixture.h"
#include "fixtures/test_certs.h"
#include "app/migrations.h"
#include "support/build_paths.h"
#include "mail_store_fixture.h"
#include "memory_folder.h"

namespace corvane {
namespace {

constexpr int kFirst = 200;
constexpr int kNew = 2000;
const char* const kUser = "syncbench@corvane.test";
const char* const kPassword = "syncbench-pw";
const char* const kMailbox = "bench-mailbox";

std::string bench_message(int n) {
    std::string m = fmt::format(
        "From: Sender {0} <sender{0}@example.net>\r\nTo: {1}\r\nSubject: Sync note {0}\r\n"
        "Date: Tue, 2 Jan 2025 03:04:05 +0000\r\nMessage-ID: <sync-{0}@example.net>\r\n"
        "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n",
        n, kUser);
    const int lines = 25 + (n * 37) % 400;
    for (int i = 0; i < lines; ++i) {
        m += fmt::format("Line {} of note {}: the quick brown fox jumps over the lazy dog.\r\n", i,
                         n);
    }
    return m;
}

int run(const std::string& command) { return std::system(command.c_str()); }

// mbsync pulling the server's INBOX into `maildir`, its state kept there, nothing flushed.
void write_mbsync_config(const std::filesystem::path& conf, std::uint16_t port,
                         const std::filesystem::path& maildir) {
    std::ofstream(conf) << fmt::format(
        "FSync no\n\nIMAPAccount bench\nHost localhost\nPort {}\nUser {}\nPass {}\n"
        "SSLType IMAPS\nCertificateFile {}\n\nIMAPStore remote\nAccount bench\n\n"
        "MaildirStore local\nPath {}/\nInbox {}/inbox\n\nChannel bench\nFar :remote:\n"
        "Near :local:\nPatterns INBOX\nCreate Near\nSync Pull\nSyncState *\n",
        port, kUser, kPassword, testing::test_certs().ca_file.string(), maildir.string(),
        maildir.string());
}

struct World {
    std::unique_ptr<testing::DovecotFixture> dovecot;
    std::filesystem::path scratch, first_db, mbsync_conf, mbsync_first;
};

World& world() {
    static World w = [] {
        World made;
        made.dovecot = std::make_unique<testing::DovecotFixture>(
            std::vector<testing::DovecotUser>{{kUser, kPassword}});
        made.scratch = made.dovecot->folder() / "syncbench";
        std::filesystem::create_directories(made.scratch);
        std::vector<std::string> first;
        for (int i = 0; i < kFirst; ++i) first.push_back(bench_message(i));
        made.dovecot->deliver_to_maildir(kUser, first);

        // Our first pass: the newest 200 into a fresh database.
        made.first_db = made.scratch / "first.db";
        auto migrated = run_migrations(made.first_db);
        auto db = migrated ? open_database(*migrated) : Result<Db>(fail("no database"));
        if (!db || !db->exec(fmt::format("INSERT INTO mailbox_connections (id, email, created_at, "
                                         "updated_at) VALUES ('{}', '{}', 't', 't')",
                                         kMailbox, kUser))) {
            std::fprintf(stderr, "benchmark database not ready\n");
            std::abort();
        }
        made.first_db = *migrated;
        // mbsync's first pull of the same 200, its state kept beside the Maildir.
        made.mbsync_conf = made.scratch / "mbsyncrc";
        made.mbsync_first = made.scratch / "mbsync-first";
        write_mbsync_config(made.mbsync_conf, made.dovecot->imaps_port(), made.scratch / "mbsync");
        if (run(fmt::format("{} '{}' {} '{}' '{}' {} '{}' >/dev/null", test_support::sync_pass_tool(),
                            made.first_db.string(), made.dovecot->imaps_port(), kUser, kPassword,
                            kMailbox, testing::test_certs().ca_file.string())) != 0 ||
            run(fmt::format("mkdir -p '{0}' && mbsync -q -c '{1}' bench && cp -a '{0}' '{2}'",
                            (made.scratch / "mbsync").string(), made.mbsync_conf.string(),
                            made.mbsync_first.string())) != 0) {
            std::fprintf(stderr, "first passes failed\n");
            std::abort();
        }
        std::vector<std::string> more;
        for (int i = kFirst; i < kFirst + kNew; ++i) more.push_back(bench_message(i));
        made.dovecot->deliver_to_maildir(kUser, more);
        return made;
    }();
    return w;
}

struct Best {
    double corvane = 0, mbsync = 0, on_full_store = 0, corvane_in_memory = 0, mbsync_in_memory = 0;
    double on_full_store_in_memory = 0;
    ~Best() {
        if (corvane_in_memory > 0 && on_full_store_in_memory > 0) {
            std::printf("\nThe same pass on top of %d stored mails, in memory: %.0f ms, %.2f × the "
                        "pass on the nearly empty store in memory\n",
                        bench_support::scale_store_size(), on_full_store_in_memory * 1e3,
                        on_full_store_in_memory / corvane_in_memory);
        }
        if (corvane_in_memory > 0 && mbsync_in_memory > 0) {
            std::printf("\nThe same, both writing into memory: corvane %.0f ms, mbsync %.0f ms, "
                        "corvane / mbsync time = %.2f\n",
                        corvane_in_memory * 1e3, mbsync_in_memory * 1e3,
                        corvane_in_memory / mbsync_in_memory);
        }
        if (corvane > 0 && on_full_store > 0) {
            std::printf("\nThe same pass on top of %d stored mails: %.0f ms, %.2f × the pass on the "
                        "nearly empty store\n",
                        bench_support::scale_store_size(), on_full_store * 1e3, on_full_store / corvane);
        }
        if (corvane <= 0 || mbsync <= 0) return;
        std::printf("\nSync of %d new messages above the cursor, whole process, best run:\n", kNew);
        std::printf("  corvane sync pass  %8.0f ms\n  mbsync             %8.0f ms\n", corvane * 1e3,
                    mbsync * 1e3);
        std::printf("  corvane / mbsync time = %.2f\n", corvane / mbsync);
    }
} best;

// Block output of the processes this one has waited for so far, in bytes (the kernel counts it
// when a page of a file is first dirtied, so it counts what the file system is given to write,
// whether or not the process waits for the disk).
double children_written_bytes() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_oublock) * 512;
}

double timed(benchmark::State& state, const std::string& prepare, const std::string& command) {
    double fastest = 0, written = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (run(prepare) != 0) {
            state.SkipWithError(("prepare failed: " + prepare).c_str());
            return 0;
        }
        const double written_before = children_written_bytes();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        if (run(command) != 0) {
            state.SkipWithError(("command failed: " + command).c_str());
            return 0;
        }
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (fastest == 0 || took < fastest) {
            fastest = took;
            written = children_written_bytes() - written_before;
        }
    }
    state.counters["msgs_per_s"] = kNew / fastest;
    state.counters["written_MB"] = written / 1e6;
    return fastest;
}

// The pass into `db` as a shell command that succeeds when it stored all new mails.
// CORVANE_BENCH_WRAP puts a command before the pass (perf record, strace -tt, time) to see where
// its time goes.
std::string pass_command(World& w, const std::filesystem::path& db) {
    const char* wrap = std::getenv("CORVANE_BENCH_WRAP");
    return fmt::format("{} '{}' '{}' {} '{}' '{}' {} '{}' | grep -q 'created {}'", wrap ? wrap : "",
                       test_support::sync_pass_tool(), db.string(), w.dovecot->imaps_port(), kUser,
                       kPassword, kMailbox, testing::test_certs().ca_file.string(), kNew);
}

void BM_CorvaneSyncPass(benchmark::State& state) {
    World& w = world();
    const auto db = w.scratch / "run.db";
    const std::string prepare =
        fmt::format("rm -f '{0}' '{0}-wal' '{0}-shm' && cp '{1}' '{0}' && sync '{0}'", db.string(),
                    w.first_db.string());
    best.corvane = timed(state, prepare, pass_command(w, db));
}
BENCHMARK(BM_CorvaneSyncPass)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The runs in memory: the pass's database and log, mbsync's Maildir; the pass on the full store
// also a copy of that store.
constexpr std::uint64_t kMemoryNeeded = 512ull << 20;
constexpr std::uint64_t kFullStoreMemoryNeeded = 3ull << 30;

const std::filesystem::path& memory_folder() { return bench_support::memory_folder(kMemoryNeeded); }

void BM_CorvaneSyncPassInMemory(benchmark::State& state) {
    World& w = world();
    if (memory_folder().empty()) {
        state.SkipWithError(bench_support::no_memory_folder(kMemoryNeeded).c_str());
        return;
    }
    const auto db = memory_folder() / "run.db";
    const std::string prepare = fmt::format("rm -f '{0}' '{0}-wal' '{0}-shm' && cp '{1}' '{0}'",
                                            db.string(), w.first_db.string());
    best.corvane_in_memory = timed(state, prepare, pass_command(w, db));
}
BENCHMARK(BM_CorvaneSyncPassInMemory)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The first pass's database merged into a copy of the scale store: its mailbox, with its cursor,
// and its 200 mails beside the store's mails.
const std::filesystem::path& full_first_db() {
    static const std::filesystem::path path = [] {
        World& w = world();
        const auto made = w.scratch / "full-first.db";
        std::filesystem::copy_file(bench_support::scale_store(), made,
                                   std::filesystem::copy_options::overwrite_existing);
        auto db = open_database(made);
        const std::string merge = fmt::format(
            "ATTACH '{}' AS first; BEGIN; "
            "INSERT INTO main.mailbox_connections SELECT * FROM first.mailbox_connections; "
            "INSERT INTO main.email_messages SELECT * FROM first.email_messages; "
            "INSERT INTO main.email_attachments SELECT * FROM first.email_attachments; COMMIT; "
            "DETACH first; PRAGMA wal_checkpoint(TRUNCATE)",
            w.first_db.string());
        if (!db || !db->exec(merge)) {
            std::fprintf(stderr, "the full store could not take the first pass's rows\n");
            std::abort();
        }
        return made;
    }();
    return path;
}

void BM_CorvaneSyncPassOnFullStore(benchmark::State& state) {
    World& w = world();
    const auto db = w.scratch / "run-full.db";
    // The copy is written out before the pass: otherwise the pass's first fsync (a checkpoint)
    // waits for the whole fresh 2.5 GB copy to reach the disk, which the pass on the small
    // store never pays, and the ratio measures the copy.
    const std::string prepare =
        fmt::format("rm -f '{0}' '{0}-wal' '{0}-shm' && cp '{1}' '{0}' && sync '{0}'", db.string(),
                    full_first_db().string());
    best.on_full_store = timed(state, prepare, pass_command(w, db));
}
BENCHMARK(BM_CorvaneSyncPassOnFullStore)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same on a copy of the full store in memory, removed after its runs.
void BM_CorvaneSyncPassOnFullStoreInMemory(benchmark::State& state) {
    World& w = world();
    const auto& folder = bench_support::memory_folder(kFullStoreMemoryNeeded);
    if (folder.empty()) {
        state.SkipWithError(bench_support::no_memory_folder(kFullStoreMemoryNeeded).c_str());
        return;
    }
    const auto db = folder / "run-full.db";
    const std::string prepare = fmt::format("rm -f '{0}' '{0}-wal' '{0}-shm' && cp '{1}' '{0}'",
                                            db.string(), full_first_db().string());
    best.on_full_store_in_memory = timed(state, prepare, pass_command(w, db));
    for (const char* end : {"", "-wal", "-shm"}) std::filesystem::remove(db.string() + end);
}
BENCHMARK(BM_CorvaneSyncPassOnFullStoreInMemory)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MbsyncPull(benchmark::State& state) {
    World& w = world();
    const std::string prepare =
        fmt::format("rm -rf '{0}' && cp -a '{1}' '{0}'", (w.scratch / "mbsync").string(),
                    w.mbsync_first.string());
    // The same wrapper as the pass's, so that both sides can be measured the same way.
    const char* wrap = std::getenv("CORVANE_BENCH_WRAP");
    const std::string command =
        fmt::format("{} mbsync -q -c '{}' bench", wrap ? wrap : "", w.mbsync_conf.string());
    best.mbsync = timed(state, prepare, command);
}
BENCHMARK(BM_MbsyncPull)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// mbsync as above, its Maildir (and the state its first pull left there) in memory.
void BM_MbsyncPullInMemory(benchmark::State& state) {
    World& w = world();
    if (memory_folder().empty()) {
        state.SkipWithError(bench_support::no_memory_folder(kMemoryNeeded).c_str());
        return;
    }
    const auto maildir = memory_folder() / "mbsync";
    const auto conf = memory_folder() / "mbsyncrc";
    write_mbsync_config(conf, w.dovecot->imaps_port(), maildir);
    const std::string prepare = fmt::format("rm -rf '{0}' && cp -a '{1}' '{0}'", maildir.string(),
                                            w.mbsync_first.string());
    best.mbsync_in_memory =
        timed(state, prepare, fmt::format("mbsync -q -c '{}' bench", conf.string()));
}
BENCHMARK(BM_MbsyncPullInMemory)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace corvane
