// The one window, labelled "main", in which the web view shows the page: its settings, showing it,
// sending the page to a route, and the refusal of every new window the page asks for (same-origin
// targets become in-app routes, web links go to the system browser, anything else is refused).
// Every function here runs on the main thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvane {

class Shell;

struct MainWindowSettings {
    const char* label = "main";
    const char* title = "Corvane";
    // Logical pixels. With no saved size the window takes most of the screen's work area
    // (`opening_window_state`): at least the width at which the page shows list and detail side
    // by side, where the screen is that wide.
    int comfortable_width = 1024;
    int fallback_height = 760;  // with no saved size and no monitor known
    int min_width = 360;
    int min_height = 600;
};
inline constexpr MainWindowSettings kMainWindow{};

// Un-minimises, shows and focuses the window (each failure ignored); nothing without a window.
void show_main_window(Shell& shell);

// Start-up's first show: nothing when an argument equals "--autostart" exactly.
void show_main_window_unless_autostart(Shell& shell, const std::vector<std::string>& args);

// Sends "corvane:navigate" {"path": route} to the page; a failure is logged
// "[WINDOW] 跳到 {route} 失败：{error}".
void emit_navigate(Shell& shell, std::string_view route);

// The page asked to open `url` in a new window (a link with a new-window target, window.open) or
// to leave its page for it: the page's own origin becomes `emit_navigate` of the route; http and
// https open in the system browser ("[WINDOW] 在浏览器里打开链接失败：{}" when that fails); any
// other scheme is refused with "[WINDOW] 不打开 {scheme} 链接". No window is ever created.
void handle_new_window_request(Shell& shell, std::string_view url);

// Window events. A close request hides the window (the program stays in the tray) and marks it
// not focused, or, where nothing shows the tray icon, ends the program with status 0; a focus change tells the change watcher, records a session start when focused and
// lets the updater check again.
void on_main_window_close_requested(Shell& shell);
void on_main_window_focus_changed(bool focused);

}  // namespace corvane
