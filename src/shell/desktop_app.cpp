#include "desktop_app.h"

#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/deep_links.h"
#include "gtk_shell.h"
#include "base/logging.h"
#include "kit/kit_engine.h"
#include "app/main_window.h"
#include "app/setup_app.h"
#include "app/background_services.h"
#include "shell/credential_store_secret.h"
#include "shell/display_driver_warm_up.h"
#include "shell/test_hooks.h"
#include "shell/web_process_preload.h"

namespace corvane {

namespace {

struct Program {
    GtkShell* shell = nullptr;
    bool started = false;
    // When `main` began, on the monotonic clock: before it, the time is the dynamic linker's.
    std::chrono::steady_clock::time_point main_began;
};

std::vector<std::string> arguments_of(GApplicationCommandLine* command_line) {
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    g_strfreev(argv);
    return args;
}

int on_command_line(GApplication* app, GApplicationCommandLine* command_line, gpointer data) {
    auto* program = static_cast<Program*>(data);
    const std::vector<std::string> args = arguments_of(command_line);
    if (program->started) {
        // A second launch: its links first, then the window comes to the front.
        handle_launch_links(*program->shell, args);
        show_main_window(*program->shell);
        return 0;
    }
    program->started = true;
    // With the one-instance name taken and GTK up, the start-up benchmark splits its figure here
    // and at `main`. Only the first instance says so: a second launch hands over without a report.
    test_report({{"kind", "startup"},
                 {"stage", "command-line"},
                 {"mainAtMs", std::chrono::duration<double, std::milli>(
                                  program->main_began.time_since_epoch())
                                  .count()}});
    // The back end's database and saved session are read on a thread of their own while this
    // thread starts the web view: its display probe and its processes' start come first in the
    // time to the first page, and the keyring's round trips no longer follow them.
    BackEndPreparation back_end(std::make_shared<SecretCredentialStore>());
    // Not fatal here: when the page cannot be prepared now, creating the window reports why.
    (void)program->shell->prepare_page();
    end_speech_voice_preload();
    end_display_driver_warm_up();
    if (auto started = setup_app(*program->shell, back_end.wait(), args);
        !started) {
        log_line(startup_failure_text(started.error()));
        return 1;
    }
    // Closing the window only hides it; the program runs on until the tray's quit item.
    g_application_hold(app);
    return 0;
}

}  // namespace

void run_desktop_app(int argc, char** argv) {
    const auto main_began = std::chrono::steady_clock::now();
    GtkApplication* app = gtk_application_new(kDesktopAppId, G_APPLICATION_HANDLES_COMMAND_LINE);
    g_set_application_name(kProductName);
    // The shell outlives everything that may still use it on other threads: it is never freed.
    auto* program = new Program{new GtkShell(app), false, main_began};
    program->shell->set_arguments(std::vector<std::string>(argv + 1, argv + argc));
    g_signal_connect(app, "command-line", G_CALLBACK(&on_command_line), program);
    const int status = g_application_run(G_APPLICATION(app), argc, argv);
    const int code = status != 0 ? status : program->shell->exit_code();
    // The background loops end first, each after its current step, so no mail write or gateway
    // call is cut off in the middle where a few seconds finish it; then the kit engine.
    bool ended = stop_background_services(std::chrono::seconds(5));
    ended = shutdown_kit_engine() && ended;
    if (!ended) log_line("[APP] 退出时后台任务还没停下，直接结束进程");
    // Then the process ends without destroying its static objects. Threads of the blocking pool
    // and helper threads (a gateway request, an IDLE watch) may still run, and the statics they
    // use, such as the record forms that the first reader builds on whatever thread it runs, would
    // be destroyed under them: such a static made after a loop started goes before that loop's own
    // exit handler stops it. The store loses nothing: every write is a committed transaction.
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace corvane
