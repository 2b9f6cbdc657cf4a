// The main window's focus, as the change watcher keeps it: true at start (so a hidden start
// shows no reminder until the window first reports a focus change or a close request), then
// whether the window has the focus; reminders pop up only while it is false. Any thread.
#pragma once

namespace corvane {

bool main_window_focused();
void set_main_window_focused(bool focused);

}  // namespace corvane
