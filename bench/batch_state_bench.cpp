// A batch of 100 "done" actions against the gateway stand-in, every gateway request delayed by
// 20 ms. Reports the batch's wall time beside the sum of its requests' delays: what the client
// adds on top of the gateway's own time, per mail.
#include <benchmark/benchmark.h>

#include <chrono>

#include "api/emails/batch_state.h"
#include "support/email_world.h"

namespace corvane {
namespace {

constexpr int kMails = 100;
constexpr int kDelayMs = 20;

// The API tests' world, driven by hand outside a test runner.
class BatchWorld : public test_support::EmailWorld {
public:
    void TestBody() override {}
    void open() { SetUp(); }
    using EmailWorld::seed_mail;
    using EmailWorld::standin;
    using EmailWorld::state;
};

void BM_BatchOfAHundredDoneActions(benchmark::State& bench) {
    BatchWorld world;
    world.open();
    double wall_ms = 0, delay_ms = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        world.standin->control("DELETE", "faults");
        nlohmann::json ids = nlohmann::json::array();
        for (int i = 0; i < kMails; ++i) ids.push_back(world.seed_mail({{"handling_state", "open"}}));
        ApiRequest request;
        request.body = nlohmann::json{{"action", "done"}, {"ids", ids}}.dump();
        // Warm the session and shell data, then delay every data-table request.
        (void)gateway_request_context(world.state);
        world.standin->control("DELETE", "requests");
        world.standin->fault({{"path", "/api/*"}, {"delayMs", kDelayMs}});
        bench.ResumeTiming();

        const auto start = std::chrono::steady_clock::now();
        auto reply = batch_email_action(world.state, request,
                                        [] { return std::chrono::system_clock::now(); });
        const auto took = std::chrono::steady_clock::now() - start;

        bench.PauseTiming();
        const auto answer = build_response(reply);
        if (answer.status != 200 || answer.body.find("\"failed\":0") == std::string::npos)
            bench.SkipWithError(answer.body.c_str());
        wall_ms += std::chrono::duration<double, std::milli>(took).count();
        delay_ms += static_cast<double>(world.standin->requests("/api/*").size()) * kDelayMs;
        bench.ResumeTiming();
    }
    const double runs = static_cast<double>(bench.iterations());
    bench.counters["wall_ms"] = wall_ms / runs;
    bench.counters["delays_ms"] = delay_ms / runs;
    bench.counters["client_ms_per_mail"] = (wall_ms - delay_ms) / runs / kMails;
}

BENCHMARK(BM_BatchOfAHundredDoneActions)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace corvane
