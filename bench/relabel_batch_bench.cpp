// The relabel engine and the untagged pages against the gateway stand-in.
// - One POST onboarding/labels/relabel of 15 analysed mails with the stand-in's ORL answering
//   after 100 ms: four workers make four waves, so the bound is 400 ms; target under 500 ms.
// - One untagged page in mode "untagged_inbox" over a team holding 100,000 mails, beside one page
//   in mode "untagged": wall time and gateway requests of each (target: the same number of
//   requests, and under twice the wall time). The page's mails are being analysed, so nothing is
//   written and every run sees the same page.
// target: BM_RelabelPageOf15 wall_ms <= 500 ms
// target: BM_UntaggedPageOver100k untagged_inbox_requests / untagged_requests <= 1
// target: BM_UntaggedPageOver100k wall_ratio < 2
#include <benchmark/benchmark.h>

#include <chrono>

#include "api/label_ai/label_ai_world.h"

namespace corvane {
namespace {

class BenchWorld : public test_support::LabelAiWorld {
public:
    void TestBody() override {}
    void open() { SetUp(); }
    using LabelAiWorld::orl_answers_subject;
    using LabelAiWorld::received_at;
    using LabelAiWorld::post;
    using LabelAiWorld::seed_label;
    using LabelAiWorld::seed_many;
    using LabelAiWorld::standin;
};

void BM_RelabelPageOf15(benchmark::State& bench) {
    BenchWorld world;
    world.open();
    world.seed_label("a");
    world.seed_many(15, [](int) { return nlohmann::json::object(); });
    world.standin->control("POST", "rows/orl_classify_answers",
                           {{{"subject", "Hello"}, {"classification", {{"key", "a"}}}, {"latency_ms", 100}}});
    (void)world.post("onboarding/labels/relabel", {{"offset", 15}});  // warms the shell data
    double wall_ms = 0;
    for (auto _ : bench) {
        const auto start = std::chrono::steady_clock::now();
        const auto answer = world.post("onboarding/labels/relabel", {{"offset", 0}});
        const auto took = std::chrono::steady_clock::now() - start;
        if (answer.status != 200 || answer.body["updated"] != 15)
            bench.SkipWithError(answer.raw.body.c_str());
        wall_ms += std::chrono::duration<double, std::milli>(took).count();
    }
    bench.counters["wall_ms"] = wall_ms / static_cast<double>(bench.iterations());
}
BENCHMARK(BM_RelabelPageOf15)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UntaggedPageOver100k(benchmark::State& bench) {
    BenchWorld world;
    world.open();
    world.seed_label("a");
    for (int chunk = 0; chunk < 10; ++chunk)
        world.seed_many(10'000, [chunk](int i) {
            return nlohmann::json{{"processing_status", "pending"},
                                  {"received_at", BenchWorld::received_at(chunk * 10'000 + i)}};
        });
    const nlohmann::json bodies[] = {nlohmann::json::object(), {{"inbox", "tab=all"}}};
    double wall_ms[2] = {0, 0}, requests[2] = {0, 0};
    for (const auto& body : bodies) (void)world.post("onboarding/labels/relabel-untagged", body);
    for (auto _ : bench) {
        for (int mode = 0; mode < 2; ++mode) {
            bench.PauseTiming();
            world.standin->control("DELETE", "requests");
            bench.ResumeTiming();
            const auto start = std::chrono::steady_clock::now();
            const auto answer = world.post("onboarding/labels/relabel-untagged", bodies[mode]);
            const auto took = std::chrono::steady_clock::now() - start;
            bench.PauseTiming();
            if (answer.status != 200 || answer.body["processed"] != 15)
                bench.SkipWithError(answer.raw.body.c_str());
            wall_ms[mode] += std::chrono::duration<double, std::milli>(took).count();
            requests[mode] += static_cast<double>(world.standin->requests("/api/*").size());
            bench.ResumeTiming();
        }
    }
    const double runs = static_cast<double>(bench.iterations());
    bench.counters["untagged_ms"] = wall_ms[0] / runs;
    bench.counters["untagged_inbox_ms"] = wall_ms[1] / runs;
    bench.counters["untagged_requests"] = requests[0] / runs;
    bench.counters["untagged_inbox_requests"] = requests[1] / runs;
    bench.counters["wall_ratio"] = wall_ms[1] / wall_ms[0];
}
BENCHMARK(BM_UntaggedPageOver100k)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace corvane
