// A stand-in tray for the desktop tests: owns org.kde.StatusNotifierWatcher on the session bus it
// is started on and says that a host shows the items registered with it, as a desktop's panel
// does. It writes every registered item's name as one line to standard output, prints "ready"
// once the name is its own, and ends when its standard input closes or after the seconds given
// as its argument (default 300).
#include "bus_tool.h"

static const char kInterface[] =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierItemUnregistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierHostRegistered'/>"
    "<signal name='StatusNotifierHostUnregistered'/>"
    "</interface></node>";

static GPtrArray* items;

static void on_call(GDBusConnection* bus, const char* sender, const char* path,
                    const char* interface, const char* method, GVariant* args,
                    GDBusMethodInvocation* call, gpointer data) {
  (void)bus; (void)sender; (void)path; (void)interface; (void)data;
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const char* item;
    g_variant_get(args, "(&s)", &item);
    g_ptr_array_add(items, g_strdup(item));
    printf("%s\n", item);
    fflush(stdout);
  }
  g_dbus_method_invocation_return_value(call, NULL);
}

static GVariant* on_get(GDBusConnection* bus, const char* sender, const char* path,
                        const char* interface, const char* property, GError** error,
                        gpointer data) {
  (void)bus; (void)sender; (void)path; (void)interface; (void)error; (void)data;
  if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
  for (guint i = 0; i < items->len; ++i) g_variant_builder_add(&list, "s", g_ptr_array_index(items, i));
  return g_variant_builder_end(&list);
}

static const GDBusInterfaceVTable kVtable = {on_call, on_get, NULL, {0}};

static void on_bus(GDBusConnection* bus, const char* name, gpointer data) {
  (void)name;
  GDBusNodeInfo* info = data;
  g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0], &kVtable,
                                    NULL, NULL, NULL);
}

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? atoi(argv[1]) : 300;
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInterface, NULL);
  items = g_ptr_array_new_with_free_func(g_free);
  return run_bus_tool("org.kde.StatusNotifierWatcher", on_bus, info, seconds);
}
