// Links of the product's scheme ("corvane://…") that open the program at a given place: each link
// raises the main window and becomes an in-app route, kept as the one pending route until the
// page's listener takes it, and also sent to the page at once while a page listens
// ("corvane:navigate"). Links come from the program's own arguments and from a second launch's.
// Every function here runs on the main thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

class Shell;
struct Url;

// The product's scheme, the only one whose links open a route.
inline constexpr const char* kDeepLinkScheme = "corvane";

// Start-up's last step: the links among the program's own arguments, in order.
void start_deep_links(Shell& shell, const std::vector<std::string>& args);
// A second launch's arguments, handed over to this instance, before its window is shown.
void handle_launch_links(Shell& shell, const std::vector<std::string>& args);

// One link: raises the window; a link of another scheme is logged "[LINK] 不是本程序的链接，只唤
// 起窗口：<scheme>", one that names no route "[LINK] 认不出的链接，只唤起窗口：<host>"; a route
// is logged "[LINK] 打开 <route without its query>", kept pending and emitted while a page listens.
void handle_deep_link(Shell& shell, const Url& url);

// The in-app route of a link of the product's scheme, or none when it names no route.
std::optional<std::string> deep_link_route(const Url& url);

// `take_pending_link`: a page listens from now on; the route that waited for it, or none.
std::optional<std::string> take_pending_link();
// `link_shell_gone`: no page listens any more.
void link_shell_gone();
// The web view started loading a page: whatever listened is gone with the old page, so links
// wait in the pending slot until the new page's listener takes them.
void on_page_load_started();

}  // namespace corvane
