// The app centre and the onboarding status against a stand-in that delays every data-table
// request 20 ms, so the figures show how the requests line up rather than the stand-in's own speed.
// - A first switch-on of bills in a personal space with two personal teams, beside finance (which
//   starts no backfill): the backfill adds the works read of the reminder re-plan, the teams read
//   and one seed call per team, one after another.
// - GET onboarding/status (seven counts side by side), beside one count and beside the same seven
//   counts one after another.
#include <benchmark/benchmark.h>

#include <chrono>

#include "api/onboarding/onboarding.h"
#include "support/api_world.h"

namespace corvane {
namespace {

constexpr int kDelayMs = 20;

class BenchWorld : public test_support::ApiWorld {
public:
    void TestBody() override {}

    // Ann owns the organization through her personal space and administers a second personal team.
    void open() {
        SetUp();
        profile_id = new_uuid_v4();
        organization_id = new_uuid_v4();
        team_id = new_uuid_v4();
        const std::string second = new_uuid_v4();
        auto membership = [&](const std::string& team) {
            return nlohmann::json{{"profile_id", profile_id},
                                  {"organization_id", organization_id},
                                  {"team_id", team},
                                  {"role", "team_admin"}};
        };
        auto team = [&](const std::string& id) {
            return nlohmann::json{{"id", id}, {"organization_id", organization_id}, {"name", "我的"},
                                  {"team_type", "personal"}};
        };
        standin->seed({{"users", {{{"email", email}, {"profile_id", profile_id}}}},
                       {"memberships", {membership(team_id), membership(second)}},
                       {"rows", {{"teams", {team(team_id), team(second)}}}}});
        sign_in_seeded();
        (void)call("GET", "apps/purchases");  // the shell data, cached from here on
        standin->control("POST", "faults", {{"path", "/api/*"}, {"delayMs", kDelayMs}});
    }

    const AppState& state_for_bench() const { return state; }
    using ApiWorld::call;
    using ApiWorld::standin;
};

// Arg 0: finance; arg 1: bills. Each timed request is a first switch-on (switched off untimed).
void BM_SwitchOn(benchmark::State& bench) {
    const char* app = bench.range(0) == 0 ? "finance" : "bills";
    BenchWorld world;
    world.open();
    const std::string on = nlohmann::json{{"appId", app}, {"enabled", true}}.dump();
    const std::string off = nlohmann::json{{"appId", app}, {"enabled", false}}.dump();
    double requests = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        (void)world.call("PATCH", "apps/purchases", off);
        world.standin->control("DELETE", "requests");
        bench.ResumeTiming();
        const auto answer = world.call("PATCH", "apps/purchases", on);
        bench.PauseTiming();
        if (answer.status != 200) bench.SkipWithError(answer.raw.body.c_str());
        requests += static_cast<double>(world.standin->requests("/api/*").size());
        bench.ResumeTiming();
    }
    bench.counters["table_requests"] = requests / static_cast<double>(bench.iterations());
}
BENCHMARK(BM_SwitchOn)->Arg(0)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OnboardingStatus(benchmark::State& bench) {
    BenchWorld world;
    world.open();
    for (auto _ : bench) {
        const auto answer = world.call("GET", "onboarding/status");
        if (answer.status != 200) bench.SkipWithError(answer.raw.body.c_str());
    }
}
BENCHMARK(BM_OnboardingStatus)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// Arg: how many of the personal checklist's counts run, one after another.
void BM_CountsOneAfterAnother(benchmark::State& bench) {
    BenchWorld world;
    world.open();
    auto context = gateway_request_context(world.state_for_bench());
    if (!context) {
        bench.SkipWithError(context.error().message.c_str());
        return;
    }
    const char* tables[] = {"mailbox_connections", "mailbox_connections", "email_messages",
                            "email_messages",      "email_labels",        "mail_workflows",
                            "organization_im_apps"};
    for (auto _ : bench)
        for (int i = 0; i < bench.range(0); ++i)
            benchmark::DoNotOptimize(count_onboarding_rows(*context, tables[i], scope_filter(*context)));
}
BENCHMARK(BM_CountsOneAfterAnother)->Arg(1)->Arg(7)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace corvane
