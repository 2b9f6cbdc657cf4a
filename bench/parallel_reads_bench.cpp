// The runner of parallel gateway reads: tasks that each block 5 ms, run by `join_all_boxed` (at
// most eight at once) beside the same tasks run one after another in the same run; the floor is
// ceil(n/8) × 5 ms ("floor_ms"). And the cost of one call with empty tasks.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "api/remote/parallel_reads.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

std::vector<ParallelJob<JsonRows>> blocking_tasks(std::size_t n, std::chrono::milliseconds hold) {
    std::vector<ParallelJob<JsonRows>> tasks;
    for (std::size_t i = 0; i < n; ++i)
        tasks.push_back([hold]() -> ApiResult<JsonRows> {
            std::this_thread::sleep_for(hold);
            return JsonRows{nlohmann::json(1)};
        });
    return tasks;
}

void BM_JoinAllBoxedBlockingTasks(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        auto rows = join_all_boxed(blocking_tasks(n, 5ms));
        if (!rows) state.SkipWithError(rows.error().message.c_str());
    }
    state.counters["floor_ms"] = static_cast<double>((n + 7) / 8) * 5.0;
}
BENCHMARK(BM_JoinAllBoxedBlockingTasks)->Arg(1)->Arg(4)->Arg(9)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SameTasksOneAfterAnother(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        for (auto& task : blocking_tasks(n, 5ms)) benchmark::DoNotOptimize(task());
    }
}
BENCHMARK(BM_SameTasksOneAfterAnother)->Arg(1)->Arg(4)->Arg(9)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_JoinAllBoxedEmptyTasks(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        auto rows = join_all_boxed(blocking_tasks(n, 0ms));
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_JoinAllBoxedEmptyTasks)->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace corvane
