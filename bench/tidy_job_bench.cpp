// A relabel-only tidy job run by the processing round's tidy step alone, round after round, over
// 2,000 stand-in mails with the ORL classifier answering each after 20 ms. The classifier bounds
// the wall time at 2,000 / 4 × 20 ms = 10 s; target: within 15 s. Reports the rounds and the
// gateway requests per mail besides the classifier's (target: at most 2), and the wall time of one
// unit over 2,000 and over 100,000 mails in scope (a unit's cost must not grow with the scope).
// target: BM_TidyRelabelJob wall_ms <= 15000 ms
// target: BM_TidyRelabelJob requests_per_mail_besides_orl <= 2
#include <benchmark/benchmark.h>

#include <chrono>
#include <fmt/format.h>

#include "api/tidy/round.h"
#include "tidy_bench_world.h"

namespace corvane {
namespace {

class JobWorld : public TidyBenchWorld {
public:

    void prepare(int count) {
        standin->control("POST", "rows/email_labels",
                         {{"organization_id", organization_id}, {"team_id", team_id}, {"key", "bills"},
                          {"name", "bills"}, {"enabled", true}});
        standin->control("POST", "rows/orl_classify_answers",
                         {{"subject", "Hello"}, {"classification", {{"key", "bills"}}}, {"latency_ms", 20}});
        for (int done = 0; done < count; done += 10'000) {
            nlohmann::json rows = nlohmann::json::array();
            for (int i = done; i < std::min(count, done + 10'000); ++i)
                rows.push_back({{"id", fmt::format("00000000-0000-4000-8000-{:012}", i)},
                                {"organization_id", organization_id}, {"team_id", team_id},
                                {"subject", "Hello"}, {"processing_status", "completed"},
                                {"ai_labels", nlohmann::json::array()}, {"labels_edited_at", nullptr},
                                {"received_at", "2026-12-01T08:00:00.000Z"}});
            standin->seed({{"rows", {{"email_messages", rows}}}});
        }
    }

    TidyJob start() {
        auto job = insert_tidy_job(state, context(), {"relabel"}, TidyScope{}, 0, 0, 0, TidyJobStart{"relabel", {}, {}});
        if (!job) throw std::runtime_error(job.error().message);
        return *job;
    }
};

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_TidyRelabelJob(benchmark::State& bench) {
    constexpr int kMails = 2000;
    JobWorld world;
    world.open();
    world.prepare(kMails);
    for (auto _ : bench) {
        const TidyJob job = world.start();
        world.standin->control("DELETE", "requests");
        int rounds = 0;
        const auto start = std::chrono::steady_clock::now();
        while (rounds < 1000 && *read_tidy_job_state(world.state, job.id) == "running") {
            run_tidy_round(world.state);
            ++rounds;
        }
        bench.counters["wall_ms"] = ms_since(start);
        bench.counters["rounds"] = rounds;
        const double all = static_cast<double>(world.standin->requests().size());
        const double classifier = static_cast<double>(world.standin->requests("*desktop-orl-classify").size());
        bench.counters["requests_per_mail_besides_orl"] = (all - classifier) / kMails;
        bench.counters["classifier_bound_ms"] = kMails / 4.0 * 20;
        const auto done = load_current_tidy_job(world.state, world.context().team_id);
        if (!done || done->state != "done" || done->processed != kMails) bench.SkipWithError("the job did not finish");
    }
}
BENCHMARK(BM_TidyRelabelJob)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TidyRelabelUnitByScope(benchmark::State& bench) {
    const int scope = static_cast<int>(bench.range(0));
    JobWorld world;
    world.open();
    world.prepare(scope);
    const RequestContext context = world.context();
    const std::vector<EmailLabel> labels = *fetch_team_labels(context);
    double wall = 0;
    for (auto _ : bench) {
        TidyJob job = world.start();
        const auto start = std::chrono::steady_clock::now();
        auto outcome = run_tidy_job(world.state, context, labels, job);
        wall += ms_since(start);
        if (!outcome || outcome->count != 15) bench.SkipWithError("the unit did not run a page");
        set_tidy_job_state(world.state, job.id, "cancelled", std::nullopt);
    }
    bench.counters["unit_ms"] = wall / static_cast<double>(bench.iterations());
}
BENCHMARK(BM_TidyRelabelUnitByScope)->Arg(2000)->Arg(100'000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace corvane
