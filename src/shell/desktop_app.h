// The program's entry on the desktop: one GtkApplication per user session. The first launch runs
// start-up and stays until the tray's quit item; a later launch hands its arguments to the running
// instance, which shows its window, and ends.
#pragma once

namespace corvane {

// Ends the process, with its exit status (1 when start-up failed, after "启动桌面客户端失败：…"
// on standard error and in the log), once the background work was given its time to stop.
[[noreturn]] void run_desktop_app(int argc, char** argv);

}  // namespace corvane
