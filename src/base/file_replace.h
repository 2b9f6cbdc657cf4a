// Replacing a small file whole, so that a reader sees the old text or the new one, never half.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace corvane {

// Creates the parent folder when missing, writes `text` to "<file>.<uuid>.tmp" and renames it
// over `file`. On failure the temporary file is removed and `file` is left as it was. Writers
// racing on one file each use their own temporary file; the last rename wins.
Result<void> replace_file(const std::filesystem::path& file, std::string_view text);

}  // namespace corvane
