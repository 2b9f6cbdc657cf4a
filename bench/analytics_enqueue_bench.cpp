// The analytics thread writes every tracked event to analytics.db before anything is sent, one
// statement at a time. This measures the event writer (screen, record, insert, trim at 5000 rows)
// beside a plain INSERT of the same bodies through the same SQLite wrapper, in events per second.
// The writer should reach at least a third of the plain rate.
// target: BM_EnqueueEvent time / BM_PlainInsert <= 3

#include <benchmark/benchmark.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "analytics/event_record.h"
#include "analytics/queue.h"
#include "base/uuid.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

// A work action's properties, the most common event shape.
TrackedEvent sample_event() {
    return TrackedEvent{"work_completed",
                        {{"work_id", "3f1c6a2e-9d4b-4e0a-8c77-2b1f5e9d0a11"},
                         {"app_id", "bills"},
                         {"action", "done"},
                         {"from_status", "todo"}},
                        std::chrono::system_clock::now()};
}

Db open_queue(const std::filesystem::path& folder) {
    auto db = open_analytics_queue(folder / "analytics.db");
    if (!db) throw std::runtime_error(db.error().full_text());
    return std::move(*db);
}

// Fills the queue to its limit first, so every write also trims one row, as in a long offline run.
void fill(Db& db) {
    auto begun = begin_immediate(db);
    for (int i = 0; i < 5000; ++i)
        (void)insert_queue_row(db, new_uuid_v4(), "work_completed", "{}", i, "");
    (void)begun->commit();
}

void BM_EnqueueEvent(benchmark::State& state) {
    test_support::TempDir dir;
    Db db = open_queue(dir.path());
    fill(db);
    SharedAnalytics shared;
    shared.state.persisted.install_id = "inst_0123456789abcdef0123456789abcdef";
    shared.state.session_id = new_uuid_v4();
    const TrackedEvent event = sample_event();
    for (auto _ : state) enqueue_event(db, event, &shared, nullptr);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EnqueueEvent)->Unit(benchmark::kMicrosecond);

void BM_PlainInsert(benchmark::State& state) {
    test_support::TempDir dir;
    Db db = open_queue(dir.path());
    fill(db);
    AnalyticsState analytics;
    analytics.persisted.install_id = "inst_0123456789abcdef0123456789abcdef";
    analytics.session_id = new_uuid_v4();
    const TrackedEvent event = sample_event();
    const std::string body = build_event_record(event, event.properties, analytics).dump();
    std::int64_t n = 0;
    for (auto _ : state) {
        auto stmt = db.prepare_cached(
            "INSERT INTO analytics_queue (event_id, event_name, body, created_at, owner) "
            "VALUES (?1, ?2, ?3, ?4, ?5)");
        (void)(*stmt)->bind_all(std::to_string(++n) + "-plain", event.name, body, n, "");
        (void)(*stmt)->run();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainInsert)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvane
