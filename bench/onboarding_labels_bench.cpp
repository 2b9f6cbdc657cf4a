// GET onboarding/labels against a stand-in holding 100,000 mails of the team. Seven gateway
// requests make the reply (four counts, the catalogue, the app switch, the sample); the four
// counts run at once, so with every request delayed 20 ms the delays add up to 5 x 20 ms, not
// 7 x 20 ms. The run without a delay gives the stand-in's own time, measured in the same run.
#include <benchmark/benchmark.h>

#include <chrono>

#include "api/label_ai/label_ai_world.h"

namespace corvane {
namespace {

constexpr int kDelayMs = 20;

class BenchWorld : public test_support::LabelAiWorld {
public:
    void TestBody() override {}
    void open() { SetUp(); }
    using LabelAiWorld::call;
    using LabelAiWorld::received_at;
    using LabelAiWorld::seed_label;
    using LabelAiWorld::seed_many;
    using LabelAiWorld::standin;
};

void BM_OnboardingLabelsOver100k(benchmark::State& bench) {
    const bool delayed = bench.range(0) != 0;
    BenchWorld world;
    world.open();
    world.seed_label("a");
    for (int chunk = 0; chunk < 10; ++chunk)
        world.seed_many(10'000, [chunk](int i) {
            return nlohmann::json{{"subject", fmt::format("Mail {}", i)},
                                  {"received_at", BenchWorld::received_at(chunk * 10'000 + i)}};
        });
    (void)world.call("GET", "onboarding/labels");  // shell data and the app switch's memo
    if (delayed)
        world.standin->control("POST", "faults", {{"path", "/api/*"}, {"delayMs", kDelayMs}});
    double wall_ms = 0, requests = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        world.standin->control("DELETE", "requests");
        bench.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        const auto answer = world.call("GET", "onboarding/labels");
        const auto took = std::chrono::steady_clock::now() - start;
        bench.PauseTiming();
        if (answer.status != 200 || answer.body["synced"] != 100'000)
            bench.SkipWithError(answer.raw.body.c_str());
        wall_ms += std::chrono::duration<double, std::milli>(took).count();
        requests += static_cast<double>(world.standin->requests("/api/*").size());
        bench.ResumeTiming();
    }
    const double runs = static_cast<double>(bench.iterations());
    bench.counters["wall_ms"] = wall_ms / runs;
    bench.counters["table_requests"] = requests / runs;
}
BENCHMARK(BM_OnboardingLabelsOver100k)->Arg(0)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace corvane
