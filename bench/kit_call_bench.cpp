// One call of the real kit bundle: a fresh script world, the whole bundle evaluated, one export
// called and awaited, the world dropped. Reports the median call and the median of each of its
// four timed stages, beside the same bundle evaluated in a fresh `node:vm` context and called the
// same way in the same run (Node.js as the peer). The kit has no export of its own yet, so the
// call goes to a small export appended to the real bundle. An engine thread collects a call's
// world after its answer, so give the run at least two cores.
// target: BM_KitCallRealBundle median_ms / node_vm_median_ms <= 1.5
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/logging.h"
#include "base/timing.h"
#include "gateway/table_client.h"
#include "api/works/kit_host.h"
#include "kit_stage_times.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using bench_support::median;

constexpr int kCalls = 40;

const char* const kProbe = R"(
;kit = Object.assign({}, kit, {
  async benchProbe(work, lang) {
    const id = JSON.parse(__host("uuid", "null")).ok;
    await null;
    return { title: String(work.title) + " " + lang, id: typeof id };
  },
});
)";

// The median of `kCalls` calls in Node.js: each builds a fresh `vm` context with a `__host` of
// its own, evaluates the bundle in it and awaits the export.
double node_median_ms(const std::string& bundle_path) {
    const std::string driver = fmt::format(R"(
const vm = require("node:vm"); const fs = require("node:fs"); const crypto = require("node:crypto");
const code = fs.readFileSync({0:?}, "utf8");
(async () => {{
  const times = [];
  for (let i = 0; i < {1}; i++) {{
    const start = process.hrtime.bigint();
    const context = vm.createContext({{ __host: (op) => JSON.stringify({{ ok: crypto.randomUUID() }}) }});
    vm.runInContext('"use strict";' + code, context);
    const result = await context.kit.benchProbe({{ title: "Pay rent" }}, "en");
    JSON.parse(JSON.stringify(result));
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
  }}
  times.sort((a, b) => a - b);
  console.log(times[Math.floor(times.length / 2)]);
}})();
)",
                                           bundle_path, kCalls);
    test_support::TempDir dir;
    const auto script = dir.path() / "driver.cjs";
    std::ofstream(script) << driver;
    FILE* pipe = ::popen(fmt::format("node {}", script.string()).c_str(), "r");
    if (pipe == nullptr) return 0;
    char buffer[64] = {};
    const bool read = std::fgets(buffer, sizeof buffer, pipe) != nullptr;
    ::pclose(pipe);
    return read ? std::atof(buffer) : 0;
}

void BM_KitCallRealBundle(benchmark::State& state) {
    // The engine's starting thread counts as the window thread, where calls are refused; the
    // calls below run on this one.
    std::thread([] { (void)init_kit_engine(); }).join();
    const std::string script = std::string(kit_script()) + kProbe;
    KitHostContext host;
    host.state.access.tables = new_table_client("http://127.0.0.1:9/api/v1/none");
    const std::vector<nlohmann::json> args = {nlohmann::json{{"title", "Pay rent"}}, "en"};

    test_support::TempDir logs;
    log_testing::reset_writer();
    init_logging(logs.path());
    force_timing_for_tests(true);
    std::vector<double> calls;
    for (auto _ : state) {
        for (int i = 0; i < kCalls; ++i) {
            const auto start = std::chrono::steady_clock::now();
            auto result = kit_call_js(host, "benchProbe", args, script);
            calls.push_back(std::chrono::duration<double, std::milli>(
                                std::chrono::steady_clock::now() - start)
                                .count());
            if (!result) state.SkipWithError(result.error().c_str());
        }
    }
    force_timing_for_tests(std::nullopt);
    const auto stages = bench_support::kit_stage_times(read_log_tail(16 * 1024 * 1024), "benchProbe");
    log_testing::reset_writer();

    test_support::TempDir dir;
    const auto bundle_path = dir.path() / "kit.js";
    std::ofstream(bundle_path) << script;
    const double node = node_median_ms(bundle_path.string());

    const double ours = median(calls);
    state.counters["median_ms"] = ours;
    for (const auto& [label, times] : stages) state.counters[label + "_ms"] = median(times);
    state.counters["node_vm_median_ms"] = node;
    state.counters["ratio_to_node"] = node > 0 ? ours / node : 0;
}
BENCHMARK(BM_KitCallRealBundle)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane
