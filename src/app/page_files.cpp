/*
 * Looks for an exact embedded file before deciding between no answer and the index page.
 */
#include "app/page_files.h"

namespace corvane {

std::optional<Asset> page_file_for(std::string_view path) {
    if (const auto end = path.find_first_of("?#"); end != std::string_view::npos)
        path = path.substr(0, end);
    // "?tab=1" is empty once cut.
    if (path.empty()) path = "/";
    if (auto file = find_asset(path)) return file;
    if (path.starts_with("/assets/") || path == "/favicon.svg") return std::nullopt;
    return find_asset("/index.html");
}

}  // namespace corvane
