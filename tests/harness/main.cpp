// corvane-harness: the headless shell for browser tests. Serves the embedded page and the local
// API of a real back end on one loopback origin and prints that origin ("http://127.0.0.1:PORT")
// as the first line of standard output. Folders come from the XDG variables like the program's.
// Ends on SIGINT or SIGTERM and after --max-seconds (default 600).
//
//   corvane-harness [--port N] [--max-seconds S]
//   corvane-harness --help     (the routes a test can use, including the desktop hooks)
#include <fmt/format.h>
#include <signal.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include <string_view>
#include <thread>

#include "api/shell/shell_cache.h"
#include "api/changes/changes_feed.h"
#include "analytics/client_key.h"
#include "analytics/init.h"
#include "app/app.h"
#include "program/app_paths.h"
#include "app/background_services.h"
#include "app/notification_click.h"
#include "gateway/access.h"
#include "harness_server.h"
#include "harness_shell.h"
#include "api/works/email_state_follow.h"
#include "kit/kit_engine.h"
#include "mail/net.h"
#include "mail/sync_supervisor.h"
#include "session/credential_store.h"
#include "program/build_settings.h"
#include "updater/install.h"
#include "updater/installer.h"

namespace {

struct Options {
    int port = 0;
    int max_seconds = 600;
    // The analytics thread's state check and flush periods in seconds (tests shorten them).
    int analytics_state_check = 30;
    int analytics_flush = 30;
    // The updater's public key (base64 of a minisign public-key file) for this run: the program
    // takes it only from its build, tests give their own here. Empty: not configured.
    std::string updater_key;
    // The CA file of the test feed host's certificate (the program trusts only the system's roots).
    std::optional<std::string> updater_ca;
    // A folder that stands in for the user's data home in `update_install`: the harness installs
    // into "<it>/corvane-app" as if it ran from its own version there (never the user's home).
    std::optional<std::string> install_root;
};

constexpr const char* kUsage =
    "usage: corvane-harness [--port N] [--max-seconds S] [--analytics-timings CHECK,FLUSH]\n"
    "                       [--updater-key BASE64] [--updater-ca FILE] [--install-root DIR]\n"
    "                       | --help\n";

// What `--help` prints: the routes beyond the page and the API (README.md has the details).
constexpr const char* kHelp = R"(corvane-harness: the page and the local API of a real back end on one loopback origin.
The first line of standard output is that origin; it ends on SIGINT/SIGTERM or after
--max-seconds (default 600). Routes besides the page and /api/...:
  POST   /__shell/invoke               a page command: {"command": name, "args": value}
  GET    /__shell/events               the back end's events to the page (server-sent events)
  GET    /__shell/notifications        desktop notifications shown: [{"title","body","extras"}]
  DELETE /__shell/notifications        forget them
  POST   /__shell/notifications/click  click one: {"index": n} or {"extras": {...}}
                                       (optional "action", default "tap")
  GET    /__shell/window               {"shown": bool, "focused": bool}
  POST   /__shell/window/focus         {"focused": bool}: the window gained or lost the focus
  POST   /__shell/window/close         a close request: hidden and unfocused
  POST   /__shell/deep-link            an incoming link of the program's scheme: {"url": text}
  GET    /__shell/restarts             restarts asked for: [{"program"}] (the harness goes on)
Notifications pop up only while the window is unfocused; the focus flag starts true.
--analytics-timings CHECK,FLUSH shortens the analytics thread's state check and flush periods
(seconds, default 30,30).
--updater-key BASE64 sets the updater's public key (the program has it only from its build);
with it and CORVANE_UPDATE_URL at an https feed the updater counts as configured and its task runs.
--updater-ca FILE trusts that CA for the feed and its packages (the test feed host's).
--install-root DIR makes update_install install into DIR/corvane-app (launcher DIR/bin/corvane)
as if the harness ran from its own version there; without it an install is refused.
)";

bool parse_number(std::string_view text, int low, int high, int& out) {
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return false;
    out = value;
    return true;
}

bool parse_options(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i + 1 >= argc) return false;
        const std::string_view value = argv[++i];
        if (arg == "--port") {
            if (!parse_number(value, 0, 65535, options.port)) return false;
        } else if (arg == "--max-seconds") {
            if (!parse_number(value, 1, 86400, options.max_seconds)) return false;
        } else if (arg == "--analytics-timings") {
            const std::size_t comma = value.find(',');
            if (comma == std::string_view::npos ||
                !parse_number(value.substr(0, comma), 1, 3600, options.analytics_state_check) ||
                !parse_number(value.substr(comma + 1), 1, 3600, options.analytics_flush))
                return false;
        } else if (arg == "--updater-key") {
            options.updater_key = std::string(value);
        } else if (arg == "--updater-ca") {
            options.updater_ca = std::string(value);
        } else if (arg == "--install-root") {
            options.install_root = std::string(value);
        } else {
            return false;
        }
    }
    return true;
}

// The test world's mail servers: CORVANE_HARNESS_MAIL_HOSTS lists host names (comma-separated)
// that resolve to 127.0.0.1, and CORVANE_HARNESS_CA_FILE is the CA their certificates are
// checked against. The desktop program has no such hook.
void install_mail_test_hooks() {
    if (const char* ca = std::getenv("CORVANE_HARNESS_CA_FILE"); ca != nullptr && *ca != '\0') {
        corvane::net::set_trust_hook(ca);
    }
    const char* hosts = std::getenv("CORVANE_HARNESS_MAIL_HOSTS");
    if (hosts == nullptr || *hosts == '\0') return;
    std::vector<std::string> names;
    std::string_view rest = hosts;
    while (!rest.empty()) {
        std::size_t comma = rest.find(',');
        std::string_view name = rest.substr(0, comma);
        if (!name.empty()) names.emplace_back(name);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    corvane::net::set_resolver_hook(
        [names](const std::string& host, std::uint16_t port)
            -> corvane::Result<std::vector<corvane::net::SocketAddress>> {
            for (const std::string& name : names) {
                if (name == host) {
                    return std::vector<corvane::net::SocketAddress>{
                        *corvane::net::SocketAddress::from_ip("127.0.0.1", port)};
                }
            }
            return corvane::fail("Name or service not known");
        });
}

}  // namespace

