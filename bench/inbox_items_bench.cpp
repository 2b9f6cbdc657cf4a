// Building a page of inbox items: the local additions (every mirrored mailbox's address and the
// previews of the page's mails, 500 ids a statement) and one item object per row, on a real
// quillnest.db holding 100,000 mails in five mailboxes. Target: under 10 ms for 100 rows.
// target: BM_InboxItemsPage/100 time <= 10 ms
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "api/inbox/items.h"
#include "app/migrations.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

struct ItemsWorld {
    test_support::TempDir dir;
    std::filesystem::path path;
    std::vector<nlohmann::json> rows;

    ItemsWorld() {
        path = *run_migrations(dir.path() / "quillnest.db");
        auto db = open_database(path);
        auto tx = begin_immediate(*db);
        for (int m = 0; m < 5; ++m)
            (void)db->exec(fmt::format(
                "INSERT INTO mailbox_connections (id, email, status, created_at, updated_at) "
                "VALUES ('mb{0}', 'box{0}@example.com', 'connected', 't', 't')",
                m));
        auto insert = db->prepare(
            "INSERT INTO email_messages (id, mailbox_id, folder, uid_validity, uid, body_preview, "
            "received_at, created_at) VALUES (?1, ?2, 'INBOX', 1, ?3, ?4, 't', 't')");
        for (int i = 0; i < 100'000; ++i) {
            insert->reset();
            (void)insert->bind_all(fmt::format("{:08x}-0000-4000-8000-000000000000", i),
                                   fmt::format("mb{}", i % 5), i,
                                   std::string("A preview of the mail body, as the list shows it."));
            (void)insert->run();
        }
        (void)tx->commit();
        // The benchmark below copies its rows from the front of this vector, so 1001, its largest
        // argument, is also the least this loop may make.
        for (int i = 0; i < 1001; ++i) {
            // The step of 97 spreads the page over the table instead of taking neighbours. The
            // highest product is 1000 * 97 = 97,000, so the modulo doesn't wrap yet and the ids
            // are distinct. n % 5 repeats the mailbox choice of the insert: i = 3 gives n = 291,
            // stored in mb1.
            const int n = (i * 97) % 100'000;
            rows.push_back({{"email_id", fmt::format("{:08x}-0000-4000-8000-000000000000", n)},
                            {"mailbox_id", fmt::format("mb{}", n % 5)},
                            {"subject", "Subject"},
                            {"received_at", "2026-03-01T10:00:00.000Z"},
                            {"ai_labels", {"a", "b"}},
                            {"importance_score", "0.5"},
                            {"conversation_id", "c"},
                            {"conversation_latest_at", "2026-03-01T10:00:00.000Z"}});
        }
    }
};

// Built on the first call and kept until exit, so both page sizes, and any repeated runs the
// library makes to settle its iteration count, share one store.
ItemsWorld& world() {
    static ItemsWorld w;
    return w;
}

void BM_InboxItemsPage(benchmark::State& state) {
    auto& w = world();
    const std::vector<nlohmann::json> rows(w.rows.begin(), w.rows.begin() + state.range(0));
    for (auto _ : state) {
        // Opening the database is inside the timed loop, so each iteration pays for a new
        // connection as well as for the page.
        auto db = open_database(w.path);
        auto additions = load_inbox_local_additions(*db, {}, rows);
        auto items = inbox_items_of_rows(rows, *additions);
        benchmark::DoNotOptimize(items);
    }
}
// 1001 is one id past two full statements of 500, so that page needs a third statement for a
// single id.
BENCHMARK(BM_InboxItemsPage)->Arg(100)->Arg(1001)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane
