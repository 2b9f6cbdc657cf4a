// Start-up of the whole desktop program: from starting the process to the web view's first
// request for the page (index.html from the page's own scheme). Runs the real `corvane` (beside
// this benchmark's folder, or CORVANE_BINARY) and needs an X server and a session bus:
//   dbus-run-session -- xvfb-run -a build/release/bench/corvane_bench --benchmark_filter=Startup
// "Cold" starts on an empty home (migrations, first web view data); "Warm" reuses one home.
// Each run makes seven process starts, one after the other; the figure is their median
// ("median_ms"), beside the fastest and the slowest.
// target: BM_StartupToFirstPageRequestWarm median_ms <= 400 ms

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace corvane {
namespace {

namespace fs = std::filesystem;

constexpr int kStarts = 7;

fs::path program_path() {
    if (const char* named = std::getenv("CORVANE_BINARY")) return named;
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "corvane";
}

// The single-instance name must be gone before the next start, or that start hands over to the
// dying one.
void wait_until_bus_name_is_free() {
    for (int i = 0; i < 200; ++i) {
        FILE* out = popen(
            "gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
            "--method org.freedesktop.DBus.NameHasOwner com.corvane.Corvane 2>/dev/null",
            "r");
        if (out == nullptr) return;
        char line[64] = {};
        const bool read = fgets(line, sizeof line, out) != nullptr;
        pclose(out);
        if (!read || std::string(line).find("false") != std::string::npos) return;
        usleep(20000);
    }
}

// Starts the program with `home` as its home and returns the seconds until its first page request.
double time_one_start(const fs::path& home, const fs::path& script) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return -1;
    const auto begin = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipe_fds[1], STDOUT_FILENO);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        const std::string h = home.string();
        setenv("HOME", h.c_str(), 1);
        setenv("XDG_DATA_HOME", (h + "/data").c_str(), 1);
        setenv("XDG_STATE_HOME", (h + "/state").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (h + "/config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (h + "/cache").c_str(), 1);
        setenv("CORVANE_TEST_SCRIPT", script.c_str(), 1);
        freopen("/dev/null", "w", stderr);
        const std::string program = program_path().string();
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipe_fds[1]);
    double seconds = -1;
    FILE* out = fdopen(pipe_fds[0], "r");
    char line[4096];
    while (out != nullptr && fgets(line, sizeof line, out) != nullptr) {
        const std::string text(line);
        if (text.find("\"kind\":\"page\"") != std::string::npos) {
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
            break;
        }
    }
    kill(child, SIGTERM);
    if (out != nullptr) fclose(out);
    waitpid(child, nullptr, 0);
    wait_until_bus_name_is_free();
    return seconds;
}

void run_starts(benchmark::State& state, bool cold) {
    if (std::getenv("DISPLAY") == nullptr || std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
        state.SkipWithError("needs DISPLAY and a session bus (xvfb-run, dbus-run-session)");
        return;
    }
    if (!fs::exists(program_path())) {
        state.SkipWithError("corvane not found; set CORVANE_BINARY");
        return;
    }
    std::string pattern = (fs::temp_directory_path() / "corvane-startup-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    const fs::path base(pattern);
    const fs::path script = base / "script.js";
    std::ofstream(script) << "// only turns the request reports on\n";
    int run = 0;
    if (!cold) time_one_start(base / "home", script);  // the warm home exists before timing
    std::vector<double> starts_ms;
    for (auto _ : state) {
        double total = 0;
        for (int i = 0; i < kStarts; ++i) {
            const fs::path home = cold ? base / ("home-" + std::to_string(run++)) : base / "home";
            const double seconds = time_one_start(home, script);
            if (seconds < 0) {
                state.SkipWithError("the program made no page request");
                break;
            }
            starts_ms.push_back(seconds * 1000);
            total += seconds;
        }
        state.SetIterationTime(total);
    }
    if (!starts_ms.empty()) {
        std::sort(starts_ms.begin(), starts_ms.end());
        state.counters["median_ms"] = starts_ms[starts_ms.size() / 2];
        state.counters["fastest_ms"] = starts_ms.front();
        state.counters["slowest_ms"] = starts_ms.back();
    }
    std::error_code ignored;
    fs::remove_all(base, ignored);
}

void BM_StartupToFirstPageRequestCold(benchmark::State& state) { run_starts(state, true); }
void BM_StartupToFirstPageRequestWarm(benchmark::State& state) { run_starts(state, false); }

BENCHMARK(BM_StartupToFirstPageRequestCold)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_StartupToFirstPageRequestWarm)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace corvane
