#include "gtk_shell.h"

#include <webkit2/webkit2.h>

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "program/assets.h"
#include "app/autostart.h"
#include "app/restart.h"
#include "command_bridge.h"
#include "app/deep_links.h"
#include "base/logging.h"
#include "main_thread.h"
#include "app/main_window.h"
#include "app/page_files.h"
#include "page_shell_script.h"
#include "scheme_transport.h"
#include "status_notifier.h"
#include "test_hooks.h"
#include "app/tray.h"
#include "base/url.h"

namespace corvane {

namespace {

constexpr const char* kNotificationAction = "notification-tap";

std::string gerror_text(GError* error) {
    std::string text = error != nullptr && error->message != nullptr ? error->message : "未知错误";
    g_clear_error(&error);
    return text;
}

// The program's icon from the embedded page files, drawn at `size` pixels; null when it cannot
// be drawn (no SVG loader installed).
GdkPixbuf* load_app_icon(int size) {
    const auto icon = find_asset("/favicon.svg");
    if (!icon) return nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    gdk_pixbuf_loader_set_size(loader, size, size);
    GdkPixbuf* pixbuf = nullptr;
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(icon->body.data()),
                                icon->body.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        if (pixbuf != nullptr) g_object_ref(pixbuf);
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
    return pixbuf;
}

// Addresses the web view may show or load in frames: the page itself, the back end's schemes
// and the browser's own inner forms.
bool loads_in_view(std::string_view uri) {
    for (const char* prefix : {"corvane-app:", "quillnest:", "corvane-img:", "about:", "data:", "blob:"})
        if (uri.starts_with(prefix)) return true;
    return false;
}

std::string navigation_uri(WebKitNavigationAction* action) {
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    return uri != nullptr ? uri : "";
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const std::string uri = navigation_uri(action);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        handle_new_window_request(shell, uri);
        return TRUE;
    }
    if (loads_in_view(uri)) return FALSE;
    // Leaving the page: a clicked web link goes to the browser, the page stays.
    webkit_policy_decision_ignore(decision);
    if (webkit_navigation_action_is_user_gesture(action)) {
        handle_new_window_request(shell, uri);
    } else {
        const auto parsed = parse_url(uri);
        log_line(fmt::format("[WINDOW] 不打开 {} 链接", parsed ? parsed->scheme : std::string()));
    }
    return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    handle_new_window_request(*static_cast<Shell*>(data), navigation_uri(action));
    return nullptr;
}


void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
    log_line("[WINDOW] 页面进程意外退出，重新载入页面");
    webkit_web_view_reload(view);
}

// Main thread: set when the page said the tooltip under the resting pointer went with what it
// belonged to, until the pointer moves again (the web view then works out the title anew).
bool tooltip_put_away = false;

void put_tooltip_away(GtkWidget* view) {
    tooltip_put_away = true;
    // The query this triggers is refused below, which hides the tooltip now shown.
    gtk_widget_trigger_tooltip_query(view);
}

void on_tooltip_stale(WebKitUserContentManager*, gpointer, gpointer data) {
    put_tooltip_away(GTK_WIDGET(data));
}

gboolean on_query_tooltip(GtkWidget* view, gint, gint, gboolean, GtkTooltip*, gpointer) {
    if (!tooltip_put_away) return FALSE;
    // The web view's own handler would show the text it was last told, still the old one.
    g_signal_stop_emission_by_name(view, "query-tooltip");
    return FALSE;
}

gboolean on_view_motion(GtkWidget*, GdkEventMotion*, gpointer) {
    tooltip_put_away = false;
    return FALSE;
}

// A new page load (a reload included) never unmounts the old page's listeners: they are gone
// with it, so links must wait for the new page's listener. Once the new page is committed, the
// old one's tooltip has nothing left to belong to: the web view would keep it over the new page
// until the pointer moved (a signed-out page loading the sign-in page under a resting pointer).
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_STARTED) on_page_load_started();
    if (event == WEBKIT_LOAD_COMMITTED) put_tooltip_away(GTK_WIDGET(view));
}

// The work area of the monitor a saved place lies on (the nearest one), else of the primary
// monitor, else of the first; none when the display names no monitor.
std::optional<WorkArea> monitor_work_area(const std::optional<WindowState>& saved) {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return std::nullopt;
    GdkMonitor* monitor = nullptr;
    if (saved && saved->x && saved->y)
        monitor = gdk_display_get_monitor_at_point(display, *saved->x, *saved->y);
    if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0)
        monitor = gdk_display_get_monitor(display, 0);
    if (monitor == nullptr) return std::nullopt;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    if (area.width <= 0 || area.height <= 0) return std::nullopt;
    return WorkArea{area.x, area.y, area.width, area.height};
}

}  // namespace

