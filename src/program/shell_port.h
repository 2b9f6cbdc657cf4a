// What the back end needs of the desktop shell it runs in: the state map, the main window, events
// to the page, the tray, start at login, the opener, the download folder, desktop notifications
// and quitting. The GTK/WebKit program (src/shell/) implements it, and so does the headless test
// harness; tests use fakes. No GUI toolkit header is needed to use it.
//
// Threads: members marked "main thread" are called only from the shell's event loop thread
// (commands that run on the main thread, window and tray events, start-up); the others may be
// called from any thread, the worker pool included.
#pragma once

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace corvane {

struct AppState;

// The program's identifier on the desktop: the single-instance name on the session bus, the menu
// entry "com.corvane.Corvane.desktop", the icon name and the login entry's file name.
inline constexpr const char* kDesktopAppId = "com.corvane.Corvane";

// One item of the tray's menu as the shell shows it.
struct TrayMenuEntry {
    std::string id;  // "open", "works", "quit"
    std::string label;
};

// A desktop notification; a click on it reaches the handler given to
// `set_notification_handler` with the action "tap" and these extras.
struct DesktopNotification {
    std::string title;
    std::string body;
    nlohmann::json extras = nlohmann::json::object();
};

// Called on the main thread with the action id and the notification's extra values.
using NotificationHandler =
    std::function<void(std::string_view action, const std::optional<nlohmann::json>& extras)>;

class Shell {
public:
    virtual ~Shell() = default;

    // --- State map (any thread)
    // Keeps `state` for the rest of the run; a second registration is dropped, the first stays.
    virtual void register_state(const AppState& state) = 0;
    // The registered state, or none before start-up registered it.
    virtual std::optional<AppState> registered_state() const = 0;

    // --- Main window "main" (main thread)
    // Builds the window, hidden. Fails with the shell's error.
    virtual Result<void> create_main_window() = 0;
    // Un-minimises, shows and focuses the window, each step on its own; nothing without a window.
    virtual void present_main_window() = 0;
    // Hides the window; nothing without a window.
    virtual void hide_main_window() = 0;
    // The address of the page the window shows now; none without a window or page.
    virtual std::optional<std::string> main_page_address() const = 0;

    // --- Events to the page (any thread)
    // Hands `payload` to the page's listeners of `name`. Fails when there is no page to reach;
    // delivery itself is not confirmed (events sent before the page listens are not seen).
    virtual Result<void> emit_event(std::string_view name, const nlohmann::json& payload) = 0;

    // --- Tray (creation and labels: main thread; tooltip: any thread)
    virtual Result<void> create_tray(const std::vector<TrayMenuEntry>& items,
                                     std::string_view tooltip) = 0;
    virtual bool has_tray() const = 0;
    // Whether something on this desktop shows the tray icon (any thread). Without it a hidden
    // window could never come back, nor the program be ended.
    virtual bool tray_icon_shown() const = 0;
    virtual Result<void> set_tray_item_label(std::string_view id, std::string_view label) = 0;
    virtual Result<void> set_tray_tooltip(std::string_view text) = 0;

    // --- Start at login (main thread): the login entry that starts the program hidden.
    virtual Result<void> enable_autostart() = 0;
    virtual Result<void> disable_autostart() = 0;
    virtual Result<bool> autostart_enabled() = 0;

    // --- Opener (any thread)
    // Opens a web address with the system's default handler (the browser), never through a
    // command interpreter.
    virtual Result<void> open_in_browser(std::string_view url) = 0;
    // Shows the file in the system file manager (its folder, the file selected).
    virtual Result<void> reveal_file(const std::filesystem::path& file) = 0;
    // Opens the file with the desktop's default program for `content_type` (a MIME type), never
    // through a command interpreter. False when no program on this desktop takes that type; the
    // error is the program's failure to start.
    virtual Result<bool> open_file(const std::filesystem::path& file, std::string_view content_type) = 0;
    // The user's download folder.
    virtual Result<std::filesystem::path> downloads_folder() = 0;

    // --- Desktop notifications (any thread)
    virtual Result<void> show_notification(const DesktopNotification& notification) = 0;
    virtual void set_notification_handler(NotificationHandler handler) = 0;

    // --- Application (main thread): ends the event loop; the process exits with `code`.
    virtual void quit(int code) = 0;

    // --- Restart (any thread): replaces this process by `program` (the launcher of the per-user
    // install), started with this run's arguments less "--autostart", after giving up the
    // single-instance claim. Returns only when that cannot be done, with the reason.
    virtual Result<void> restart(const std::filesystem::path& program) = 0;
};

}  // namespace corvane
