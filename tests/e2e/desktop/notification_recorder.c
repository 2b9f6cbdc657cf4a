// A stand-in notification service for the desktop tests: owns org.freedesktop.Notifications on the
// session bus it is started on and writes every Notify call as one JSON line to standard output,
// {"app", "summary", "body", "actions"}. It prints "ready" once the name is its own, and ends
// when its standard input closes or after the seconds given as its argument (default 300).
#include "bus_tool.h"

// GDBus checks incoming arguments against these types before it calls on_call, so the Notify
// signature here and the format string that unpacks it have to change together.
static const char kInterface[] =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/>"
    "<arg type='i' direction='in'/><arg type='u' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/></method>"
    "</interface></node>";

// Last id handed out; it is raised before use, so the first notification gets 1 and 0 stays free
// to mean "replaces nothing".
static guint32 serial;

static void put_text(GString* out, const char* text) {
  g_string_append_c(out, '"');
  // Unsigned, because with a signed char the bytes of UTF-8 text above 0x7f would be negative and
  // fall under the test for control characters. They are copied as they are.
  for (const unsigned char* c = (const unsigned char*)text; *c; ++c) {
    if (*c == '"' || *c == '\\')
      g_string_append_printf(out, "\\%c", *c);
    else if (*c < 0x20)
      g_string_append_printf(out, "\\u%04x", *c);
    else
      g_string_append_c(out, (char)*c);
  }
  g_string_append_c(out, '"');
}

// Each branch answers the call exactly once, which also gives up the invocation; a caller would
// otherwise wait until its timeout.
static void on_call(GDBusConnection* bus, const char* sender, const char* path,
                    const char* interface, const char* method, GVariant* args,
                    GDBusMethodInvocation* call, gpointer data) {
  (void)bus; (void)sender; (void)path; (void)interface; (void)data;
  if (g_strcmp0(method, "Notify") == 0) {
    const char *app, *icon, *summary, *body;
    guint32 replaces;
    GVariantIter* actions;
    GVariant* hints;
    gint32 timeout;
    // The & strings point into args and must not be freed, while the iterator and the hints are
    // owned here and released below.
    g_variant_get(args, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body,
                  &actions, &hints, &timeout);
    GString* line = g_string_new("{\"app\":");
    put_text(line, app);
    g_string_append(line, ",\"summary\":");
    put_text(line, summary);
    g_string_append(line, ",\"body\":");
    put_text(line, body);
    g_string_append(line, ",\"actions\":[");
    const char* action;
    gboolean first = TRUE;
    // Walks the flat list as it came, keys and labels in turn, without pairing them.
    while (g_variant_iter_next(actions, "&s", &action)) {
      if (!first) g_string_append_c(line, ',');
      first = FALSE;
      put_text(line, action);
    }
    g_string_append(line, "]}\n");
    fputs(line->str, stdout);
    // Output to a pipe is buffered in blocks; without the flush a test would not see the line
    // while this process runs. It comes before the reply, so the line is out once the caller has
    // its answer.
    fflush(stdout);
    g_string_free(line, TRUE);
    g_variant_iter_free(actions);
    g_variant_unref(hints);
    // A notification that replaces another keeps the id it names, and others get the next number.
    g_dbus_method_invocation_return_value(call, g_variant_new("(u)", replaces ? replaces : ++serial));
  } else if (g_strcmp0(method, "GetCapabilities") == 0) {
    const char* caps[] = {"body", "actions", NULL};
    g_dbus_method_invocation_return_value(call, g_variant_new("(^as)", caps));
  } else if (g_strcmp0(method, "GetServerInformation") == 0) {
    g_dbus_method_invocation_return_value(call, g_variant_new("(ssss)", "recorder", "corvane-tests", "1", "1.2"));
  } else {
    // NULL sends an empty reply, which fits CloseNotification, declared with no output.
    g_dbus_method_invocation_return_value(call, NULL);
  }
}

// The two empty handlers are for properties, of which the interface declares none.
static const GDBusInterfaceVTable kVtable = {on_call, NULL, NULL, {0}};

// Runs when the connection is there but before the name is requested, so the object can already
// take calls when "ready" is printed.
static void on_bus(GDBusConnection* bus, const char* name, gpointer data) {
  (void)name;
  GDBusNodeInfo* info = data;
  g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", info->interfaces[0],
                                    &kVtable, NULL, NULL, NULL);
}

int main(int argc, char** argv) {
  // An argument that isn't a number becomes 0 through atoi, which run_bus_tool turns into its
  // default.
  const int seconds = argc > 1 ? atoi(argv[1]) : 300;
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInterface, NULL);
  return run_bus_tool("org.freedesktop.Notifications", on_bus, info, seconds);
}
