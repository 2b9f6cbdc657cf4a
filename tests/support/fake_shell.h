// A shell that records what the back end asks of it, for tests of start-up, the window's rules,
// the tray and the commands. Each call appends a line to `calls`; failures are switched on per
// operation. Safe from any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "program/shell_port.h"

namespace corvane::test_support {

// The private fields are guarded by `lock_`, while the public switches are read without it, so set
// those before other threads start calling. An operation with a failure switch records its line
// first, if it records one at all, and then fails without changing the stored state; a refused
// call therefore still shows up in `calls`.
class FakeShell final : public Shell {
public:
    // The page address `main_page_address` reports once a window exists.
    std::string page_address = "corvane-app://localhost/inbox";
    std::filesystem::path downloads;
    bool fail_window = false;
    bool fail_tray = false;
    bool tray_shown = true;  // what tray_icon_shown answers
    bool fail_tooltip = false;
    bool fail_label = false;
    bool fail_browser = false;
    bool fail_emit = false;
    bool fail_autostart_change = false;
    bool fail_autostart_read = false;
    // When false, enable/disable "succeed" without changing anything.
    bool autostart_changes = true;

    // Returns a copy made under the lock, so a test can walk through it while other threads go on
    // recording.
    std::vector<std::string> calls() const {
        std::lock_guard lock(lock_);
        return calls_;
    }
    std::vector<std::string> tooltips() const {
        std::lock_guard lock(lock_);
        return tooltips_;
    }
    bool autostart_on() const {
        std::lock_guard lock(lock_);
        return autostart_;
    }

    // The first state registered stays; a later call is recorded but does not replace it until
    // `forget_state` clears the slot.
    void register_state(const AppState& state) override {
        record("register_state");
        std::lock_guard lock(lock_);
        if (!state_) state_ = state;
    }
    std::optional<AppState> registered_state() const override {
        std::lock_guard lock(lock_);
        return state_;
    }
    void forget_state() {
        std::lock_guard lock(lock_);
        state_.reset();
    }

    Result<void> create_main_window() override {
        record("create_main_window");
        if (fail_window) return fail("no display");
        std::lock_guard lock(lock_);
        window_ = true;
        return {};
    }
    // Showing and hiding are only recorded: `window_` stays as it was, so a hidden window still
    // reports its page address.
    void present_main_window() override { record("present_main_window"); }
    void hide_main_window() override { record("hide_main_window"); }
    std::optional<std::string> main_page_address() const override {
        std::lock_guard lock(lock_);
        if (!window_) return std::nullopt;
        return page_address;
    }

    // The payload is dumped compactly, so an event "ready" with {"n": 1} is recorded as `emit
    // ready {"n":1}`. The line is there even when the emit then fails.
    Result<void> emit_event(std::string_view name, const nlohmann::json& payload) override {
        record("emit " + std::string(name) + " " + payload.dump());
        if (fail_emit) return fail("no page");
        return {};
    }

    // One line holds the tooltip and then each item in menu order: tooltip "Tip" with an item
    // "quit" labelled "Quit" gives `create_tray Tip quit=Quit`.
    Result<void> create_tray(const std::vector<TrayMenuEntry>& items, std::string_view tooltip) override {
        std::string line = "create_tray " + std::string(tooltip);
        for (const auto& item : items) line += " " + item.id + "=" + item.label;
        record(line);
        if (fail_tray) return fail("no bus");
        std::lock_guard lock(lock_);
        tray_ = true;
        return {};
    }
    bool has_tray() const override {
        std::lock_guard lock(lock_);
        return tray_;
    }
    // Independent of `has_tray`: a tray can have been created while its icon is reported as not
    // shown.
    bool tray_icon_shown() const override { return tray_shown; }
    Result<void> set_tray_item_label(std::string_view id, std::string_view label) override {
        record("label " + std::string(id) + "=" + std::string(label));
        if (fail_label) return fail("label refused");
        return {};
    }
    // `tooltips_` gets accepted texts only, while `calls_` also has the refused ones.
    Result<void> set_tray_tooltip(std::string_view text) override {
        record("tooltip " + std::string(text));
        if (fail_tooltip) return fail("tooltip refused");
        std::lock_guard lock(lock_);
        tooltips_.emplace_back(text);
        return {};
    }

