// The tray icon as a StatusNotifierItem on the session bus (the freedesktop.org tray of KDE,
// GNOME with its AppIndicator extension, Xfce, LXQt and others), with its menu exported by
// libdbusmenu. It registers with the StatusNotifierWatcher whenever one appears; without a tray
// host the item simply waits on the bus, and `host_present` tells the window that nothing shows it.
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "program/shell_port.h"
#include "app/tray.h"

typedef struct _DbusmenuServer DbusmenuServer;
typedef struct _DbusmenuMenuitem DbusmenuMenuitem;
typedef struct _GdkPixbuf GdkPixbuf;

namespace corvane {

class StatusNotifier {
public:
    using MenuHandler = std::function<void(std::string_view id)>;
    using IconHandler = std::function<void(TrayIconEvent)>;

    // Main thread. `icon` (may be null) is shown where the host cannot find the icon by name.
    // Fails when the session bus cannot be reached or the item cannot be exported.
    static Result<std::unique_ptr<StatusNotifier>> create(const std::vector<TrayMenuEntry>& items,
                                                          std::string_view tooltip,
                                                          GdkPixbuf* icon, MenuHandler on_menu,
                                                          IconHandler on_icon);
    ~StatusNotifier();

    // Main thread.
    Result<void> set_label(std::string_view id, std::string_view label);
    // Any thread.
    Result<void> set_tooltip(std::string_view text);
    // Whether a tray host (through the watcher) shows the icon, so that a hidden window can be
    // brought back and the program ended from the tray. Any thread.
    bool host_present() const { return host_present_.load(); }

    StatusNotifier(const StatusNotifier&) = delete;
    StatusNotifier& operator=(const StatusNotifier&) = delete;

private:
    StatusNotifier() = default;
    static void on_method_call(GDBusConnection*, const char*, const char*, const char*,
                               const char* method, GVariant* parameters,
                               GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* on_get_property(GDBusConnection*, const char*, const char*, const char*,
                                     const char* property, GError** error, gpointer self);
    static void on_watcher_appeared(GDBusConnection*, const char*, const char*, gpointer self);
    static void on_watcher_vanished(GDBusConnection*, const char*, gpointer self);
    static void on_watcher_signal(GDBusConnection*, const char*, const char*, const char*,
                                  const char* signal, GVariant*, gpointer self);
    static void on_host_answer(GObject* source, GAsyncResult* result, gpointer self);
    void ask_for_host();
    static void on_item_activated(DbusmenuMenuitem* item, guint timestamp, gpointer self);
    GVariant* tooltip_variant();

    GDBusConnection* connection_ = nullptr;
    guint object_id_ = 0;
    guint name_id_ = 0;
    guint watch_id_ = 0;
    guint host_signal_id_ = 0;
    std::atomic<bool> host_present_{false};
    std::string bus_name_;
    DbusmenuServer* menu_server_ = nullptr;
    DbusmenuMenuitem* menu_root_ = nullptr;
    std::map<std::string, DbusmenuMenuitem*, std::less<>> items_;
    GVariant* pixmaps_ = nullptr;  // a(iiay), floating reference sunk at creation
    MenuHandler on_menu_;
    IconHandler on_icon_;
    std::mutex tooltip_lock_;
    std::string tooltip_;  // guarded by tooltip_lock_
};

}  // namespace corvane