GtkShell::GtkShell(GtkApplication* app) : app_(app) {
    GSimpleAction* tap = g_simple_action_new(kNotificationAction, G_VARIANT_TYPE_STRING);
    g_signal_connect(tap, "activate", G_CALLBACK(&GtkShell::on_notification_tap), this);
    g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(tap));
    g_object_unref(tap);
}

GtkShell::~GtkShell() {
    if (save_source_ != 0) g_source_remove(save_source_);
}

void GtkShell::register_state(const AppState& state) {
    std::lock_guard lock(lock_);
    if (!state_) state_ = state;
}

std::optional<AppState> GtkShell::registered_state() const {
    std::lock_guard lock(lock_);
    return state_;
}

Result<AppPaths> GtkShell::paths() const { return resolve_app_paths(); }

Result<void> GtkShell::prepare_page() {
    if (view_ != nullptr) return {};
    auto folders = paths();
    if (!folders) return fail(folders.error());

    const std::string data_dir = (folders->data_folder / "webview").string();
    const std::string cache_dir =
        (std::filesystem::path(g_get_user_cache_dir()) / kAppIdentifier / "webview").string();
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    register_schemes(context_, *this);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* shell_script = webkit_user_script_new(
        kPageShellScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, shell_script);
    webkit_user_script_unref(shell_script);
    if (const auto& script = test_script()) {
        WebKitUserScript* test = webkit_user_script_new(
            script->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, test);
        webkit_user_script_unref(test);
    }

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                         "user-content-manager", content, nullptr));
    install_command_bridge(content, view_, *this);
    g_signal_connect(content, "script-message-received::corvaneTooltip", G_CALLBACK(&on_tooltip_stale), view_);
    webkit_user_content_manager_register_script_message_handler(content, "corvaneTooltip");
    g_signal_connect(view_, "query-tooltip", G_CALLBACK(&on_query_tooltip), nullptr);
    g_signal_connect(view_, "motion-notify-event", G_CALLBACK(&on_view_motion), nullptr);
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    // Every window.open reaches the new-window handler, which never opens a window.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, test_hooks_enabled());
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(&on_create), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&on_load_changed), nullptr);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&on_web_process_terminated), nullptr);
    webkit_web_view_load_uri(view_, (std::string(kPageOrigin) + "/").c_str());
    // From here to the page's first request the time is the web content process's.
    test_report({{"kind", "startup"}, {"stage", "load-started"}});
    g_object_ref_sink(view_);
    has_page_ = true;
    return {};
}

Result<void> GtkShell::create_main_window() {
    if (window_ != nullptr) return {};
    if (auto prepared = prepare_page(); !prepared) return prepared;
    auto folders = paths();
    if (!folders) return fail(folders.error());

    window_ = GTK_WINDOW(gtk_application_window_new(app_));
    gtk_window_set_title(window_, kMainWindow.title);
    GdkGeometry hints{};
    hints.min_width = kMainWindow.min_width;
    hints.min_height = kMainWindow.min_height;
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
    const auto saved = read_window_state(folders->config_folder / kWindowStateFileName,
                                         kMainWindow.label);
    window_state_ = opening_window_state(
        saved, monitor_work_area(saved),
        {kMainWindow.min_width, kMainWindow.min_height, kMainWindow.comfortable_width,
         kMainWindow.fallback_height});
    gtk_window_set_default_size(window_, window_state_.width, window_state_.height);
    if (window_state_.x && window_state_.y) gtk_window_move(window_, *window_state_.x, *window_state_.y);
    else gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    if (window_state_.maximized) gtk_window_maximize(window_);
    if (GdkPixbuf* icon = load_app_icon(128)) {
        gtk_window_set_icon(window_, icon);
        gtk_window_set_default_icon(icon);
        g_object_unref(icon);
    }
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));
    g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkShell::on_delete), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(&GtkShell::on_configure), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(&GtkShell::on_window_state), this);
    g_signal_connect(window_, "notify::is-active", G_CALLBACK(&GtkShell::on_active_changed), this);

    return {};
}

void GtkShell::present_main_window() {
    if (window_ == nullptr) return;
    gtk_window_deiconify(window_);
    gtk_widget_show(GTK_WIDGET(window_));
    gtk_window_present(window_);
}

void GtkShell::hide_main_window() {
    if (window_ == nullptr) return;
    save_window_state();
    gtk_widget_hide(GTK_WIDGET(window_));
}

