// The start-up hook: everything the program sets up once, on the main thread, after the shell is
// built and before its event loop runs.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "base/error.h"
#include "gateway/access.h"

namespace corvane {

class CredentialStore;
class Shell;

// What start-up does before it needs the shell or the main thread.
struct PreparedBackEnd {
    BackEndStart back_end;
    GatewayAccess access;  // its two hooks are set by `setup_app`
};

// In this order: the log folder and writer, the start line, the data folder and the migrated
// database (`start_back_end`); crash capture; the gateway configuration; the gateway access with
// the saved session read from `keyring`. Stops at the first failure with its error. Touches
// neither the shell nor the script engine, so any thread may run it, once per start.
Result<PreparedBackEnd> prepare_back_end(std::shared_ptr<CredentialStore> keyring);

// `prepare_back_end` on a thread of its own ("start-up"), so that reading the database and the
// keyring (a few round trips to the keyring daemon) runs beside the main thread's own start of the
// web view rather than after it, while the web view's processes start. Where no thread can be
// started it runs in `wait`. Main thread; `wait` once.
class BackEndPreparation {
public:
    explicit BackEndPreparation(std::shared_ptr<CredentialStore> keyring);
    ~BackEndPreparation();
    BackEndPreparation(const BackEndPreparation&) = delete;
    BackEndPreparation& operator=(const BackEndPreparation&) = delete;

    // Joins the thread and gives what `prepare_back_end` returned.
    Result<PreparedBackEnd> wait();

private:
    std::shared_ptr<CredentialStore> keyring_;
    std::optional<Result<PreparedBackEnd>> result_;
    std::thread thread_;
};

// With the back end `prepared` (its failure stops here, before any window), in this order: the
// works kit's script engine, the saved-session entry's name; `AppState` with its wake-up signals,
// worker pool and gateway access; the background services (mail sync, change watcher, crash
// upload, analytics, the session start, the updater), which only start; registering the state
// with the shell; the main window; the tray; showing the window unless an argument is
// "--autostart"; deep links. Stops at the first failure with its error (no window exists when the
// back end failed). `args` are the program's arguments without its name. Main thread.
Result<void> setup_app(Shell& shell, Result<PreparedBackEnd> prepared,
                       const std::vector<std::string>& args);

// `prepare_back_end` and then `setup_app`, one after the other on the calling (main) thread.
Result<void> setup_app(Shell& shell, std::shared_ptr<CredentialStore> keyring,
                       const std::vector<std::string>& args);

// What the program says when start-up stopped: "启动桌面客户端失败：" and the error with its
// causes.
std::string startup_failure_text(const Error& error);

}  // namespace corvane
