/*
 * Resolves four base folders, each from its own variable or from HOME, then appends fixed names to
 * them. The first base that cannot be resolved ends the call with its error, so a caller gets all
 * the paths or none. The code only composes paths: it neither creates folders nor checks that they
 * exist.
 */
#include "program/app_paths.h"

#include <cstdlib>

#include <fmt/format.h>

namespace corvane {

namespace {

std::filesystem::path env_path(const char* name) {
    const char* value = std::getenv(name);
    // Unset and empty are treated alike; an empty path tells the caller there is no usable value.
    if (value == nullptr || *value == '\0') return {};
    std::filesystem::path p(value);
    // The XDG rules ignore relative values.
    return p.is_absolute() ? p : std::filesystem::path{};
}

// An XDG base folder: the variable when it names an absolute folder, else HOME joined with the
// fallback.
Result<std::filesystem::path> xdg_folder(const char* variable, const char* fallback) {
    std::filesystem::path base = env_path(variable);
    if (!base.empty()) return base;
    // HOME passes the same absolute-path check, so a relative HOME also ends in the error below.
    const std::filesystem::path home = env_path("HOME");
    if (home.empty())
        return fail(fmt::format("找不到用户目录：HOME 和 {} 都没有设置", variable));
    return home / fallback;
}

}  // namespace

Result<AppPaths> resolve_app_paths() {
    auto data = xdg_folder("XDG_DATA_HOME", ".local/share");
    if (!data) return fail(data.error());
    auto state = xdg_folder("XDG_STATE_HOME", ".local/state");
    if (!state) return fail(state.error());
    auto config = xdg_folder("XDG_CONFIG_HOME", ".config");
    if (!config) return fail(config.error());
    auto cache = xdg_folder("XDG_CACHE_HOME", ".cache");
    if (!cache) return fail(cache.error());

    AppPaths paths;
    paths.data_folder = *data / kAppIdentifier;
    paths.log_folder = *state / kAppIdentifier / "logs";
    paths.crash_folder = paths.log_folder / "crashes";
    paths.config_folder = *config / kAppIdentifier;
    paths.database_file = paths.data_folder / "quillnest.db";
    paths.settings_file = paths.data_folder / "stonewick.json";
    paths.opened_folder = *cache / kAppIdentifier / "opened";
    return paths;
}

}  // namespace corvane
