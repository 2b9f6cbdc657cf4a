// Replacing a small file whole, so that a reader sees the old text or the new one, never half.
#pragma once

#include <filesystem>
#include <string_view>

#include "error.h"

namespace corvane {

// Creates the parent folder when missing, writes `text` to "<file>.tmp" and renames it over
// `file`. On failure the temporary file is removed and `file` is left as it was. Not for files
// that two writers may replace at the same moment (they share the temporary name).
Result<void> replace_file(const std::filesystem::path& file, std::string_view text);

}  // namespace corvane
