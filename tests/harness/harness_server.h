// The headless shell: the page and the local API of one `AppState` on one loopback HTTP origin,
// so a browser without the desktop shell can drive the real page against the real back end.
//   GET any path            the embedded page file, or index.html for in-app paths
//   any method /api/...     the local API's scheme handler, with CORS for this origin only
//   POST /__shell/invoke    a page command: {"command": name, "args": value}
//   GET /__shell/events     the back end's events as server-sent events
//   /__shell/notifications, /__shell/window   the desktop's notifications and window, for tests
//                           (see README.md)
// Only requests addressed to this origin are served: a foreign Host (DNS rebinding) or a foreign
// Origin (another site in the same browser) is refused with 403 before anything runs, since a
// loopback API open to any site would let every web page read the user's mail.
#pragma once

#include <httplib.h>

#include <memory>
#include <mutex>
#include <string>

#include "core/app_state.h"
#include "base/error.h"
#include "harness_shell.h"
#include "shell_events.h"
#include "program/shell_port.h"

namespace corvane::harness {

class HarnessServer {
public:
    HarnessServer();

    // Until this is called the API answers 503 "starting", as the desktop shell does while its
    // start-up has not registered the state yet.
    void register_state(AppState state);
    // Where "/__shell/invoke" runs the page's commands and the notification and window hooks
    // act: a shell whose state map holds the same state. Until this is called they answer 503.
    // Not owned; it must outlive the server.
    void set_command_shell(HarnessShell& shell);

    // Listens on 127.0.0.1 at `port` (0: any free port) and gives the port.
    Result<int> bind(int port);
    // "http://127.0.0.1:PORT" once bound.
    const std::string& origin() const { return origin_; }
    // Serves until `stop`; call after `bind`.
    void run();
    // Ends open event streams and the server; safe from any thread, also before `run`.
    void stop();

    ShellEvents& events() { return events_; }

private:
    bool addressed_to_us(const httplib::Request& request) const;
    void serve_page(const httplib::Request& request, httplib::Response& response) const;
    void serve_api(const httplib::Request& request, httplib::Response& response) const;
    void serve_invoke(const httplib::Request& request, httplib::Response& response) const;
    void serve_events(httplib::Response& response);
    // The notification and window hooks; false when the path is none of theirs.
    bool serve_shell_hook(const httplib::Request& request, httplib::Response& response) const;

    std::shared_ptr<const AppState> state() const;

    mutable std::mutex state_lock_;
    std::shared_ptr<const AppState> state_;  // guarded by state_lock_
    HarnessShell* command_shell_ = nullptr;  // guarded by state_lock_
    // Commands expect one caller at a time, as on the desktop's main thread.
    mutable std::mutex command_lock_;
    httplib::Server server_;
    ShellEvents events_;
    std::string host_;    // "127.0.0.1:PORT"
    std::string origin_;  // "http://127.0.0.1:PORT"
};

}  // namespace corvane::harness
