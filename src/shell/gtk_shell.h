// The desktop shell on GTK 3 and WebKitGTK: the "main" window with its web view, events to the
// page, the tray (a StatusNotifierItem), start at login, the opener, desktop notifications and the
// state map. One per process, made before start-up and kept until the process ends.
#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "program/app_paths.h"
#include "core/app_state.h"
#include "program/shell_port.h"
#include "app/window_state.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace corvane {

class StatusNotifier;

class GtkShell final : public Shell {
public:
    explicit GtkShell(GtkApplication* app);
    ~GtkShell() override;

    void register_state(const AppState& state) override;
    std::optional<AppState> registered_state() const override;

    Result<void> create_main_window() override;
    void present_main_window() override;
    void hide_main_window() override;
    std::optional<std::string> main_page_address() const override;

    Result<void> emit_event(std::string_view name, const nlohmann::json& payload) override;

    Result<void> create_tray(const std::vector<TrayMenuEntry>& items,
                             std::string_view tooltip) override;
    bool has_tray() const override;
    bool tray_icon_shown() const override;
    Result<void> set_tray_item_label(std::string_view id, std::string_view label) override;
    Result<void> set_tray_tooltip(std::string_view text) override;

    Result<void> enable_autostart() override;
    Result<void> disable_autostart() override;
    Result<bool> autostart_enabled() override;

    Result<void> open_in_browser(std::string_view url) override;
    Result<void> reveal_file(const std::filesystem::path& file) override;
    Result<bool> open_file(const std::filesystem::path& file, std::string_view content_type) override;
    Result<std::filesystem::path> downloads_folder() override;

    Result<void> show_notification(const DesktopNotification& notification) override;
    void set_notification_handler(NotificationHandler handler) override;

    void quit(int code) override;
    Result<void> restart(const std::filesystem::path& program) override;

    // Before start-up: the arguments this run was started with (without the program name), which
    // a restart passes on.
    void set_arguments(std::vector<std::string> arguments) { arguments_ = std::move(arguments); }

    // Main thread, before start-up: creates the web view and starts loading the page, so that
    // the web content process starts while the back end gets ready (the page's requests are
    // answered "starting" until the state is registered). `create_main_window` calls it too.
    Result<void> prepare_page();

    // The status `quit` asked for (0 until then).
    int exit_code() const { return exit_code_.load(); }

private:
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
    static void on_active_changed(GObject*, GParamSpec*, gpointer self);
    static void on_notification_tap(GSimpleAction*, GVariant* parameter, gpointer self);
    void save_window_state();
    void save_window_state_soon();
    Result<AppPaths> paths() const;

    GtkApplication* app_;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitWebContext* context_ = nullptr;
    std::atomic<bool> has_page_{false};
    std::unique_ptr<StatusNotifier> tray_;
    std::atomic<bool> has_tray_{false};
    std::atomic<int> exit_code_{0};
    std::vector<std::string> arguments_;  // set before start-up, then only read
    WindowState window_state_;  // main thread: the size and place to remember
    guint save_source_ = 0;     // main thread: the pending delayed save, or 0

    mutable std::mutex lock_;
    std::optional<AppState> state_;         // guarded by lock_
    NotificationHandler notification_handler_;  // guarded by lock_
    std::atomic<unsigned> notification_serial_{0};
};

}  // namespace corvane
