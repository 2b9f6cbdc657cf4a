// Browser tests start a fresh corvane-harness for every run: the time from launch to its address
// line, and to the first API answer that is not "starting", on an empty data folder.

#include <benchmark/benchmark.h>

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include <httplib.h>

#include "support/build_paths.h"
#include "support/child_process.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// Launches a fresh child process ten times and sums two delays from one starting instant: until it
// prints its address, and until its API answers. The printed line becomes the HTTP client's base
// address as it stands, so it has to be read before polling can begin. Both counters are means per
// run, and the second delay includes the first.
void BM_HarnessStartOnEmptyDataFolder(benchmark::State& state) {
    double to_address = 0, to_ready = 0;
    for (auto _ : state) {
        std::string pattern = (fs::temp_directory_path() / "corvane-bench-XXXXXX").string();
        // mkdtemp writes the chosen name over the X characters in place, so home can be taken from
        // pattern only after this call.
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        const fs::path home = pattern;
        const auto start = std::chrono::steady_clock::now();
        test_support::ChildProcess harness({test_support::harness_binary(), "--max-seconds", "60"},
                                           {{"XDG_DATA_HOME", (home / "data").string()},
                                            {"XDG_STATE_HOME", (home / "state").string()},
                                            {"XDG_CONFIG_HOME", (home / "config").string()}});
        auto line = harness.read_line(std::chrono::seconds(10));
        if (!line) throw std::runtime_error("the harness printed no address");
        const auto addressed = std::chrono::steady_clock::now();
        httplib::Client client(*line);
        for (;;) {
            auto response = client.Get("/api/works");
            // A failed connection gives an empty result; it is retried after 1 ms just as a 503
            // is. Any other status ends the wait, an error status included.
            if (response && response->status != 503) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const auto ready = std::chrono::steady_clock::now();
        to_address += std::chrono::duration<double, std::milli>(addressed - start).count();
        to_ready += std::chrono::duration<double, std::milli>(ready - start).count();
        state.PauseTiming();
        // Stopped before its folder is removed, so that the child does not write there meanwhile.
        harness.stop(SIGTERM);
        fs::remove_all(home);
        state.ResumeTiming();
    }
    state.counters["address_ms"] = benchmark::Counter(to_address / state.iterations());
    state.counters["api_ready_ms"] = benchmark::Counter(to_ready / state.iterations());
}
BENCHMARK(BM_HarnessStartOnEmptyDataFolder)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace corvane
