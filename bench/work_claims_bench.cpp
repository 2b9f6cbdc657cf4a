// One processing round of 20 claim jobs end to end: the worker-job round claims each job, the
// program's kit claims its mail into a generic work (reminders included) and completes the job,
// all against the gateway stand-in. Reports jobs per second, gateway requests per job and the
// engine's share of the round (its stages "建运行时" and "加载脚本" over the round's wall time),
// beside the same 20 claims run by the same bundle in Node.js (node:vm, one context per claim)
// against the same stand-in in the same run. Target: at least 4 jobs per second, the engine's
// share under a quarter.
// target: BM_WorkClaimRoundOf20 jobs_per_s >= 4
// target: BM_WorkClaimRoundOf20 engine_share < 0.25
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "gateway/request_context.h"
#include "api/works/work_jobs.h"
#include "base/logging.h"
#include "base/timing.h"
#include "api/works/kit_entry.h"
#include "kit_stage_times.h"
#include "support/api_world.h"
#include "support/build_paths.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

constexpr int kJobs = 20;
// The seeded mails carry this mailbox id and the round is started for it, so both must use the
// same value.
constexpr const char* kBox = "mailbox-bench";

// Opens the API tests' world without a test runner and refills its tables for each half of the
// comparison.
class ClaimsWorld : public test_support::ApiWorld {
public:
    void TestBody() override {}
    void open() {
        SetUp();
        seed_member("member");
        sign_in_seeded();
        script_shell(shell_account("member"));
        // The shared client is const, so the flag is set on a copy that then replaces it. This
        // needs the gateway to be there already, hence its place after the sign-in.
        GatewayClient client = *state.access.gateway;
        client.desktop_screening = true;
        state.access.gateway = std::make_shared<const GatewayClient>(client);
        standin->control("PATCH", "rows/teams?id.eq=" + team_id,
                         nlohmann::json{{"space_kind", "personal"}, {"created_by", profile_id}});
    }

    // Fresh mails and queued jobs; the works of a run before are gone.
    std::vector<std::string> seed_round() {
        // Emptying the tables first lets the job ids 1 to 20 be used again and keeps the count of
        // works to one run.
        for (const char* table : {"works", "work_emails", "work_events", "work_reminders",
                                  "worker_jobs", "email_messages"})
            standin->control("DELETE", fmt::format("rows/{}", table));
        std::vector<std::string> ids;
        nlohmann::json mails = nlohmann::json::array(), jobs = nlohmann::json::array();
        for (int i = 0; i < kJobs; ++i) {
            // The same id names the mail, its provider message and the job's email_message_id, and
            // the returned list hands it to the Node.js run.
            const std::string id = new_uuid_v4();
            ids.push_back(id);
            mails.push_back({{"id", id},
                             {"organization_id", organization_id},
                             {"team_id", team_id},
                             {"mailbox_id", kBox},
                             {"provider_message_id", id},
                             {"rfc_message_id", fmt::format("<bench-{}@corvane.test>", i)},
                             {"conversation_id", fmt::format("conv-{}", i)},
                             {"subject", fmt::format("Contract {}", i)},
                             {"received_at", "2026-03-01T09:00:00.000Z"},
                             {"ai_processed_at", "2026-03-01T09:30:00.000Z"},
                             {"handling_state", "open"},
                             {"state_actor_type", "ai"},
                             {"ai_work", {{"title", "Sign"}, {"dueDate", "2030-06-10"}}}});
            jobs.push_back({{"id", i + 1},
                            {"job_type", "work_claim"},
                            {"organization_id", organization_id},
                            {"team_id", team_id},
                            {"email_message_id", id},
                            {"payload", nlohmann::json::object()},
                            {"status", "queued"},
                            {"priority", 5},
                            {"attempts", 0},
                            {"max_attempts", 5},
                            {"available_at", "2026-03-01T00:00:00.000Z"}});
        }
        standin->control("POST", "rows/email_messages", mails);
        standin->control("POST", "rows/worker_jobs", jobs);
        // Done last, so the request list starts empty for the run that follows.
        standin->control("DELETE", "requests");
        return ids;
    }

    std::size_t count(const std::string& table) { return standin->control("GET", "rows/" + table).size(); }

    using ApiWorld::standin;
    using ApiWorld::state;
};

// The zero defaults also serve as the failure value: created then differs from 20 and the
// benchmark reports an error.
struct NodeRun {
    double ms = 0;
    std::size_t created = 0;
};