std::optional<std::string> GtkShell::main_page_address() const {
    if (view_ == nullptr) return std::nullopt;
    const char* uri = webkit_web_view_get_uri(view_);
    if (uri == nullptr) return std::nullopt;
    return std::string(uri);
}

Result<void> GtkShell::emit_event(std::string_view name, const nlohmann::json& payload) {
    if (!has_page_) return fail("主窗口还没有建好");
    // ASCII-only JSON is a valid script literal whatever the payload holds.
    const std::string script = fmt::format(
        "window.__corvaneShell && window.__corvaneShell.dispatch({}, {});",
        nlohmann::json(std::string(name)).dump(-1, ' ', true),
        payload.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace));
    run_on_main_thread([this, script]() {
        webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
    });
    return {};
}

Result<void> GtkShell::create_tray(const std::vector<TrayMenuEntry>& items,
                                   std::string_view tooltip) {
    if (tray_) return {};
    GdkPixbuf* icon = load_app_icon(32);
    auto tray = StatusNotifier::create(
        items, tooltip, icon, [this](std::string_view id) { on_tray_menu_event(*this, id); },
        [this](TrayIconEvent event) { on_tray_icon_event(*this, event); });
    if (icon != nullptr) g_object_unref(icon);
    if (!tray) return fail(tray.error());
    tray_ = std::move(*tray);
    has_tray_ = true;
    return {};
}

bool GtkShell::has_tray() const { return has_tray_.load(); }

bool GtkShell::tray_icon_shown() const { return has_tray_.load() && tray_->host_present(); }

Result<void> GtkShell::set_tray_item_label(std::string_view id, std::string_view label) {
    if (!tray_) return fail("没有托盘图标");
    return tray_->set_label(id, label);
}

Result<void> GtkShell::set_tray_tooltip(std::string_view text) {
    if (!has_tray_) return fail("没有托盘图标");
    return tray_->set_tooltip(text);
}

Result<void> GtkShell::enable_autostart() {
    auto folders = paths();
    if (!folders) return fail(folders.error());
    auto program = autostart_program();
    if (!program) return fail(program.error());
    return write_autostart_entry(autostart_entry_path(folders->config_folder), *program);
}

Result<void> GtkShell::disable_autostart() {
    auto folders = paths();
    if (!folders) return fail(folders.error());
    return remove_autostart_entry(autostart_entry_path(folders->config_folder));
}

Result<bool> GtkShell::autostart_enabled() {
    auto folders = paths();
    if (!folders) return fail(folders.error());
    return autostart_entry_enabled(autostart_entry_path(folders->config_folder));
}

Result<void> GtkShell::open_in_browser(std::string_view url) {
    GError* error = nullptr;
    const std::string uri(url);
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error))
        return fail(gerror_text(error));
    return {};
}

Result<void> GtkShell::reveal_file(const std::filesystem::path& file) {
    GError* error = nullptr;
    gchar* file_uri = g_filename_to_uri(file.c_str(), nullptr, &error);
    if (file_uri == nullptr) return fail(gerror_text(error));
    const gchar* uris[] = {file_uri, nullptr};
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        g_free(file_uri);
        return fail(gerror_text(error));
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1",
        "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems",
        g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &error);
    g_free(file_uri);
    g_object_unref(bus);
    if (reply != nullptr) {
        g_variant_unref(reply);
        return {};
    }
    const std::string show_error = gerror_text(error);
    // No file manager that selects files: open the folder instead.
    gchar* folder_uri = g_filename_to_uri(file.parent_path().c_str(), nullptr, nullptr);
    const bool opened =
        folder_uri != nullptr && g_app_info_launch_default_for_uri(folder_uri, nullptr, &error);
    g_free(folder_uri);
    if (opened) return {};
    return fail(fmt::format("{}；打开目录也失败：{}", show_error, gerror_text(error)));
}

// The program is looked up for the type the back end vouched for, not guessed from the file's
// name or bytes, and started with the file as its argument: no URI handler, portal or file
// manager sits in between, so "nothing takes this type" is an answer rather than a log warning.
Result<bool> GtkShell::open_file(const std::filesystem::path& file, std::string_view content_type) {
    const std::string type(content_type);
    GAppInfo* program = g_app_info_get_default_for_type(type.c_str(), FALSE);
    if (program == nullptr) return false;
    GFile* target = g_file_new_for_path(file.c_str());
    GList files{target, nullptr, nullptr};
    GError* error = nullptr;
    const bool started = g_app_info_launch(program, &files, nullptr, &error);
    g_object_unref(target);
    g_object_unref(program);
    if (!started) return fail(gerror_text(error));
    return true;
}

