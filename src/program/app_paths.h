// Where Corvane keeps its files on this machine.
#pragma once

#include <filesystem>

#include "base/error.h"

namespace corvane {

inline constexpr const char* kAppIdentifier = "Corvane";
inline constexpr const char* kProductName = "Corvane";

struct AppPaths {
    std::filesystem::path log_folder;     // day files
    std::filesystem::path crash_folder;   // crash records, inside the log folder
    std::filesystem::path data_folder;    // database, settings file, shell cache files
    std::filesystem::path config_folder;  // the desktop shell's own files (window state)
    std::filesystem::path database_file;  // "quillnest.db" in the data folder
    std::filesystem::path settings_file;  // "stonewick.json" in the data folder
    std::filesystem::path opened_folder;  // copies of files handed to other programs to open
};

// From the XDG base folders joined with "Corvane": data in $XDG_DATA_HOME (~/.local/share), logs
// in $XDG_STATE_HOME (~/.local/state) under "logs" with crash records in "logs/crashes", the
// shell's files in $XDG_CONFIG_HOME (~/.config), the copies of opened files in $XDG_CACHE_HOME
// (~/.cache) under "opened". A variable that is unset or not absolute falls
// back to HOME; fails when HOME is needed and unset.
Result<AppPaths> resolve_app_paths();

}  // namespace corvane