// Writes the kit script to a temporary file, runs it through Node.js with the ids as a JSON
// argument, and reads the time and results from its standard output.
NodeRun node_claims(ClaimsWorld& world, const std::vector<std::string>& ids) {
    test_support::TempDir dir;
    const auto bundle = dir.path() / "kit.js";
    std::ofstream(bundle) << kit_script();
    auto context = gateway_request_context(world.state);
    if (!context) return {};
    const std::string source = test_support::source_dir();
    // Each argument stands in single quotes for the shell. The JSON list fits in them because it
    // holds only UUIDs, double quotes, commas and brackets.
    const std::string command = fmt::format(
        "node '{}/bench/work_claims_node.mjs' '{}' '{}' '{}' '{}/kit/test/fetch-worker.mjs' '{}'",
        source, bundle.string(), world.standin->table_base(), context->access_token, source,
        nlohmann::json(ids).dump());
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    std::string out;
    // Longer output arrives in pieces of up to 4095 characters, which are joined before parsing.
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    ::pclose(pipe);
    // With exceptions off, broken or empty output yields a discarded value, which is not an object
    // and so ends in the empty result.
    const auto answer = nlohmann::json::parse(out, nullptr, false);
    if (!answer.is_object()) return {};
    NodeRun run{answer.value("ms", 0.0), 0};
    // The comparison adds 1 for each result whose action is created and 0 for any other.
    for (const auto& result : answer["results"]) run.created += result.value("action", "") == "created";
    return run;
}

void BM_WorkClaimRoundOf20(benchmark::State& bench) {
    // The join finishes the engine's start before the world opens, so it does not fall into the
    // measured round.
    std::thread([] { (void)init_kit_engine(); }).join();
    ClaimsWorld world;
    world.open();
    test_support::TempDir logs;
    // The log goes to a temporary folder, where the stage times are read back after the round.
    log_testing::reset_writer();
    init_logging(logs.path());

    double wall_ms = 0, requests = 0, engine_ms = 0, node_ms = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        world.seed_round();
        force_timing_for_tests(true);
        bench.ResumeTiming();

        const auto start = std::chrono::steady_clock::now();
        // The join keeps the captured world valid and makes the clock cover the whole round,
        // thread start included.
        std::thread([&] { run_work_jobs_round(world.state, {kBox}); }).join();
        const auto took = std::chrono::steady_clock::now() - start;

        bench.PauseTiming();
        force_timing_for_tests(std::nullopt);
        wall_ms = std::chrono::duration<double, std::milli>(took).count();
        // Read before the second seed_round, which clears the request list and deletes the works
        // counted next.
        requests = static_cast<double>(world.standin->requests("/api/*").size());
        if (world.count("works") != kJobs)
            bench.SkipWithError(fmt::format("{} works", world.count("works")).c_str());
        // Reads at most the last 16 MiB of the log. The log is not emptied between iterations, so
        // the sum below fits wall_ms only while the benchmark runs a single one.
        const auto stages =
            bench_support::kit_stage_times(read_log_tail(16 * 1024 * 1024), "runClaimedJob");
        engine_ms = 0;
        for (const char* stage : {"建运行时", "加载脚本"}) {
            auto found = stages.find(stage);
            // A stage missing from the log adds nothing to the engine's time.
            if (found == stages.end()) continue;
            for (double ms : found->second) engine_ms += ms;
        }

        // The first round used up its jobs, so Node.js gets 20 fresh mails of the same shape.
        const auto ids = world.seed_round();
        const NodeRun node = node_claims(world, ids);
        if (node.created != static_cast<std::size_t>(kJobs))
            bench.SkipWithError(fmt::format("node made {} works", node.created).c_str());
        node_ms = node.ms;
        bench.ResumeTiming();
    }
    // Resets the log writer while its temporary folder still exists, as logs is removed only on
    // return.
    log_testing::reset_writer();
    bench.counters["round_ms"] = wall_ms;
    // A round of 5000 ms gives 20 × 1000 / 5000 = 4 jobs per second, just on target. With 1000 ms
    // of engine time its share would be 0.2.
    bench.counters["jobs_per_s"] = wall_ms > 0 ? kJobs * 1000.0 / wall_ms : 0;
    bench.counters["requests_per_job"] = requests / kJobs;
    bench.counters["engine_ms"] = engine_ms;
    bench.counters["engine_share"] = wall_ms > 0 ? engine_ms / wall_ms : 0;
    bench.counters["node_claims_ms"] = node_ms;
    bench.counters["node_jobs_per_s"] = node_ms > 0 ? kJobs * 1000.0 / node_ms : 0;
    // Above 1 this program is the slower one: 6000 ms against 4000 ms gives 1.5. A Node.js time of
    // zero gives 0 instead of a division by zero.
    bench.counters["ratio_to_node"] = node_ms > 0 ? wall_ms / node_ms : 0;
}
BENCHMARK(BM_WorkClaimRoundOf20)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace corvane