Result<std::filesystem::path> GtkShell::downloads_folder() {
    if (const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) return std::filesystem::path(folder);
    const char* home = g_get_home_dir();
    if (home == nullptr || *home == '\0') return fail("找不到下载目录");
    return std::filesystem::path(home) / "Downloads";
}

Result<void> GtkShell::show_notification(const DesktopNotification& notification) {
    const std::string id = fmt::format("corvane-{}", ++notification_serial_);
    const std::string extras = notification.extras.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    run_on_main_thread([this, id, notification, extras]() {
        GNotification* shown = g_notification_new(notification.title.c_str());
        g_notification_set_body(shown, notification.body.c_str());
        g_notification_set_default_action_and_target(
            shown, (std::string("app.") + kNotificationAction).c_str(), "s", extras.c_str());
        g_application_send_notification(G_APPLICATION(app_), id.c_str(), shown);
        g_object_unref(shown);
    });
    return {};
}

void GtkShell::set_notification_handler(NotificationHandler handler) {
    std::lock_guard lock(lock_);
    notification_handler_ = std::move(handler);
}

void GtkShell::on_notification_tap(GSimpleAction*, GVariant* parameter, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    NotificationHandler handler;
    {
        std::lock_guard lock(self->lock_);
        handler = self->notification_handler_;
    }
    if (!handler) return;
    std::optional<nlohmann::json> extras;
    if (parameter != nullptr && g_variant_is_of_type(parameter, G_VARIANT_TYPE_STRING)) {
        auto parsed = nlohmann::json::parse(g_variant_get_string(parameter, nullptr), nullptr, false);
        if (parsed.is_object() && !parsed.empty()) extras = std::move(parsed);
    }
    handler("tap", extras);
}

void GtkShell::quit(int code) {
    save_window_state();
    exit_code_ = code;
    g_application_quit(G_APPLICATION(app_));
}

Result<void> GtkShell::restart(const std::filesystem::path& program) {
    // Checked first: once the bus name is given up, a failed start would leave a copy that a
    // second launch no longer finds.
    if (::access(program.c_str(), X_OK) != 0)
        return fail(fmt::format("启动不了 {}：{}", program.string(), std::strerror(errno)));
    // The new program claims the single-instance name at its start; while this process still
    // held it, the new one would hand its launch over to us and exit. The call is synchronous, so
    // the name is free before the exec.
    if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app_))) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
            g_variant_new("(s)", kDesktopAppId), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000,
            nullptr, &error);
        if (reply == nullptr) return fail(fmt::format("放不开程序的总线名：{}", gerror_text(error)));
        g_variant_unref(reply);
    }
    return exec_program(program, restart_arguments(arguments_));
}

void GtkShell::save_window_state() {
    if (window_ == nullptr) return;
    auto folders = paths();
    if (!folders) return;
    if (auto saved = write_window_state(folders->config_folder / kWindowStateFileName,
                                        kMainWindow.label, window_state_);
        !saved)
        log_line(fmt::format("[WINDOW] 保存窗口大小失败：{}", saved.error().full_text()));
}

gboolean GtkShell::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    on_main_window_close_requested(*static_cast<GtkShell*>(data));
    return TRUE;  // the close is cancelled: the window is only hidden
}

gboolean GtkShell::on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    if (!self->window_state_.maximized && gtk_widget_get_visible(GTK_WIDGET(self->window_))) {
        int width = 0;
        int height = 0;
        int x = 0;
        int y = 0;
        gtk_window_get_size(self->window_, &width, &height);
        gtk_window_get_position(self->window_, &x, &y);
        self->window_state_.width = width;
        self->window_state_.height = height;
        self->window_state_.x = x;
        self->window_state_.y = y;
        self->save_window_state_soon();
    }
    return FALSE;
}

gboolean GtkShell::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    self->window_state_.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    self->save_window_state_soon();
    return FALSE;
}

// A program ended by a signal (Ctrl-C in the terminal of scripts/run, a log-out) never hides or
// quits its window, so the size is also written a second after the last move or resize.
void GtkShell::save_window_state_soon() {
    if (save_source_ != 0) g_source_remove(save_source_);
    save_source_ = g_timeout_add(
        1000,
        [](gpointer data) -> gboolean {
            auto* self = static_cast<GtkShell*>(data);
            self->save_source_ = 0;
            self->save_window_state();
            return G_SOURCE_REMOVE;
        },
        this);
}

void GtkShell::on_active_changed(GObject*, GParamSpec*, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    on_main_window_focus_changed(gtk_window_is_active(self->window_));
}

}  // namespace corvane
