// Where Corvane keeps its files on this machine.
#pragma once

#include <filesystem>

#include "error.h"

namespace corvane {

inline constexpr const char* kAppIdentifier = "Corvane";
inline constexpr const char* kProductName = "Corvane";

struct AppPaths {
    std::filesystem::path log_folder;     // day files
    std::filesystem::path crash_folder;   // crash records, inside the log folder
    std::filesystem::path data_folder;    // database, settings file, shell cache files
    std::filesystem::path database_file;  // "quillnest.db" in the data folder
    std::filesystem::path settings_file;  // "stonewick.json" in the data folder
};

// The data folder is $XDG_DATA_HOME/Corvane (default ~/.local/share/Corvane); logs live in its
// "logs" folder and crash records in "logs/crashes". Fails when neither XDG_DATA_HOME nor HOME
// names an absolute folder.
Result<AppPaths> resolve_app_paths();

}  // namespace corvane