int main(int argc, char** argv) {
    using namespace corvane;

    if (argc == 2 && std::string_view(argv[1]) == "--help") {
        std::fputs(kUsage, stdout);
        std::fputs(kHelp, stdout);
        return 0;
    }
    limit_memory_arenas();  // as the program does, so its memory figures hold for it
    install_mail_test_hooks();
    Options options;
    if (!parse_options(argc, argv, options)) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    // Blocked before any thread starts, so only the waiting call below ever takes them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    // The works kit's engine starts on this thread, as the program's starts on its window thread.
    if (auto engine = init_kit_engine(); !engine) {
        std::fputs(fmt::format("corvane-harness: {}\n", engine.error().full_text()).c_str(), stderr);
        return 1;
    }

    harness::HarnessServer server;
    auto port = server.bind(options.port);
    if (!port) {
        std::fputs(fmt::format("corvane-harness: {}\n", port.error().full_text()).c_str(), stderr);
        return 1;
    }
    std::fputs((server.origin() + "\n").c_str(), stdout);
    std::fflush(stdout);
    std::thread serving([&server] { server.run(); });

    auto started = start_back_end();
    if (!started) {
        std::fputs(fmt::format("启动桌面客户端失败：{}\n", started.error().full_text()).c_str(),
                   stderr);
        server.stop();
        serving.join();
        return 1;
    }
    harness::HarnessShell shell(server.events(), started->paths.config_folder);
    AppState state;
    state.shell = &shell;
    state.db_path = std::make_shared<const std::filesystem::path>(started->db_path);
    state.sync_wake = std::make_shared<WakeSignal>();
    state.process_wake = std::make_shared<WakeSignal>();
    state.blocking_pool = std::make_shared<WorkerPool>();
    state.work_state_engine = std::make_shared<const WorkStateEngine>(kit_work_state_engine());
    // The session lives in memory for the run: a test harness has no business with the user's
    // keyring.
    state.access = open_gateway_access(load_gateway_config(started->paths.data_folder),
                                       std::make_shared<MemoryCredentialStore>());
    state.access.current_space = [db_path = state.db_path] { return load_current_space(*db_path); };
    shell.register_state(state);
    install_notification_click(shell);
    // The change feed, as start-up runs it: the page hears of changes and reminders pop up (and
    // are recorded) once the window is away.
    start_changes_feed(state);
    // Usage analytics as start-up sets it up: analytics.json and analytics.db in the data folder.
    UploaderContext analytics;
    analytics.gateway = state.access.gateway;
    analytics.session = state.access.session;
    analytics.client_key = analytics_client_key();
    analytics.state_check_period = std::chrono::seconds(options.analytics_state_check);
    analytics.flush_period = std::chrono::seconds(options.analytics_flush);
    init_analytics(started->paths.data_folder, kAppIdentifier, std::move(analytics));
    track_session_started();
    init_updater_with_key(shell, started->paths.data_folder, options.updater_key, options.updater_ca);
    if (update_installer() != nullptr) {
        // Never the user's layout: a temporary one when the test gives it, else nothing to
        // install into (the install is refused without writing).
        InstallLayout layout;
        std::filesystem::path running = "/nonexistent/corvane-harness";
        if (options.install_root) {
            const std::filesystem::path root(*options.install_root);
            layout.root = root / kInstallRootName;
            layout.launcher = root / "bin" / kProgramFileName;
            layout.applications = root / "applications";
            running = layout.version_folder(running_version()) / kProgramFileName;
        }
        set_update_installer(std::make_shared<LinuxInstaller>(layout, running));
    }
    // The mail loops (sync, IDLE watchers, attachments and screening) only when a test asks:
    // most tests count the gateway requests a page makes and seed mail the loops would register.
    const char* loops = std::getenv("CORVANE_HARNESS_MAIL_LOOPS");
    const bool mail_loops = loops != nullptr && std::string_view(loops) == "1";
    if (mail_loops) start_mail_sync(state);
    server.set_command_shell(shell);
    server.register_state(std::move(state));

    // A caught signal (the end of a program the update install started, for one) interrupts the
    // wait; it goes on for what is left of the limit.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.max_seconds);
    int signal_number = -1;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        const timespec limit{static_cast<time_t>(left.count() / 1'000'000'000),
                             static_cast<long>(left.count() % 1'000'000'000)};
        signal_number = sigtimedwait(&stop_signals, nullptr, &limit);
        if (signal_number >= 0 || errno != EINTR) break;
    }
    std::fputs(signal_number > 0 ? "corvane-harness: stopped by signal\n"
                                 : "corvane-harness: time limit reached\n",
               stderr);
    // The feed's threads use the shell, which ends with this function.
    stop_changes_feed(std::chrono::seconds(5));
    // Their rounds use the shell too.
    if (mail_loops) stop_mail_supervisors(std::chrono::seconds(10));
    server.stop();
    serving.join();
    // Background work may still hold a kit call; without the engine ended, the process's exit
    // crashes on the engine's locks.
    if (!shutdown_kit_engine()) std::_Exit(0);
    return 0;
}
