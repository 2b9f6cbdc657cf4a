// Links of the product's scheme ("corvane://…") that open the program at a given place. The link
// handling itself is not built yet: these are its entry points, so that start-up, a second
// launch and the page's listener already reach it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace corvane {

class Shell;

// Start-up's last step (main thread): the links among the program's own arguments.
void start_deep_links(Shell& shell, const std::vector<std::string>& args);
// A second launch's arguments, handed over to this instance (main thread), before its window is
// shown.
void handle_launch_links(Shell& shell, const std::vector<std::string>& args);
// `take_pending_link`: a page listens from now on; the route that waited for it, or none.
std::optional<std::string> take_pending_link();
// `link_shell_gone`: no page listens any more.
void link_shell_gone();

}  // namespace corvane
