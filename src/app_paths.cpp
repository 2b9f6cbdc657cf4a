/*
 * Derives all the paths from one base folder taken from the environment. It only joins names:
 * nothing here creates a folder or checks that one exists.
 */
#include "app_paths.h"

#include <cstdlib>

namespace corvane {

namespace {

std::filesystem::path env_path(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return {};
    std::filesystem::path p(value);
    // The XDG rules ignore relative values.
    return p.is_absolute() ? p : std::filesystem::path{};
}

}  // namespace

Result<AppPaths> resolve_app_paths() {
    std::filesystem::path base = env_path("XDG_DATA_HOME");
    // An unset, empty or relative XDG_DATA_HOME arrives here as an empty path, so all three fall
    // back to HOME.
    if (base.empty()) {
        const std::filesystem::path home = env_path("HOME");
        if (home.empty()) return fail("找不到用户目录：HOME 和 XDG_DATA_HOME 都没有设置");
        base = home / ".local" / "share";
    }
    AppPaths paths;
    paths.data_folder = base / kAppIdentifier;
    paths.log_folder = paths.data_folder / "logs";
    paths.crash_folder = paths.log_folder / "crashes";
    paths.database_file = paths.data_folder / "quillnest.db";
    paths.settings_file = paths.data_folder / "stonewick.json";
    return paths;
}

}  // namespace corvane
