#include "deep_links.h"

namespace corvane {

void start_deep_links(Shell&, const std::vector<std::string>&) {}
void handle_launch_links(Shell&, const std::vector<std::string>&) {}
std::optional<std::string> take_pending_link() { return std::nullopt; }
void link_shell_gone() {}

}  // namespace corvane
