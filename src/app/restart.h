// Starting the program anew in place of this process, as a restart after an update does.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"

namespace corvane {

// The arguments a restart passes on: this run's (without the program name), less "--autostart",
// since the user asked for the restart and expects the window.
std::vector<std::string> restart_arguments(const std::vector<std::string>& arguments);

// Marks every descriptor above 2 close-on-exec, so the new program inherits none of this run's
// files, sockets or bus connections, then executes `program` with `arguments` (argument 0 is the
// program's path). Returns only when the program cannot be executed.
Result<void> exec_program(const std::filesystem::path& program, const std::vector<std::string>& arguments);

}  // namespace corvane
