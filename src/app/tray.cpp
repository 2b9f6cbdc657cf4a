/*
 * Turns menu ids and icon events into calls on the shell; both handlers show the window through
 * show_main_window.
 */
#include "app/tray.h"

#include "app/main_window.h"
#include "program/shell_port.h"

namespace corvane {

void on_tray_menu_event(Shell& shell, std::string_view id) {
    if (id == "open") {
        show_main_window(shell);
    } else if (id == "works") {
        // The window is shown first, then the page is sent to its route.
        show_main_window(shell);
        emit_navigate(shell, "/works");
    } else if (id == "quit") {
        shell.quit(0);
    }
}

void on_tray_icon_event(Shell& shell, TrayIconEvent event) {
    if (event == TrayIconEvent::activate) show_main_window(shell);
}

}  // namespace corvane
