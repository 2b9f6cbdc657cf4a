// One refresh batch of a tidy job's grouped mail: 100 pending items against the stand-in's
// worker queue, beside the one gateway read of the same 100 queue rows alone. Target: the local
// reads and writes add at most 50 ms to the read. Reports both wall times and their difference.
// target: BM_TidyGroupRefreshBatch local_ms <= 50 ms
#include <benchmark/benchmark.h>

#include <chrono>
#include <fmt/format.h>

#include "api/tidy/group_progress.h"
#include "base/database.h"
#include "tidy_bench_world.h"

namespace corvane {
namespace {

constexpr int kItems = 100;
constexpr int kRuns = 10;

using RefreshWorld = TidyBenchWorld;

void BM_TidyGroupRefreshBatch(benchmark::State& bench) {
    RefreshWorld world;
    world.open();
    const RequestContext context = world.context();
    nlohmann::json rows = nlohmann::json::array();
    std::vector<std::string> keys;
    for (int i = 0; i < kItems; ++i) {
        // The suffix m000 to m099 matches the email_id of the local items inserted below, so both
        // formats must change together.
        keys.push_back(fmt::format("work-claim:m{:03}", i));
        rows.push_back({{"organization_id", world.organization_id}, {"team_id", world.team_id},
                        {"job_type", "work_claim"}, {"dedupe_key", keys.back()}, {"status", "queued"}});
    }
    world.standin->control("POST", "rows/worker_jobs", rows);
    {
        // The handle lives only in this block and is gone before the timed loop starts.
        auto db = open_database(*world.state.db_path);
        std::string values;
        for (int i = 0; i < kItems; ++i)
            values += fmt::format("{}('j1', 'm{:03}', 'pending', 'x', 'x')", i ? ", " : "", i);
        (void)db->exec(
            "INSERT INTO mail_tidy_jobs (id, team_id, organization_id, profile_id, steps, scope, "
            "phase, created_at, updated_at) VALUES ('j1', 't', 'o', 'p', '[]', '{}', 'group', 'x', 'x');"
            "INSERT INTO mail_tidy_group_items (job_id, email_id, status, created_at, updated_at) VALUES " +
            values);
    }
    GatewayQuery read = scope_filter(context);
    read.query_param("select", "id,dedupe_key,status,last_error")
        .query_in_strings("dedupe_key", keys)
        .query_param_number("limit", kItems);

    double refresh_ms = 0, read_ms = 0;
    for (auto _ : bench) {
        // Each run times the read right before the refresh, so both are measured under like
        // conditions.
        for (int run = 0; run < kRuns; ++run) {
            auto start = std::chrono::steady_clock::now();
            auto rows_read = select_or_reply(context, "worker_jobs", read);
            read_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            // A short reply would time a smaller read and inflate local_ms, so it marks the
            // benchmark as failed.
            if (!rows_read || rows_read->size() != kItems) bench.SkipWithError("queue read failed");

            start = std::chrono::steady_clock::now();
            auto refreshed = refresh_tidy_group_batch(world.state, context, "j1");
            refresh_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            if (!refreshed) bench.SkipWithError("refresh failed");
        }
    }
    // With one iteration this is 10: refreshes of 300 ms and reads of 100 ms in total give a
    // local_ms of (300 - 100) / 10 = 20.
    const double runs = static_cast<double>(bench.iterations()) * kRuns;
    bench.counters["refresh_ms"] = refresh_ms / runs;
    bench.counters["read_alone_ms"] = read_ms / runs;
    bench.counters["local_ms"] = (refresh_ms - read_ms) / runs;
}
BENCHMARK(BM_TidyGroupRefreshBatch)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace corvane
