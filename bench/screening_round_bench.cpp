// One screening round of 20 due jobs against the gateway stand-in, the screening workflow
// answering after 200 ms. Reports the round's wall time beside the ideal for four threads
// (5 × 200 ms) and the gateway requests the round sent per job.
#include <benchmark/benchmark.h>

#include <chrono>

#include "api/screening/round.h"
#include "api/screening/screening_world.h"

namespace corvane {
namespace {

constexpr int kJobs = 20;
constexpr int kAnswerDelayMs = 200;

class RoundWorld : public test_support::ScreeningWorld {
public:
    void TestBody() override {}
    void open() {
        SetUp();
        GatewayClient client = *state.access.gateway;
        client.desktop_screening = true;
        state.access.gateway = std::make_shared<const GatewayClient>(client);
        add_label("billing");
    }
    using ScreeningWorld::add_mail;
    using ScreeningWorld::mailbox_id;
    using ScreeningWorld::standin;
    using ScreeningWorld::state;
};

void BM_ScreeningRoundOfTwentyJobs(benchmark::State& bench) {
    RoundWorld world;
    world.open();
    double wall_ms = 0, requests = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        world.standin->control("DELETE", "scripts");
        for (int i = 0; i < kJobs; ++i) world.add_mail();
        world.standin->script({{"name", "tessaline-email-screening"},
                               {"reply",
                                {{"delayMs", kAnswerDelayMs},
                                 {"body",
                                  {{"success", true},
                                   {"data", {{"importance", "high"}, {"action_type", "fyi"}}}}}}},
                               {"sticky", true}});
        // The shell data and the app switch are warm, as in a running program.
        (void)gateway_request_context(world.state);
        world.standin->control("DELETE", "requests");
        bench.ResumeTiming();

        const auto start = std::chrono::steady_clock::now();
        run_screening_round(world.state, {world.mailbox_id});
        const auto took = std::chrono::steady_clock::now() - start;

        bench.PauseTiming();
        std::size_t done = 0;
        for (const auto& row : world.standin->control("GET", "rows/email_ai_jobs"))
            done += row["status"] == "completed";
        if (done % kJobs != 0) bench.SkipWithError("not every job completed");
        wall_ms += std::chrono::duration<double, std::milli>(took).count();
        requests += static_cast<double>(world.standin->requests("*").size());
        bench.ResumeTiming();
    }
    const double runs = static_cast<double>(bench.iterations());
    bench.counters["wall_ms"] = wall_ms / runs;
    bench.counters["ideal_ms"] = 5.0 * kAnswerDelayMs;
    bench.counters["requests_per_job"] = requests / runs / kJobs;
}

BENCHMARK(BM_ScreeningRoundOfTwentyJobs)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace corvane
