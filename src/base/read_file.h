// Reading a whole file into memory, for the small files of the data and log folders.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace corvane {

// The file's bytes, or none when it is missing or cannot be read whole.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace corvane
