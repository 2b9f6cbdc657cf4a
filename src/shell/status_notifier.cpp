/*
 * Exports a tray icon and its menu on the session bus and keeps track of whether a tray host is
 * there to show them. `create` puts the item and menu on the bus first, then claims a bus name and
 * starts watching for the watcher. The watcher's arrival leads to registration and a query for a
 * host, and its signals and the query's answer update `host_present_`. Calls from the host come
 * back through static callbacks that receive the object as `gpointer` and pass clicks to
 * `on_icon_` and menu choices to `on_menu_`.
 */
#include "status_notifier.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <fmt/format.h>

#include "program/app_paths.h"

namespace corvane {

namespace {

// Registration hands the watcher only a bus name, so hosts look for the item at this conventional
// path; another path would leave it unfound.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

// GDBus checks incoming calls against this description, so a new method or property needs both an
// entry here and a branch in the matching callback. The types must agree with what
// `on_get_property` returns. Of the declared signals, only NewToolTip is emitted here.
constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
  </interface>
</node>)xml";

// Takes over `error` and frees it. Only the local copy of the pointer is reset, so a caller must
// not use its own pointer afterwards.
std::string status_notifier_gerror_text(GError* error) {
    std::string text = error != nullptr && error->message != nullptr ? error->message : "未知错误";
    g_clear_error(&error);
    return text;
}

// The icon as StatusNotifierItem pixmaps: ARGB32 in network byte order, one size.
GVariant* pixmaps_of(GdkPixbuf* icon) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
    // Without an icon the array stays empty but keeps its type, so IconPixmap can still be
    // answered.
    if (icon != nullptr) {
        // Both branches yield a reference owned here, either an extra one on `icon` or a new
        // pixbuf, so the single unref below fits both. From here on each pixel has four bytes,
        // which the indexing relies on.
        GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(icon) ? g_object_ref(icon)
                                                          : gdk_pixbuf_add_alpha(icon, FALSE, 0, 0, 0);
        const int width = gdk_pixbuf_get_width(rgba);
        const int height = gdk_pixbuf_get_height(rgba);
        const int stride = gdk_pixbuf_get_rowstride(rgba);
        const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
        std::string argb;
        argb.reserve(static_cast<std::size_t>(width) * height * 4);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // Rows may be padded, so the row offset uses the stride and not `width * 4`.
                const guchar* p = pixels + y * stride + x * 4;
                // GdkPixbuf stores R, G, B, A and the tray wants A, R, G, B. An opaque orange
                // pixel FF 80 00 FF is written as FF FF 80 00; writing bytes one by one gives the
                // same order on any machine.
                argb.push_back(static_cast<char>(p[3]));
                argb.push_back(static_cast<char>(p[0]));
                argb.push_back(static_cast<char>(p[1]));
                argb.push_back(static_cast<char>(p[2]));
            }
        }
        // The bytes are copied into the variant, so `argb` may go out of scope.
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
        g_variant_builder_add(&list, "(ii@ay)", width, height, bytes);
        g_object_unref(rgba);
    }
    // Sinking the floating reference gives the caller a real one, so the same variant can be
    // handed out for many property reads until the destructor drops it.
    return g_variant_ref_sink(g_variant_builder_end(&list));
}

}  // namespace

