/*
 * Turns requests and window events into calls on the `Shell` it is handed, and keeps no state of
 * its own. New-window targets are sorted by origin first and by scheme second, so the page's own
 * http addresses become routes before the browser branch can take them. A failed navigate or
 * browser call ends in a log line, so callers learn nothing of it.
 */
#include "app/main_window.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "app/autostart.h"
#include "app/background_services.h"
#include "base/logging.h"
#include "program/shell_port.h"
#include "base/url.h"

namespace corvane {

void show_main_window(Shell& shell) { shell.present_main_window(); }

void show_main_window_unless_autostart(Shell& shell, const std::vector<std::string>& args) {
    for (const auto& arg : args)
        if (arg == kAutostartArgument) return;
    show_main_window(shell);
}

void emit_navigate(Shell& shell, std::string_view route) {
    if (auto sent = shell.emit_event("corvane:navigate", {{"path", route}}); !sent)
        log_line(fmt::format("[WINDOW] 跳到 {} 失败：{}", route, sent.error().full_text()));
}

void handle_new_window_request(Shell& shell, std::string_view url) {
    auto target = parse_url(url);
    if (target) {
        // Without a known, parsable current address nothing counts as same-origin, and the target
        // is judged by its scheme alone.
        if (const auto current_address = shell.main_page_address()) {
            const auto current = parse_url(*current_address);
            if (current && same_origin(*target, *current)) {
                emit_navigate(shell, route_of(*target));
                return;
            }
        }
    }
    // An unparsable `url` leaves the scheme empty and so ends in the refusal below.
    const std::string scheme = target ? target->scheme : std::string();
    if (scheme == "http" || scheme == "https") {
        if (auto opened = shell.open_in_browser(target->text); !opened)
            log_line(fmt::format("[WINDOW] 在浏览器里打开链接失败：{}", opened.error().full_text()));
        return;
    }
    log_line(fmt::format("[WINDOW] 不打开 {} 链接", scheme));
}

void on_main_window_close_requested(Shell& shell) {
    if (!shell.tray_icon_shown()) {
        // Hidden with no tray to bring it back, the program could neither be seen nor ended.
        log_line("[WINDOW] 桌面上没有托盘，关闭窗口即退出");
        shell.quit(0);
        return;
    }
    shell.hide_main_window();
    set_main_window_focused(false);
}

void on_main_window_focus_changed(bool focused) {
    wake_changes_watcher(focused);
    if (focused) track_session_started();
    recheck_update_on_focus(focused);
}

}  // namespace corvane
