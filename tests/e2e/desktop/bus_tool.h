/* The frame of the desktop tests' stand-in bus services (notification_recorder.c, tray_host.c):
 * own NAME on the session bus (ON_BUS exports the objects once the connection is there), print
 * "ready" once the name is owned, and end when standard input closes or after SECONDS (300 when
 * not above 0). A lost name ends the process with status 1. */
#include <gio/gio.h>
#include <stdio.h>
#include <stdlib.h>

static GMainLoop* bus_tool_loop;

static void bus_tool_on_name(GDBusConnection* bus, const char* name, gpointer data) {
  (void)bus; (void)name; (void)data;
  fputs("ready\n", stdout);
  fflush(stdout);
}

static void bus_tool_on_lost(GDBusConnection* bus, const char* name, gpointer data) {
  (void)bus; (void)name; (void)data;
  fputs("name lost\n", stderr);
  exit(1);
}

static gboolean bus_tool_quit(gpointer data) {
  (void)data;
  g_main_loop_quit(bus_tool_loop);
  return G_SOURCE_REMOVE;
}

static gboolean bus_tool_on_stdin(GIOChannel* channel, GIOCondition condition, gpointer data) {
  (void)channel; (void)condition;
  return bus_tool_quit(data);
}

static int run_bus_tool(const char* name, GBusAcquiredCallback on_bus, gpointer data, int seconds) {
  bus_tool_loop = g_main_loop_new(NULL, FALSE);
  g_bus_own_name(G_BUS_TYPE_SESSION, name, G_BUS_NAME_OWNER_FLAGS_NONE, on_bus, bus_tool_on_name,
                 bus_tool_on_lost, data, NULL);
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, G_IO_HUP | G_IO_IN | G_IO_ERR, bus_tool_on_stdin, NULL);
  g_timeout_add_seconds(seconds > 0 ? seconds : 300, bus_tool_quit, NULL);
  g_main_loop_run(bus_tool_loop);
  return 0;
}
