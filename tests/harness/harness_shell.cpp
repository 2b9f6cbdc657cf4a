/*
 * Gives the back end a desktop that lives in memory, so that a test can see what the program asked
 * for without a screen. Calls from the back end leave their trace in lists and a flag behind
 * `lock_`, and the reading methods hand out copies of them. Events skip the lock and go straight
 * to the `ShellEvents` passed in, which is held by reference and so must outlive the shell. Start
 * at login is no mere record: it writes and removes a real entry under the config folder. The tray
 * calls fail.
 */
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
    // The first registration wins: a second call leaves the state as it was, so readers that
    // already took a copy agree with later ones.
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
    // With no program path there is nothing to write into the entry, so the error goes to the
    // caller and an existing entry stays untouched.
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
    std::lock_guard guard(lock_);
    // Recorded before the refusal below is decided, so a test finds the address in
    // `opened_addresses` even when the page is told that opening failed.
    opened_.emplace_back(url);
    // A desktop with no browser to hand the address to, as the page meets one.
    const char* none = std::getenv("CORVANE_HARNESS_NO_BROWSER");
    if (none != nullptr && std::string_view(none) == "1") return fail("Operation not supported");
    return {};
}

nlohmann::json HarnessShell::opened_addresses() const {
    std::lock_guard guard(lock_);
    return opened_;
}

Result<void> HarnessShell::restart(const std::filesystem::path& program) {
    log_line(fmt::format("[HARNESS] 不重启，只记下：{}", program.string()));
    std::lock_guard guard(lock_);
    restarts_.push_back(program.string());
    return {};
}

nlohmann::json HarnessShell::restarts() const {
    std::lock_guard guard(lock_);
    nlohmann::json list = nlohmann::json::array();
    for (const std::string& program : restarts_) list.push_back({{"program", program}});
    return list;
}

Result<void> HarnessShell::reveal_file(const std::filesystem::path& file) {
    log_line(fmt::format("[HARNESS] 不打开文件管理器：{}", file.string()));
    return {};
}

// The harness starts no program: to the page it is a desktop with nothing that opens the type.
Result<bool> HarnessShell::open_file(const std::filesystem::path& file, std::string_view content_type) {
    log_line(fmt::format("[HARNESS] 不用别的程序打开：{}（{}）", file.string(), content_type));
    return false;
}

Result<std::filesystem::path> HarnessShell::downloads_folder() {
    // A relative or empty value is passed over and the home folder is tried instead. With
    // "Downloads" in the variable and "/home/ann" as HOME the answer is "/home/ann/Downloads".
    if (const char* folder = std::getenv("XDG_DOWNLOAD_DIR"); folder && *folder == '/')
        return std::filesystem::path(folder);
    const char* home = std::getenv("HOME");
    if (!home || *home != '/') return fail("没有下载文件夹");
    return std::filesystem::path(home) / "Downloads";
}

void HarnessShell::present_main_window() {
    std::lock_guard guard(lock_);
    window_shown_ = true;
}

void HarnessShell::hide_main_window() {
    std::lock_guard guard(lock_);
    window_shown_ = false;
}

bool HarnessShell::window_shown() const {
    std::lock_guard guard(lock_);
    return window_shown_;
}

Result<void> HarnessShell::show_notification(const DesktopNotification& notification) {
    std::lock_guard guard(lock_);
    shown_.push_back(notification);
    return {};
}

void HarnessShell::set_notification_handler(NotificationHandler handler) {
    std::lock_guard guard(lock_);
    handler_ = std::move(handler);
}

nlohmann::json HarnessShell::notifications() const {
    std::lock_guard guard(lock_);
    nlohmann::json list = nlohmann::json::array();
    for (const DesktopNotification& shown : shown_)
        list.push_back({{"title", shown.title}, {"body", shown.body}, {"extras", shown.extras}});
    return list;
}

std::size_t HarnessShell::clear_notifications() {
    std::lock_guard guard(lock_);
    // The swap and the count happen under one lock, so a notification shown meanwhile is either
    // counted here or kept for the next reading, not lost between the two.
    return std::exchange(shown_, {}).size();
}

std::optional<DesktopNotification> HarnessShell::notification_at(std::size_t index) const {
    std::lock_guard guard(lock_);
    // An index past the end is an answer, not an error: after two notifications 0 and 1 give one,
    // 2 gives none.
    if (index >= shown_.size()) return std::nullopt;
    return shown_[index];
}

bool HarnessShell::click_notification(std::string_view action,
                                      const std::optional<nlohmann::json>& extras) {
    NotificationHandler handler;
    {
        std::lock_guard guard(lock_);
        // Copied under the lock and called after it is released. The handler presents the window,
        // which takes `lock_` again, and a std::mutex locked twice by one thread would hang.
        handler = handler_;
    }
    // Called without the lock: the handler presents the window and emits to the page.
    if (!handler) return false;
    handler(action, extras);
    return true;
}

}  // namespace corvane::harness
