// Parsing and storing fetched mail: every message of the test corpora (real-world and malformed
// mail, and our own real-world shapes), parsed alone and parsed and stored in one transaction
// per pass on a real SQLite file, as a sync batch stores it; GMime alone on the same bytes as the
// anchor for the parse.
// target: BM_ParseCorpus time / BM_GMimeAloneCorpus <= 1.5
// target: BM_ParseAndStoreCorpus mails_per_s >= 8000

#include <benchmark/benchmark.h>
#include <gmime/gmime.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/database.h"
#include "mail/mime_parse.h"
#include "mail/store_message.h"
#include "app/migrations.h"
#include "support/build_paths.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(test_support::source_dir()) / "tests" / "fixtures";

const std::vector<std::string>& corpus() {
    static const std::vector<std::string> messages = [] {
        std::vector<std::string> out;
        for (const char* dir : {"mail-mikel", "mail"}) {
            for (const auto& entry : fs::recursive_directory_iterator(kFixtures / dir)) {
                if (entry.path().extension() != ".eml") continue;
                std::ifstream in(entry.path(), std::ios::binary);
                std::stringstream ss;
                ss << in.rdbuf();
                out.push_back(ss.str());
            }
        }
        return out;
    }();
    return messages;
}

std::size_t corpus_bytes() {
    std::size_t n = 0;
    for (const auto& m : corpus()) n += m.size();
    return n;
}

void BM_ParseCorpus(benchmark::State& state) {
    const auto& messages = corpus();
    for (auto _ : state) {
        for (const auto& raw : messages) benchmark::DoNotOptimize(parse_message(raw));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * messages.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus_bytes()));
    state.SetLabel("items/s = messages/s");
}
BENCHMARK(BM_ParseCorpus)->Unit(benchmark::kMillisecond);

// The anchor: GMime alone building its message tree from the same bytes, nothing read from it.
// What parse_message adds on top is ours.
void BM_GMimeAloneCorpus(benchmark::State& state) {
    const auto& messages = corpus();
    g_mime_init();
    // Our parse keeps the conversion modules of the charsets it meets loaded for the life of the
    // process; without them GMime loads and unloads a module for every conversion. One untimed
    // parse of the corpus first, so that GMime here runs as it does beside our parse, whether or
    // not BM_ParseCorpus ran before it in this process.
    for (const auto& raw : messages) benchmark::DoNotOptimize(parse_message(raw));
    for (auto _ : state) {
        for (const auto& raw : messages) {
            GMimeStream* stream = g_mime_stream_mem_new_with_buffer(raw.data(), raw.size());
            GMimeParser* parser = g_mime_parser_new_with_stream(stream);
            GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
            benchmark::DoNotOptimize(message);
            if (message != nullptr) g_object_unref(message);
            g_object_unref(parser);
            g_object_unref(stream);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * messages.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus_bytes()));
    state.SetLabel("items/s = messages/s");
}
BENCHMARK(BM_GMimeAloneCorpus)->Unit(benchmark::kMillisecond);

void store_passes(benchmark::State& state, const fs::path& file) {
    const auto& messages = corpus();
    auto path = run_migrations(file);
    if (!path) {
        state.SkipWithError(path.error().full_text().c_str());
        return;
    }
    auto db = open_database(*path);
    // The connection set up as the sync pass sets up its own: commits only write the log, this
    // connection never checkpoints (the store's checkpointer copies the log on a connection and
    // thread of its own, so that copy is not the storing thread's cost and is done untimed
    // below), and the page cache holds a whole transaction.
    if (!db || !db->exec("PRAGMA synchronous = NORMAL; PRAGMA wal_autocheckpoint = 0; "
                         "PRAGMA cache_size = -16384") ||
        !db->exec("INSERT INTO mailbox_connections (id, email, created_at, updated_at) "
                         "VALUES ('mb', 'me@example.com', 't', 't')")) {
        state.SkipWithError("database set-up failed");
        return;
    }
    std::uint32_t uid_validity = 0;
    for (auto _ : state) {
        // Every message a new row, as new mail is: the rows of the pass before go first (not
        // timed). Kept, they would be found by Message-ID under the other UIDVALIDITY and only
        // moved to their new numbers, which is the re-key after a renumbering, not a store.
        state.PauseTiming();
        if (!db->exec("DELETE FROM email_messages WHERE mailbox_id = 'mb'") ||
            !db->exec("PRAGMA wal_checkpoint(TRUNCATE)")) {
            state.SkipWithError("clearing the pass before failed");
            return;
        }
        state.ResumeTiming();
        ++uid_validity;
        auto tx = begin_immediate(*db);
        // Asked once per transaction, as the sync pass's writer asks it.
        const auto rekey_possible = inbox_rekey_possible(*db, "mb", uid_validity);
        if (!rekey_possible) {
            state.SkipWithError("the re-key probe failed");
            return;
        }
        std::uint32_t uid = 0;
        for (const auto& raw : messages) {
            FetchedMessage m{raw, ++uid, SysTime(std::chrono::seconds(1700000000 + uid_validity)),
                             false};
            benchmark::DoNotOptimize(store_fetched_messages(*db, "mb", uid_validity, m,
                                                            std::nullopt, *rekey_possible));
        }
        if (!tx || !tx->commit()) state.SkipWithError("commit failed");
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * messages.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus_bytes()));
    state.counters["mails_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations() * messages.size()), benchmark::Counter::kIsRate);
    state.SetLabel("items/s = messages/s");
}

void BM_ParseAndStoreCorpus(benchmark::State& state) {
    fs::path dir =
        fs::temp_directory_path() / ("corvane-bench-store-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    store_passes(state, dir / "quillnest.db");
    fs::remove_all(dir);
}
BENCHMARK(BM_ParseAndStoreCorpus)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane
