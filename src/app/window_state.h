// The main window's remembered size, position and maximised state, kept in ".window-state.json" in
// the shell's configuration folder as {"main": {"width", "height", "x", "y", "maximized"}}. The
// position is a wish: window systems that place windows themselves (Wayland) ignore it.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.h"

namespace corvane {

struct WindowState {
    int width = 0;
    int height = 0;
    std::optional<int> x;
    std::optional<int> y;
    bool maximized = false;
};

inline constexpr const char* kWindowStateFileName = ".window-state.json";

// The entry of window `label`, or none when the file is missing, unreadable, larger than 64 KiB,
// not JSON, or its entry lacks a width or height from 1 to 100000. A position is kept only when
// both coordinates are integers within ±100000.
std::optional<WindowState> read_window_state(const std::filesystem::path& file,
                                             std::string_view label);

// Replaces the entry of `label`, keeping other entries of a readable file; written through a
// temporary file and a rename, creating the folder.
Result<void> write_window_state(const std::filesystem::path& file, std::string_view label,
                                const WindowState& state);

}  // namespace corvane
