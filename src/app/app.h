// Start-up of the back end: folders, log writer, start line, local database.
#pragma once

#include <filesystem>

#include "program/app_paths.h"
#include "base/error.h"

namespace corvane {

struct BackEndStart {
    AppPaths paths;
    std::filesystem::path db_path;  // as the migrations return it
};

// Runs before anything else uses the log or the database (at a start, on start-up's own thread
// beside the main thread's start of the web view): resolves the
// folders, installs the log writer (sweeping old day files), logs "[APP] 启动 …", creates the data
// folder and migrates "quillnest.db". Any failure here stops the program.
Result<BackEndStart> start_back_end();

// Keeps the C allocator to two arenas. Called first in main, before any thread starts. With one
// arena per thread (the worker pool, the HTTP and sync threads) memory freed after a large
// request stays spread over many arenas: the resident size of the back end kept growing from
// one round of inbox work to the next (20 → 70 MB over two rounds of pages, details, bodies and
// an export) where two arenas hold it at 35 MB.
void limit_memory_arenas();

// "Corvane 0.1.9 linux x86_64": identifier, version, operating system, processor architecture.
std::string start_line_details();

}  // namespace corvane
