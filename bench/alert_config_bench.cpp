// The integrations page's two heaviest reads against the gateway stand-in with every request
// delayed by 20 ms: GET alerts/config for a team of 500 active members (two phases of parallel
// reads, the member reads in chunks of 100 ids) and GET alerts/channels for 50 channels with 1000
// rows in each target table. Counters: "wall_ms" (the handler), "serial_ms" (the very same
// gateway requests replayed one after another in the same run), "requests", and "phases_ms" (the
// sum over the phases of each phase's slowest read: the floor parallel reads can reach). Target:
// wall within 1.5 × phases_ms.
// target: BM_AlertConfig500Members wall_ms / phases_ms <= 1.5
// target: BM_AlertChannels50 wall_ms / phases_ms <= 1.5
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <map>

#include "api/integrations/alert_channels.h"
#include "api/integrations/alert_config.h"
#include "base/time_text.h"
#include "gateway/http_agent.h"
#include "session/session_store.h"
#include "support/integration_world.h"

namespace corvane {
namespace {

class BenchWorld : public test_support::IntegrationWorld {
public:
    void TestBody() override {}
    void open() {
        SetUp();
        as("team_admin", "member");
        standin->seed({{"settings", {{"maxRecordedRequests", 100000}}}});
    }
    using IntegrationWorld::forget_requests;
    using IntegrationWorld::organization_id;
    using IntegrationWorld::standin;
    using IntegrationWorld::state;
    using IntegrationWorld::team_id;
    using IntegrationWorld::profile_id;
};

void seed_members(BenchWorld& world, int n) {
    nlohmann::json users = nlohmann::json::array(), memberships = nlohmann::json::array(),
                   members = nlohmann::json::array(), bindings = nlohmann::json::array();
    for (int i = 0; i < n; ++i) {
        const std::string id = new_uuid_v4();
        users.push_back({{"email", fmt::format("m{}@example.com", i)}, {"profile_id", id},
                         {"display_name", fmt::format("成员 {}", i)}});
        memberships.push_back({{"profile_id", id}, {"organization_id", world.organization_id},
                               {"team_id", world.team_id}, {"role", "member"}});
        members.push_back({{"team_id", world.team_id}, {"organization_id", world.organization_id},
                           {"profile_id", id}, {"status", "active"}, {"role", "member"}});
        bindings.push_back({{"organization_id", world.organization_id}, {"profile_id", id},
                            {"source", "auto"}, {"display_name", fmt::format("n{}", i)}});
    }
    world.standin->seed({{"users", users}, {"memberships", memberships},
                         {"rows", {{"team_members", members}, {"mail_alert_member_bindings", bindings}}}});
}

void seed_channels(BenchWorld& world) {
    nlohmann::json channels = nlohmann::json::array();
    std::vector<std::string> ids;
    for (int i = 0; i < 50; ++i) {
        ids.push_back(new_uuid_v4());
        channels.push_back({{"id", ids.back()}, {"organization_id", world.organization_id},
                            {"team_id", world.team_id}, {"provider", "feishu"}, {"name", fmt::format("C{}", i)},
                            {"created_at", fmt::format("2026-01-01T00:{:02}:00Z", i)}});
    }
    world.standin->seed({{"rows", {{"mail_alert_group_channels", channels}}}});
    for (const auto& [table, column] : std::map<std::string, std::string>{
             {"mail_workflow_webhook_targets", "workflow_id"},
             {"team_work_rule_webhook_targets", "rule_id"},
             {"mail_alert_flow_webhook_targets", "rule_id"}}) {
        nlohmann::json rows = nlohmann::json::array();
        for (int i = 0; i < 1000; ++i)
            rows.push_back({{"organization_id", world.organization_id}, {"team_id", world.team_id},
                            {"channel_id", ids[i % 50]}, {column, new_uuid_v4()}});
        world.standin->control("POST", "rows/" + table, rows);
    }
}

struct Timing {
    double wall = 0, serial = 0, requests = 0, phases = 0;
};

// Replays the recorded gateway reads one after another with the user's token.
double replay_serially(BenchWorld& world, const nlohmann::json& requests) {
    const std::string token = *peek_access_token(*world.state.access.session);
    HttpAgent agent(HttpAgentSettings{std::chrono::seconds(60), std::chrono::seconds(30), 2, 2},
                    ProxySettings{});
    const auto start = std::chrono::steady_clock::now();
    for (const auto& request : requests) {
        HttpRequest get{"GET",
                        world.standin->url() + request["path"].get<std::string>() +
                            request["search"].get<std::string>(),
                        {{"Authorization", "Bearer " + token}, {"X-Mail-Session", token}},
                        std::nullopt};
        (void)agent.send(get, 64 * 1024 * 1024);
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The requests of one call grouped into phases by when they arrived: a request that arrived
// after every request of the phase before it was answered starts a new phase. Sums each phase's
// slowest chain of chunks (requests of one table run one after another within a read).
double phase_floor(const nlohmann::json& requests) {
    double floor = 0;
    std::map<std::string, double> chains;  // table → summed serving time in the current phase
    double phase_end = -1;
    for (const auto& request : requests) {
        const double at = double(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     parse_rfc3339(request["at"].get<std::string>())->time_since_epoch())
                                     .count());
        const double served = request.value("servedMs", 0.0);
        if (phase_end >= 0 && at >= phase_end) {
            double slowest = 0;
            for (const auto& [_, ms] : chains) slowest = std::max(slowest, ms);
            floor += slowest;
            chains.clear();
            phase_end = -1;
        }
        chains[request["path"].get<std::string>()] += served;
        phase_end = std::max(phase_end, at + served);
    }
    double slowest = 0;
    for (const auto& [_, ms] : chains) slowest = std::max(slowest, ms);
    return floor + slowest;
}

template <class Call>
void run(benchmark::State& bench, BenchWorld& world, Call call) {
    world.standin->fault({{"path", "/api/*"}, {"delayMs", 20}});
    (void)call();  // warms the session and the connections
    Timing t;
    for (auto _ : bench) {
        bench.PauseTiming();
        world.forget_requests();
        bench.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        ApiReply reply = call();
        const auto took = std::chrono::steady_clock::now() - start;
        bench.PauseTiming();
        if (!std::holds_alternative<JsonReply>(reply.form)) {
            bench.SkipWithError(std::get<ApiError>(reply.form).message.c_str());
            break;
        }
        const nlohmann::json requests = world.standin->requests("/api/*");
        t.requests += double(requests.size());
        t.phases += phase_floor(requests);
        t.wall += std::chrono::duration<double, std::milli>(took).count();
        t.serial += replay_serially(world, requests);
        bench.ResumeTiming();
    }
    const double runs = double(bench.iterations());
    bench.counters["wall_ms"] = t.wall / runs;
    bench.counters["serial_ms"] = t.serial / runs;
    bench.counters["phases_ms"] = t.phases / runs;
    bench.counters["requests"] = t.requests / runs;
}

void BM_AlertConfig500Members(benchmark::State& bench) {
    BenchWorld world;
    world.open();
    seed_members(world, 500);
    run(bench, world, [&] { return get_alert_config(world.state); });
}
BENCHMARK(BM_AlertConfig500Members)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_AlertChannels50(benchmark::State& bench) {
    BenchWorld world;
    world.open();
    seed_channels(world);
    run(bench, world, [&] { return list_alert_channels(world.state); });
}
BENCHMARK(BM_AlertChannels50)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
}  // namespace corvane
