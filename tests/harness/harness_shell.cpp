#include "harness_shell.h"

#include <fmt/format.h>

#include <cstdlib>

#include "app/autostart.h"
#include "base/logging.h"

namespace corvane::harness {

HarnessShell::HarnessShell(ShellEvents& events, std::filesystem::path config_folder)
    : events_(events), config_folder_(std::move(config_folder)) {}

void HarnessShell::register_state(const AppState& state) {
    std::lock_guard guard(lock_);
    if (!state_) state_ = state;
}

std::optional<AppState> HarnessShell::registered_state() const {
    std::lock_guard guard(lock_);
    return state_;
}

Result<void> HarnessShell::emit_event(std::string_view name, const nlohmann::json& payload) {
    events_.publish(name, payload);
    return {};
}

Result<void> HarnessShell::create_tray(const std::vector<TrayMenuEntry>&, std::string_view) {
    return fail("the harness has no tray");
}

Result<void> HarnessShell::set_tray_item_label(std::string_view, std::string_view) {
    return fail("the harness has no tray");
}

Result<void> HarnessShell::set_tray_tooltip(std::string_view) {
    return fail("the harness has no tray");
}

Result<void> HarnessShell::enable_autostart() {
    auto program = running_program_path();
    if (!program) return fail(program.error());
    return write_autostart_entry(autostart_entry_path(config_folder_), *program);
}

Result<void> HarnessShell::disable_autostart() {
    return remove_autostart_entry(autostart_entry_path(config_folder_));
}

Result<bool> HarnessShell::autostart_enabled() {
    return autostart_entry_enabled(autostart_entry_path(config_folder_));
}

Result<void> HarnessShell::open_in_browser(std::string_view url) {
    log_line(fmt::format("[HARNESS] 不打开浏览器：{}", url));
    return {};
}

Result<void> HarnessShell::reveal_file(const std::filesystem::path& file) {
    log_line(fmt::format("[HARNESS] 不打开文件管理器：{}", file.string()));
    return {};
}

Result<std::filesystem::path> HarnessShell::downloads_folder() {
    if (const char* folder = std::getenv("XDG_DOWNLOAD_DIR"); folder && *folder == '/')
        return std::filesystem::path(folder);
    const char* home = std::getenv("HOME");
    if (!home || *home != '/') return fail("没有下载文件夹");
    return std::filesystem::path(home) / "Downloads";
}

Result<void> HarnessShell::show_notification(const DesktopNotification&) {
    return fail("the harness shows no notifications");
}

}  // namespace corvane::harness