    Result<void> enable_autostart() override { return change_autostart(true); }
    Result<void> disable_autostart() override { return change_autostart(false); }
    // Reads are not recorded, so checking the setting adds nothing to `calls`.
    Result<bool> autostart_enabled() override {
        if (fail_autostart_read) return fail("entry unreadable");
        std::lock_guard lock(lock_);
        return autostart_;
    }

    Result<void> open_in_browser(std::string_view url) override {
        record("browser " + std::string(url));
        if (fail_browser) return fail("no browser");
        return {};
    }
    // Only the file name is recorded, which keeps expected lines independent of the temp folder a
    // test uses.
    Result<void> reveal_file(const std::filesystem::path& file) override {
        record("reveal " + file.filename().string());
        return {};
    }
    // What open_file answers: a program for every type, none, or a program that fails to start.
    enum class Opener { opens, none, fails } opener = Opener::opens;
    // There are three outcomes: true when opened, false when no program handles the type, and an
    // error when the program fails to start.
    Result<bool> open_file(const std::filesystem::path& file, std::string_view content_type) override {
        record("open " + file.filename().string() + " " + std::string(content_type));
        if (opener == Opener::fails) return fail("the viewer crashed");
        return opener == Opener::opens;
    }
    // An empty `downloads`, the default, stands for a system without such a folder.
    Result<std::filesystem::path> downloads_folder() override {
        if (downloads.empty()) return fail("no download folder");
        return downloads;
    }

    bool fail_notify = false;
    Result<void> show_notification(const DesktopNotification& notification) override {
        record("notify " + notification.title);
        if (fail_notify) return fail("no notification service");
        std::lock_guard lock(lock_);
        notifications_.push_back(notification);
        return {};
    }
    // The notifications shown, in order.
    std::vector<DesktopNotification> notifications() const {
        std::lock_guard lock(lock_);
        return notifications_;
    }
    // The handler is dropped, so this shell never reports a notification being activated.
    void set_notification_handler(NotificationHandler) override {}

    // Returns to the caller instead of ending the process, so the code after a quit still runs in
    // a test.
    void quit(int code) override { record("quit " + std::to_string(code)); }

    bool fail_restart = false;
    // Called inside `restart`, before it answers (tests look at the world at that moment).
    std::function<void()> on_restart;
    Result<void> restart(const std::filesystem::path& program) override {
        // Runs before the restart is recorded and without the lock held, so the callback may call
        // `calls()` and will not find this restart's line there yet.
        if (on_restart) on_restart();
        record("restart " + program.string());
        if (fail_restart) return fail("exec refused");
        return {};
    }

private:
    // Takes `lock_` itself, and the mutex is not recursive: callers must record before they lock,
    // or they would deadlock.
    void record(std::string line) {
        std::lock_guard lock(lock_);
        calls_.push_back(std::move(line));
    }
    Result<void> change_autostart(bool on) {
        record(on ? "enable_autostart" : "disable_autostart");
        if (fail_autostart_change) return fail("entry not writable");
        std::lock_guard lock(lock_);
        // With `autostart_changes` off the call succeeds but the flag keeps its value, so only
        // reading it back reveals that nothing changed.
        if (autostart_changes) autostart_ = on;
        return {};
    }

    // Mutable so that the const getters can lock it.
    mutable std::mutex lock_;
    std::vector<std::string> calls_;
    std::vector<std::string> tooltips_;
    std::vector<DesktopNotification> notifications_;
    std::optional<AppState> state_;
    bool window_ = false;
    bool tray_ = false;
    bool autostart_ = false;
};

}  // namespace corvane::test_support
