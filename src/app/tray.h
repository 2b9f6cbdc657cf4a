// The tray icon's rules: a menu of three items (open the window, the to-do works, quit) and a left
// click that shows the window. What it says (its labels, the unread count in its hover text) is
// core/tray_status.h, which the local API also feeds.
#pragma once

#include <string_view>

#include "core/tray_status.h"

namespace corvane {

class Shell;

// Menu clicks (main thread): "open" shows the window, "works" shows it and sends the page to
// "/works", "quit" ends the program with status 0; other ids do nothing.
void on_tray_menu_event(Shell& shell, std::string_view id);

// Pointer events on the icon as the tray host reports them.
enum class TrayIconEvent { activate, secondary_activate, context_menu, scroll };

// A primary click (activate) shows the window; everything else does nothing.
void on_tray_icon_event(Shell& shell, TrayIconEvent event);

}  // namespace corvane
