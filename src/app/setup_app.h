// The start-up hook: everything the program sets up once, on the main thread, after the shell is
// built and before its event loop runs.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace corvane {

class CredentialStore;
class Shell;

// In this order: the log folder and writer, crash capture, the start line, the works kit's script
// engine, the saved-session entry's name, the data folder and the migrated database (`start_back_end`); the gateway
// configuration; `AppState` with its wake-up signals, worker pool and gateway access (the saved
// session read from `keyring`); the background services
// (mail sync, change watcher, crash upload, analytics, the session start, the updater), which
// only start; registering the state with the shell; the main window; the tray; showing the window
// unless an argument is "--autostart"; deep links. Stops at the first failure with its error (no
// window exists when the back end failed). `args` are the program's arguments without its name.
Result<void> setup_app(Shell& shell, std::shared_ptr<CredentialStore> keyring,
                       const std::vector<std::string>& args);

// What the program says when start-up stopped: "启动桌面客户端失败：" and the error with its
// causes.
std::string startup_failure_text(const Error& error);

}  // namespace corvane
