// One relabel page of a tidy job: 15 mails against the stand-in's ORL classifier answering each
// after 100 ms. Four workers bound the wall time at 4 × 100 ms (15 mails in four rounds), the
// sequential walk at 1.5 s; target: within 500 ms. Reports the wall time and the classifier calls.
// target: BM_TidyRelabelPage wall_ms <= 500 ms
#include <benchmark/benchmark.h>

#include <chrono>
#include <fmt/format.h>

#include "api/tidy/relabel.h"
#include "tidy_bench_world.h"

namespace corvane {
namespace {

constexpr int kMails = 15;
constexpr int kLatencyMs = 100;

using RelabelWorld = TidyBenchWorld;

void BM_TidyRelabelPage(benchmark::State& bench) {
    RelabelWorld world;
    world.open();
    world.standin->control("POST", "rows/email_labels",
                           {{"organization_id", world.organization_id}, {"team_id", world.team_id},
                            {"key", "bills"}, {"name", "bills"}, {"enabled", true}});
    const RequestContext context = world.context();
    const std::vector<EmailLabel> labels = *fetch_team_labels(context);
    std::vector<nlohmann::json> page;
    for (int i = 0; i < kMails; ++i) {
        nlohmann::json row = {{"subject", fmt::format("Invoice {}", i)}, {"ai_labels", nlohmann::json::array({"bills"})},
                              {"labels_edited_at", nullptr}, {"processing_status", "completed"}};
        row["id"] = world.seed_mail(row);
        world.standin->control("POST", "rows/orl_classify_answers",
                               {{"email_id", row["id"]}, {"classification", {{"key", "bills"}}},
                                {"latency_ms", kLatencyMs}});
        page.push_back(row);
    }
    double wall_ms = 0;
    for (auto _ : bench) {
        TidyJob job;
        job.counters = default_tidy_counters();
        const auto start = std::chrono::steady_clock::now();
        auto note = relabel_tidy_page(world.state, context, labels, job, page);
        wall_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (note || job.counters["unchanged"] != kMails) bench.SkipWithError("the page did not classify");
    }
    bench.counters["wall_ms"] = wall_ms / static_cast<double>(bench.iterations());
    bench.counters["four_worker_bound_ms"] = 4.0 * kLatencyMs;
    bench.counters["sequential_ms"] = static_cast<double>(kMails * kLatencyMs);
    bench.counters["classifier_calls"] =
        static_cast<double>(world.standin->control("GET", "rows/orl_classify_calls").size()) /
        static_cast<double>(bench.iterations());
}
BENCHMARK(BM_TidyRelabelPage)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace corvane
