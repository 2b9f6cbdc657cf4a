// Start-up of the back end: folders, log writer, start line, local database.
#pragma once

#include <filesystem>

#include "app/app_paths.h"
#include "base/error.h"

namespace corvane {

struct BackEndStart {
    AppPaths paths;
    std::filesystem::path db_path;  // as the migrations return it
};

// Runs on the main thread before anything else uses the log or the database: resolves the
// folders, installs the log writer (sweeping old day files), logs "[APP] 启动 …", creates the data
// folder and migrates "quillnest.db". Any failure here stops the program.
Result<BackEndStart> start_back_end();

// "Corvane 0.1.9 linux x86_64": identifier, version, operating system, processor architecture.
std::string start_line_details();

}  // namespace corvane
