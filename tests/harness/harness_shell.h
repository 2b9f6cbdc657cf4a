// The shell the headless harness gives the back end: the state map, events to the page as the
// harness's event stream, start at login as the real XDG entry, no tray, and a window that is
// only a flag (shown or hidden). Desktop notifications are recorded for a test to read back, and
// a test can click one, which reaches the handler the back end installed as a real click would.
// The opener only logs, so a test never starts the machine's browser. Safe from any thread.
#pragma once

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "core/app_state.h"
#include "shell_events.h"
#include "program/shell_port.h"

namespace corvane::harness {

class HarnessShell final : public Shell {
public:
    // `config_folder`: where the start-at-login entry lives ($XDG_CONFIG_HOME/Corvane); the
    // downloads go to $XDG_DOWNLOAD_DIR, else ~/Downloads.
    HarnessShell(ShellEvents& events, std::filesystem::path config_folder);

    void register_state(const AppState& state) override;
    std::optional<AppState> registered_state() const override;

    Result<void> create_main_window() override { return {}; }
    void present_main_window() override;
    void hide_main_window() override;
    // Whether the window was last presented rather than hidden (hidden at start).
    bool window_shown() const;
    std::optional<std::string> main_page_address() const override { return std::nullopt; }

    Result<void> emit_event(std::string_view name, const nlohmann::json& payload) override;

    Result<void> create_tray(const std::vector<TrayMenuEntry>&, std::string_view) override;
    bool has_tray() const override { return false; }
    // The page's tests close the window to see it hidden, as behind a tray.
    bool tray_icon_shown() const override { return true; }
    Result<void> set_tray_item_label(std::string_view, std::string_view) override;
    Result<void> set_tray_tooltip(std::string_view) override;

    Result<void> enable_autostart() override;
    Result<void> disable_autostart() override;
    Result<bool> autostart_enabled() override;

    Result<void> open_in_browser(std::string_view url) override;
    Result<void> reveal_file(const std::filesystem::path& file) override;
    Result<bool> open_file(const std::filesystem::path& file, std::string_view content_type) override;
    Result<std::filesystem::path> downloads_folder() override;

    // Records the notification; never fails.
    Result<void> show_notification(const DesktopNotification& notification) override;
    void set_notification_handler(NotificationHandler handler) override;

    // The notifications shown since the start (or the last clear), oldest first, each
    // {"title", "body", "extras"}.
    nlohmann::json notifications() const;
    // Forgets the recorded notifications; how many there were.
    std::size_t clear_notifications();
    // The recorded notification at `index` (0 is the oldest), or none.
    std::optional<DesktopNotification> notification_at(std::size_t index) const;
    // Delivers a click (`action`, "tap" for the notification itself) with these extras to the
    // installed handler, as the desktop delivers it; false when no handler is installed.
    bool click_notification(std::string_view action, const std::optional<nlohmann::json>& extras);

    // The addresses handed to the system browser since the start, oldest first.
    nlohmann::json opened_addresses() const;

    void quit(int) override {}

    // Records the request and answers success: the harness goes on running, so that a test can
    // read the restarts back.
    Result<void> restart(const std::filesystem::path& program) override;
    // The restarts asked for since the start, oldest first, each {"program"}.
    nlohmann::json restarts() const;

private:
    ShellEvents& events_;
    std::filesystem::path config_folder_;
    mutable std::mutex lock_;
    std::optional<AppState> state_;  // guarded by lock_
    std::vector<DesktopNotification> shown_;  // guarded by lock_
    std::vector<std::string> opened_;  // guarded by lock_
    std::vector<std::string> restarts_;  // guarded by lock_
    NotificationHandler handler_;  // guarded by lock_
    bool window_shown_ = false;  // guarded by lock_
};

}  // namespace corvane::harness
