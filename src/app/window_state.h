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

// The part of a monitor that panels leave free, in logical pixels.
struct WorkArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// What the window must be at least, and the width at which the page shows list and detail side
// by side.
struct WindowLimits {
    int min_width = 0;
    int min_height = 0;
    int comfortable_width = 0;
    int fallback_height = 0;  // with nothing saved and no monitor known
};

// The size and place the window opens at. A saved state is kept, but made no larger than the work
// area of the monitor it shows on and moved inside it; it loses its place when it would lie wholly
// off that area (a monitor that is gone), so that the window is centred instead. With nothing saved: 80 % of the
// work area, at least the comfortable width as far as the area allows; without a known area the
// comfortable width and the fallback height. Never below the minimum size.
WindowState opening_window_state(const std::optional<WindowState>& saved,
                                 const std::optional<WorkArea>& area, const WindowLimits& limits);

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