// Each step records its result in a member that starts as null or zero. An early return therefore
// destroys `self`, and the destructor undoes just the steps that were done.
Result<std::unique_ptr<StatusNotifier>> StatusNotifier::create(
    const std::vector<TrayMenuEntry>& items, std::string_view tooltip, GdkPixbuf* icon,
    MenuHandler on_menu, IconHandler on_icon) {
    std::unique_ptr<StatusNotifier> self(new StatusNotifier());
    self->on_menu_ = std::move(on_menu);
    self->on_icon_ = std::move(on_icon);
    self->tooltip_ = std::string(tooltip);
    self->pixmaps_ = pixmaps_of(icon);

    GError* error = nullptr;
    self->connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (self->connection_ == nullptr)
        return fail(fmt::format("连不上会话总线：{}", status_notifier_gerror_text(error)));

    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, &error);
    if (node == nullptr)
        return fail(fmt::format("托盘接口描述不对：{}", status_notifier_gerror_text(error)));
    // The null entry is the property setter, which is not needed because every property in the
    // description is read-only.
    static const GDBusInterfaceVTable vtable = {&StatusNotifier::on_method_call,
                                                &StatusNotifier::on_get_property, nullptr, {}};
    // The callbacks get the raw pointer. It stays valid when the `unique_ptr` is moved to the
    // caller, since the object itself does not move. An id of 0 means the export failed.
    self->object_id_ = g_dbus_connection_register_object(
        self->connection_, kItemPath, node->interfaces[0], &vtable, self.get(), nullptr, &error);
    g_dbus_node_info_unref(node);
    if (self->object_id_ == 0)
        return fail(fmt::format("导出托盘图标失败：{}", status_notifier_gerror_text(error)));

    self->menu_root_ = dbusmenu_menuitem_new();
    for (const auto& entry : items) {
        DbusmenuMenuitem* item = dbusmenu_menuitem_new();
        if (item == nullptr) return fail(fmt::format("建菜单项 {} 失败", entry.id));
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, entry.label.c_str());
        dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, TRUE);
        // The item carries its own copy of the id, freed together with the item, so
        // `on_item_activated` does not depend on `items` outliving this call.
        g_object_set_data_full(G_OBJECT(item), "corvane-id", g_strdup(entry.id.c_str()), g_free);
        g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                         G_CALLBACK(&StatusNotifier::on_item_activated), self.get());
        dbusmenu_menuitem_child_append(self->menu_root_, item);
        // The map borrows the pointer, which stays valid while `menu_root_` holds the item. If two
        // entries share an id, both appear in the menu but the map keeps the first, so `set_label`
        // changes only that one.
        self->items_.emplace(entry.id, item);
        g_object_unref(item);  // the root holds it
    }
    self->menu_server_ = dbusmenu_server_new(kMenuPath);
    if (self->menu_server_ == nullptr) return fail("导出托盘菜单失败");
    dbusmenu_server_set_root(self->menu_server_, self->menu_root_);

    // The process id keeps the names of several running instances apart: process 4242 gets
    // "org.kde.StatusNotifierItem-4242-1". The name must be set before the watch below, because
    // `on_watcher_appeared` sends it.
    self->bus_name_ = fmt::format("org.kde.StatusNotifierItem-{}-1", ::getpid());
    self->name_id_ = g_bus_own_name_on_connection(self->connection_, self->bus_name_.c_str(),
                                                  G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr,
                                                  nullptr, nullptr);
    // A host that comes or goes later changes what closing the window does.
    self->host_signal_id_ = g_dbus_connection_signal_subscribe(
        self->connection_, kWatcherName, kWatcherName, nullptr, "/StatusNotifierWatcher",
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &StatusNotifier::on_watcher_signal, self.get(),
        nullptr);
    // Reports the present state as well as later changes: one of the two callbacks runs from the
    // main loop even if the watcher was already there or is absent. That is why nothing registers
    // the item directly here.
    self->watch_id_ = g_bus_watch_name_on_connection(
        self->connection_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        &StatusNotifier::on_watcher_appeared, &StatusNotifier::on_watcher_vanished, self.get(),
        nullptr);
    return self;
}

// `g_bus_get_sync` returns a connection shared within the process, so dropping our reference need
// not close it. Subscriptions, name and object must be withdrawn one by one, while `connection_`
// is still held.
StatusNotifier::~StatusNotifier() {
    if (host_signal_id_ != 0) g_dbus_connection_signal_unsubscribe(connection_, host_signal_id_);
    if (watch_id_ != 0) g_bus_unwatch_name(watch_id_);
    if (name_id_ != 0) g_bus_unown_name(name_id_);
    if (menu_server_ != nullptr) g_object_unref(menu_server_);
    if (menu_root_ != nullptr) g_object_unref(menu_root_);
    if (object_id_ != 0) g_dbus_connection_unregister_object(connection_, object_id_);
    if (pixmaps_ != nullptr) g_variant_unref(pixmaps_);
    if (connection_ != nullptr) g_object_unref(connection_);
}

Result<void> StatusNotifier::set_label(std::string_view id, std::string_view label) {
    const auto it = items_.find(id);
    if (it == items_.end()) return fail(fmt::format("没有菜单项 {}", id));
    // A `string_view` need not end in a null byte, so the C call gets a copy that does.
    const std::string text(label);
    if (!dbusmenu_menuitem_property_set(it->second, DBUSMENU_MENUITEM_PROP_LABEL, text.c_str()))
        return fail(fmt::format("菜单项 {} 不接受新文字", id));
    return {};
}

Result<void> StatusNotifier::set_tooltip(std::string_view text) {
    {
        // The lock covers only the assignment and is released before the bus call. The text is
        // stored before the signal goes out, so a host that reads ToolTip in response gets the new
        // text. It stays stored even if emitting fails.
        std::lock_guard lock(tooltip_lock_);
        tooltip_ = std::string(text);
    }
    GError* error = nullptr;
    // NewToolTip carries no text; it tells hosts to read the ToolTip property again, which ends in
    // `tooltip_variant`. The null destination broadcasts it to whoever listens.
    if (!g_dbus_connection_emit_signal(connection_, nullptr, kItemPath, kItemInterface,
                                       "NewToolTip", nullptr, &error))
        return fail(status_notifier_gerror_text(error));
    return {};
}

