// The shell the headless harness gives the back end: the state map, events to the page as the
// harness's event stream, start at login as the real XDG entry, and no window, tray or
// notifications (a browser test has none of them). The opener only logs, so a test never starts
// the machine's browser. Safe from any thread.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>

#include "app/app_state.h"
#include "shell_events.h"
#include "app/shell_port.h"

namespace corvane::harness {

class HarnessShell final : public Shell {
public:
    // `config_folder`: where the start-at-login entry lives ($XDG_CONFIG_HOME/Corvane); the
    // downloads go to $XDG_DOWNLOAD_DIR, else ~/Downloads.
    HarnessShell(ShellEvents& events, std::filesystem::path config_folder);

    void register_state(const AppState& state) override;
    std::optional<AppState> registered_state() const override;

    Result<void> create_main_window() override { return {}; }
    void present_main_window() override {}
    void hide_main_window() override {}
    std::optional<std::string> main_page_address() const override { return std::nullopt; }

    Result<void> emit_event(std::string_view name, const nlohmann::json& payload) override;

    Result<void> create_tray(const std::vector<TrayMenuEntry>&, std::string_view) override;
    bool has_tray() const override { return false; }
    Result<void> set_tray_item_label(std::string_view, std::string_view) override;
    Result<void> set_tray_tooltip(std::string_view) override;

    Result<void> enable_autostart() override;
    Result<void> disable_autostart() override;
    Result<bool> autostart_enabled() override;

    Result<void> open_in_browser(std::string_view url) override;
    Result<void> reveal_file(const std::filesystem::path& file) override;
    Result<std::filesystem::path> downloads_folder() override;

    Result<void> show_notification(const DesktopNotification& notification) override;
    void set_notification_handler(NotificationHandler) override {}

    void quit(int) override {}

private:
    ShellEvents& events_;
    std::filesystem::path config_folder_;
    mutable std::mutex lock_;
    std::optional<AppState> state_;  // guarded by lock_
};

}  // namespace corvane::harness
