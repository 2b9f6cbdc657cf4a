// The rescreen preview of AI guidance over 100,000 matching mails of which 2,000 carry mail
// alerts (1 to 30 rows each), against the gateway stand-in. Counters: "requests" per preview
// (the aim: one count, one list and one page per 100 alert rows of the newest 200 mails),
// "alert_rows" among those 200, "wall_ms", "served_ms" (the stand-in's own serving time from
// arrival to the end of each answer) and "client_ms" (wall minus served: ours, with the HTTP
// client and the loopback connection; target below 20 ms).
//
// And the run state of a guidance test step built from a full stored state (5 results, 20
// carried entries): carried findings collected, current ones dropped, the state summarised
// (target below 20 µs).
// target: BM_RescreenPreview100k client_ms <= 20 ms
// target: BM_SummarizeFullTestRun time <= 20 us
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>

#include "api/guidance/guidance_test_world.h"
#include "api/guidance/looser.h"
#include "api/guidance/rescreen.h"
#include "api/guidance/test_runs.h"

namespace corvane {
namespace {

constexpr int kMails = 100000;
constexpr int kAlerted = 2000;

class BenchWorld : public test_support::GuidanceWorld {
public:
    void TestBody() override {}
    void open() {
        SetUp();
        standin->seed({{"settings", {{"maxRecordedRequests", 100000}}}});
    }
    using GuidanceWorld::forget_requests;
    using GuidanceWorld::organization_id;
    using GuidanceWorld::seed_version;
    using GuidanceWorld::standin;
    using GuidanceWorld::state;
    using GuidanceWorld::team_id;
};

int seed_mails(BenchWorld& world) {
    const auto newest = *parse_rfc3339("2026-03-01T00:00:00Z");
    int newest_alert_rows = 0;
    for (int start = 0; start < kMails; start += 5000) {
        nlohmann::json mails = nlohmann::json::array();
        nlohmann::json alerts = nlohmann::json::array();
        for (int i = start; i < start + 5000; ++i) {
            const std::string id = new_uuid_v4();
            mails.push_back({{"id", id}, {"organization_id", world.organization_id}, {"team_id", world.team_id},
                             {"subject", fmt::format("Mail {}", i)}, {"handling_state", "triaging"},
                             {"state_actor_type", "ai"}, {"processing_status", "completed"},
                             {"received_at", format_rfc3339_millis(newest - std::chrono::minutes(i))}});
            if (i % (kMails / kAlerted) != 0) continue;
            const int rows = 1 + (i / (kMails / kAlerted)) % 30;
            if (i < 200) newest_alert_rows += rows;
            for (int r = 0; r < rows; ++r)
                alerts.push_back({{"organization_id", world.organization_id}, {"email_message_id", id}});
        }
        world.standin->control("POST", "rows/email_messages", mails);
        world.standin->control("POST", "rows/mail_alerts", alerts);
    }
    return newest_alert_rows;
}

void BM_RescreenPreview100k(benchmark::State& bench) {
    BenchWorld world;
    world.open();
    world.seed_version("active", nlohmann::json::array());
    const int alert_rows = seed_mails(world);
    (void)preview_guidance_rescreen(world.state);  // warms the session and the connections

    double wall = 0, served = 0, requests = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        world.forget_requests();
        bench.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        ApiReply reply = preview_guidance_rescreen(world.state);
        const auto took = std::chrono::steady_clock::now() - start;
        bench.PauseTiming();
        if (!std::holds_alternative<JsonReply>(reply.form)) {
            bench.SkipWithError(std::get<ApiError>(reply.form).message.c_str());
            break;
        }
        for (const auto& request : world.standin->requests("/api/*")) {
            requests += 1;
            if (request.contains("servedMs")) served += request["servedMs"].get<double>();
        }
        wall += std::chrono::duration<double, std::milli>(took).count();
        bench.ResumeTiming();
    }
    const double runs = double(bench.iterations());
    bench.counters["requests"] = requests / runs;
    bench.counters["alert_rows"] = alert_rows;
    bench.counters["wall_ms"] = wall / runs;
    bench.counters["served_ms"] = served / runs;
    bench.counters["client_ms"] = (wall - served) / runs;
}
BENCHMARK(BM_RescreenPreview100k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

nlohmann::json full_state() {
    nlohmann::json results = nlohmann::json::array();
    for (int i = 0; i < 5; ++i) {
        const nlohmann::json side = {{"screening", {{"actionType", "reply_required"}, {"importance", "high"},
                                                    {"labels", {"billing", "clients"}}}},
                                     {"finance", nullptr}};
        results.push_back({{"emailId", new_uuid_v4()}, {"subject", fmt::format("请确认第 {} 号订单的交期", i)},
                           {"before", side}, {"after", side},
                           {"looserReasons", i % 2 == 0 ? nlohmann::json({"handling:reply_required->fyi"})
                                                        : nlohmann::json::array()},
                           {"error", nullptr}});
    }
    nlohmann::json carried = nlohmann::json::array();
    for (int i = 0; i < 20; ++i)
        carried.push_back({{"emailId", new_uuid_v4()}, {"subject", "发票"},
                           {"looserReasons", {"handling:reply_required->fyi", "importance:high->low"}}});
    return {{"looser", true}, {"tested", 5}, {"looserCount", 3}, {"failed", 0}, {"testedRevision", 7},
            {"testedAt", "2026-03-01T00:00:00.000Z"}, {"results", results}, {"looserCarried", carried},
            {"runId", new_uuid_v4()}};
}

void BM_SummarizeFullTestRun(benchmark::State& bench) {
    const nlohmann::json previous = full_state();
    const auto now = std::chrono::system_clock::now();
    for (auto _ : bench) {
        // As a step does: the carried findings are handed on to the drop, which keeps what it moves.
        nlohmann::json carried = collect_carried_looser(previous, 7, true);
        const nlohmann::json& results = previous["results"];
        nlohmann::ordered_json run = summarize_test_run(results, 7, now);
        benchmark::DoNotOptimize(drop_current_looser(std::move(carried), results));
        benchmark::DoNotOptimize(run);
    }
}
BENCHMARK(BM_SummarizeFullTestRun)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvane
