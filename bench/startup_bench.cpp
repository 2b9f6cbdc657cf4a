// Start-up of the whole desktop program: from starting the process to the web view's first
// request for the page (index.html from the page's own scheme). Runs the real `corvane` (beside
// this benchmark's folder, or CORVANE_BINARY) and needs an X server and a session bus:
//   dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" build/release/bench/corvane_bench --benchmark_filter=Startup
// "Cold" starts on an empty home (migrations, first web view data); "Warm" reuses one home.
// Each run makes seven process starts, one after the other; the figure is their median
// ("median_ms"), beside the fastest and the slowest. The program also says when it reached
// `main`, when GTK was up and the one-instance name taken (its command-line handler), and when the
// web view began loading the page; "main_ms", "command_line_ms" and "load_started_ms" are the
// medians of those moments, so a change shows on which side of them its time went.
// Where a warm start's time goes (two cores, December 2026, about 380 ms in all):
// - exec to `main`, ~60 ms: the dynamic linker, ~81,000 relocations of some 190 libraries (WebKit,
//   GTK, SpiderMonkey...); the program's own are ~5,000. What is left of the look-ups is spread
//   thin (libepoxy, libyuv, JavaScriptCore binding to themselves: 1-2 ms each). The document
//   readers' libraries (poppler with NSS, freexl: 14 libraries, ~15 ms) are loaded only by
//   corvane-extract. SpiderMonkey costs ~1 ms here (its 37,000 relocations are nearly all relative
//   ones into its own tables) and ~1 ms for the engine's start: not worth loading it apart.
// - `main` to the command-line handler, ~30 ms: the bus registration and gtk_init (the X
//   connection, GDK's GLX check, the accessibility bridge's bus). Meanwhile a thread loads the GL
//   driver (Mesa's one driver file and LLVM) on a display of its own; GTK's module look-ups wait
//   for the dynamic linker's lock while it does. A thread started meanwhile waits for the whole
//   load: GLib's two threads of the bus registration did (60 to 70 ms of the warm median on five
//   cores, December 2026), so the session bus is connected before the driver's thread starts.
// - the handler to the web context, ~50 ms: WebKit makes its EGL display as the context is made,
//   on the main thread; the driver is already loaded by then.
// - the web view and the start of its load, ~15 ms.
// - load started to the first request, ~175 ms: the web content and network processes start
//   together, each with ~60 ms of dynamic linking of WebKit's 170 libraries (less with the speech
//   voice preloaded), then the web process's own EGL probe; the page scheme answers from memory.
//   The back end's database and keyring are read on a thread of their own meanwhile, so what the
//   main thread still does then (window, tray, the services' start) is ~25 ms.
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

// Milliseconds from the start of the process to each moment it reported; -1 when not seen.
struct StartTimes {
    double main = -1;
    double command_line = -1;
    double load_started = -1;
    double page = -1;
};

// Starts the program with `home` as its home and returns when it reached each stage, up to its
// first page request.
StartTimes time_one_start(const fs::path& home, const fs::path& script) {
    StartTimes times;
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return times;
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
    FILE* out = fdopen(pipe_fds[0], "r");
    char line[4096];
    while (out != nullptr && fgets(line, sizeof line, out) != nullptr) {
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
        const std::string text(line);
        if (text.find("\"kind\":\"page\"") != std::string::npos) {
            times.page = ms;
            break;
        }
        if (text.find("\"kind\":\"startup\"") == std::string::npos) continue;
        if (text.find("\"stage\":\"command-line\"") != std::string::npos) {
            times.command_line = ms;
            // The moment `main` began, on the same monotonic clock as `begin`.
            if (const auto at = text.find("\"mainAtMs\":"); at != std::string::npos)
                times.main = std::strtod(text.c_str() + at + 11, nullptr) -
                             std::chrono::duration<double, std::milli>(begin.time_since_epoch()).count();
        }
        if (text.find("\"stage\":\"load-started\"") != std::string::npos) times.load_started = ms;
    }
    kill(child, SIGTERM);
    if (out != nullptr) fclose(out);
    waitpid(child, nullptr, 0);
    wait_until_bus_name_is_free();
    return times;
}

double median(std::vector<double> values) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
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
    std::vector<double> starts_ms, main_ms, command_line_ms, load_started_ms;
    for (auto _ : state) {
        double total = 0;
        for (int i = 0; i < kStarts; ++i) {
            const fs::path home = cold ? base / ("home-" + std::to_string(run++)) : base / "home";
            const StartTimes times = time_one_start(home, script);
            if (times.page < 0) {
                state.SkipWithError("the program made no page request");
                break;
            }
            starts_ms.push_back(times.page);
            main_ms.push_back(times.main);
            command_line_ms.push_back(times.command_line);
            load_started_ms.push_back(times.load_started);
            total += times.page / 1000;
        }
        state.SetIterationTime(total);
    }
    if (!starts_ms.empty()) {
        std::sort(starts_ms.begin(), starts_ms.end());
        state.counters["median_ms"] = starts_ms[starts_ms.size() / 2];
        state.counters["fastest_ms"] = starts_ms.front();
        state.counters["slowest_ms"] = starts_ms.back();
        state.counters["main_ms"] = median(main_ms);
        state.counters["command_line_ms"] = median(command_line_ms);
        state.counters["load_started_ms"] = median(load_started_ms);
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
