// A changed reminder hour with 5000 open dated works of a team space, all owned by the member, each
// with its pending due-date reminders (two, four for a bills work), re-planned from 09:00 to 08:00
// through the scheme handler against the gateway stand-in. The PATCH answers before the re-plan,
// which runs behind it on the blocking pool; the benchmark waits for its end.
// The stand-in records how long it served each request (arrival to the end of the answer); the
// median of those times stands for its request time. Counters: "wall_ms" (the PATCH's answer),
// "replan_ms" (from the PATCH to the re-plan's end), "requests", "median_request_ms", "peer_ms"
// (requests × median), "own_share" ((replan − peer) / replan), and "served_ms" and
// "own_share_served" with the stand-in's summed times in place of requests × median. What is left
// beside the stand-in's time is ours: the planning, the HTTP client and the loopback connection.
//
// Targets (release build): wall_ms ≤ 300; own_share < 0.10; replan_ms no more than the 337 s
// the re-plan took when it ran inside the PATCH.
// target: BM_RescheduleTeamSpace5000 wall_ms <= 300 ms
// target: BM_RescheduleTeamSpace5000 own_share < 0.10
// target: BM_RescheduleTeamSpace5000 replan_ms <= 337000 ms
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "api/works/reschedule.h"
#include "api/works/works_world.h"

namespace corvane {
namespace {

constexpr int kWorks = 5000;

class BenchWorld : public test_support::WorksWorld {
public:
    void TestBody() override {}
    // The test world on a stand-in that lives long enough for one run of 30,000 requests and keeps
    // them all in its log.
    void open() {
        SetUp();
        standin = std::make_unique<test_support::Standin>(1200);
        standin->reset();
        set_desktop_screening(std::nullopt);  // the gateway access, reopened on the new stand-in
        standin->seed({{"settings", {{"maxRecordedRequests", 100000}}}});
        seed_spaces("member");
    }
    using WorksWorld::call;
    using WorksWorld::forget_requests;
    using WorksWorld::org;
    using WorksWorld::profile_id;
    using WorksWorld::sales;
    using WorksWorld::seed_rows;
    using WorksWorld::standin;
    using WorksWorld::use_space;
};

void seed_works(BenchWorld& world) {
    nlohmann::json works = nlohmann::json::array(), reminders = nlohmann::json::array();
    for (int i = 0; i < kWorks; ++i) {
        const std::string id = new_uuid_v4();
        // Due days spread over 2030, each at 23:59:59 Shanghai time; reminded at 09:00 there.
        const auto due = std::chrono::sys_days{std::chrono::year{2030} / 1 / 1} + std::chrono::days{i % 360};
        const auto text = [](std::chrono::sys_days day, const char* clock) {
            const std::chrono::year_month_day date{day};
            return fmt::format("{:04}-{:02}-{:02}{}", int(date.year()), unsigned(date.month()),
                               unsigned(date.day()), clock);
        };
        works.push_back({{"id", id}, {"organization_id", world.org}, {"team_id", world.sales},
                         {"title", fmt::format("Invoice {}", i)}, {"status", "todo"},
                         {"app_id", i % 4 == 0 ? nlohmann::json("bills") : nlohmann::json(nullptr)},
                         {"owner_profile_id", world.profile_id}, {"due_at", text(due, "T15:59:59Z")}});
        const bool bills = i % 4 == 0;
        for (int days : bills ? std::vector<int>{3, 1, 0, -1} : std::vector<int>{1, 0})
            reminders.push_back({{"id", new_uuid_v4()}, {"work_id", id}, {"organization_id", world.org},
                                 {"team_id", world.sales}, {"status", "pending"}, {"days_before", days},
                                 {"recipient_profile_id", world.profile_id}, {"nudge_no", nullptr},
                                 {"remind_at", text(due - std::chrono::days{days}, "T01:00:00.000Z")},
                                 {"dedupe_key", fmt::format("work:{}:{}:{}", id, text(due, ""), days)}});
    }
    world.seed_rows("works", works);
    world.seed_rows("work_reminders", reminders);
    world.seed_rows("team_work_notify_prefs",
                    {{{"organization_id", world.org}, {"profile_id", world.profile_id}, {"remind_hour", 9}}});
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(values.size() / 2), values.end());
    return values[values.size() / 2];
}

void BM_RescheduleTeamSpace5000(benchmark::State& bench) {
    BenchWorld world;
    world.open();
    world.use_space(world.sales);
    seed_works(world);
    (void)world.call("GET", "me/work-notify");  // warms the session and the connections

    double wall = 0, replan = 0, requests = 0, peer = 0, medians = 0, summed = 0;
    int hour = 9;
    for (auto _ : bench) {
        bench.PauseTiming();
        world.forget_requests();
        hour = hour == 9 ? 8 : 9;
        const std::string body = nlohmann::json{{"remindHour", hour}}.dump();
        bench.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        auto answer = world.call("PATCH", "me/work-notify", body);
        const auto took = std::chrono::steady_clock::now() - start;
        const bool finished = wait_for_reminder_replans(world.org, world.sales, std::chrono::minutes(30));
        const auto replanned = std::chrono::steady_clock::now() - start;
        bench.PauseTiming();
        if (answer.status != 200) {
            bench.SkipWithError(answer.body.dump().c_str());
            break;
        }
        if (!finished) {
            bench.SkipWithError("the re-plan did not end within 30 minutes");
            break;
        }
        const auto sent = world.standin->requests("/api/*");
        if (sent.size() < std::size_t(kWorks) * 3) {
            bench.SkipWithError(fmt::format("only {} requests: the works were not re-planned", sent.size()).c_str());
            break;
        }
        // What the stand-in spent on each request, from its arrival to the end of its answer.
        std::vector<double> served;
        for (const auto& request : sent)
            if (request.contains("servedMs")) served.push_back(request["servedMs"].get<double>());
        const double middle = median(served);
        for (double ms : served) summed += ms;
        medians += middle;
        requests += double(sent.size());
        peer += double(sent.size()) * middle;
        wall += std::chrono::duration<double, std::milli>(took).count();
        replan += std::chrono::duration<double, std::milli>(replanned).count();
        bench.ResumeTiming();
    }
    const double runs = double(bench.iterations());
    bench.counters["wall_ms"] = wall / runs;
    bench.counters["replan_ms"] = replan / runs;
    bench.counters["median_request_ms"] = medians / runs;
    bench.counters["requests"] = requests / runs;
    bench.counters["peer_ms"] = peer / runs;
    bench.counters["own_share"] = (replan - peer) / replan;
    // The same share against the stand-in's whole time in place of requests × median.
    bench.counters["served_ms"] = summed / runs;
    bench.counters["own_share_served"] = (replan - summed) / replan;
}

BENCHMARK(BM_RescheduleTeamSpace5000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
}  // namespace corvane