// Copies the text under the lock and builds the variant from the copy, so a `set_tooltip` on
// another thread cannot change the string while it is read.
GVariant* StatusNotifier::tooltip_variant() {
    std::string text;
    {
        std::lock_guard lock(tooltip_lock_);
        text = tooltip_;
    }
    GVariantBuilder no_pixmaps;
    g_variant_builder_init(&no_pixmaps, G_VARIANT_TYPE("a(iiay)"));
    // `g_variant_new` consumes the builder, so it needs no separate end or clear. The result is
    // floating, and GDBus takes it over when it is returned as the property's value.
    return g_variant_new("(sa(iiay)ss)", kDesktopAppId, &no_pixmaps, text.c_str(), "");
}

void StatusNotifier::on_method_call(GDBusConnection*, const char*, const char*, const char*,
                                    const char* method, GVariant*,
                                    GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<StatusNotifier*>(data);
    const std::string_view name(method);
    // GDBus passes on only methods declared in the description, so what matches none of the three
    // names below is Scroll. Coordinates, scroll distance and orientation are not passed on.
    TrayIconEvent event = TrayIconEvent::scroll;
    if (name == "Activate") event = TrayIconEvent::activate;
    else if (name == "SecondaryActivate") event = TrayIconEvent::secondary_activate;
    else if (name == "ContextMenu") event = TrayIconEvent::context_menu;
    // Answering first means the host does not wait while the handler runs. The call also gives up
    // `invocation`, which must not be touched afterwards.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    self->on_icon_(event);
}

GVariant* StatusNotifier::on_get_property(GDBusConnection*, const char*, const char*, const char*,
                                          const char* property, GError**, gpointer data) {
    auto* self = static_cast<StatusNotifier*>(data);
    const std::string_view name(property);
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string("corvane");
    if (name == "Title") return g_variant_new_string(kProductName);
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconName") return g_variant_new_string(kDesktopAppId);
    // GDBus drops one reference on a returned value that is not floating, so an extra one is
    // taken; otherwise the first read would use up the one `pixmaps_` owns.
    if (name == "IconPixmap") return g_variant_ref(self->pixmaps_);
    if (name == "OverlayIconName" || name == "AttentionIconName") return g_variant_new_string("");
    if (name == "ToolTip") return self->tooltip_variant();
    if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (name == "Menu") return g_variant_new_object_path(kMenuPath);
    return nullptr;
}

void StatusNotifier::on_watcher_appeared(GDBusConnection* connection, const char*, const char*,
                                         gpointer data) {
    auto* self = static_cast<StatusNotifier*>(data);
    // Runs again whenever a watcher takes the name, so a restarted tray gets the item back. No
    // callback is given, so a refused registration goes unnoticed here.
    g_dbus_connection_call(connection, kWatcherName, "/StatusNotifierWatcher", kWatcherName,
                           "RegisterStatusNotifierItem",
                           g_variant_new("(s)", self->bus_name_.c_str()), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    self->ask_for_host();
}

// Also runs soon after `create` when no watcher owns the name. Without a watcher no host can be
// known, so the flag goes to false without asking.
void StatusNotifier::on_watcher_vanished(GDBusConnection*, const char*, gpointer data) {
    static_cast<StatusNotifier*>(data)->host_present_ = false;
}

// The subscription names no member, so other watcher signals arrive too and are ignored.
void StatusNotifier::on_watcher_signal(GDBusConnection*, const char*, const char*, const char*,
                                       const char* signal, GVariant*, gpointer data) {
    auto* self = static_cast<StatusNotifier*>(data);
    const std::string_view name(signal);
    if (name == "StatusNotifierHostRegistered") self->host_present_ = true;
    // Another host may still be there.
    else if (name == "StatusNotifierHostUnregistered") self->ask_for_host();
}

// Asks without blocking the main loop; until `on_host_answer` runs, `host_present_` keeps its
// previous value.
void StatusNotifier::ask_for_host() {
    g_dbus_connection_call(
        connection_, kWatcherName, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties",
        "Get", g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &StatusNotifier::on_host_answer,
        this);
}

void StatusNotifier::on_host_answer(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<StatusNotifier*>(data);
    GError* error = nullptr;
    GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    // Covers an error reply, a timeout and a reply that is not of type "(v)".
    if (answer == nullptr) {
        // A watcher that does not say is taken to have its host: hiding is then the safe side.
        g_clear_error(&error);
        self->host_present_ = true;
        return;
    }
    GVariant* value = nullptr;
    g_variant_get(answer, "(v)", &value);
    // Unpacking "(v)" gave a reference of its own, released below apart from `answer`. A value
    // that is not a boolean counts as a host being present, as a failed query does.
    self->host_present_ = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)
                              ? g_variant_get_boolean(value) != FALSE
                              : true;
    g_variant_unref(value);
    g_variant_unref(answer);
}

void StatusNotifier::on_item_activated(DbusmenuMenuitem* item, guint, gpointer data) {
    auto* self = static_cast<StatusNotifier*>(data);
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "corvane-id"));
    // The handler gets a view of the string stored on the item, so it must copy the id to keep it
    // beyond the item's life.
    if (id != nullptr) self->on_menu_(id);
}

}  // namespace corvane
