/*
 * Reads, writes and fits the window's saved geometry. Reading is forgiving: whatever fails a check
 * counts as not saved, and opening_window_state then computes a size from the work area or the
 * limits. Writing goes through the same reader, so entries under other labels survive as long as
 * the file passes its checks.
 */
#include "app/window_state.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/file_replace.h"

namespace corvane {

namespace {

constexpr std::uintmax_t kMaxFileBytes = 64 * 1024;
constexpr long long kMaxExtent = 100000;

std::optional<nlohmann::json> read_json_file(const std::filesystem::path& file) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec || size > kMaxFileBytes) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    // With exceptions off, malformed text gives a discarded value, which is tested next.
    auto value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    return value;
}

std::optional<int> integer_within(const nlohmann::json& object, const char* key, long long low,
                                  long long high) {
    const auto it = object.find(key);
    // A number written as 1200.0 is a float in JSON and is refused here.
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    const long long value = it->get<long long>();
    // Compared as long long, before the cast to int could cut the value.
    if (value < low || value > high) return std::nullopt;
    return static_cast<int>(value);
}

}  // namespace

WindowState opening_window_state(const std::optional<WindowState>& saved,
                                 const std::optional<WorkArea>& area, const WindowLimits& limits) {
    WindowState state;
    if (saved) {
        state = *saved;
    } else if (area) {
        // With a comfortable width of 1100, an area 1280 wide gives max(1024, 1100) = 1100, and
        // one 1920 wide gives 1536.
        state.width = std::max(area->width * 4 / 5, std::min(limits.comfortable_width, area->width));
        state.height = area->height * 4 / 5;
    } else {
        state.width = limits.comfortable_width;
        state.height = limits.fallback_height;
    }
    if (area && area->width > 0 && area->height > 0) {
        state.width = std::min(state.width, area->width);
        state.height = std::min(state.height, area->height);
    }
    // Applied after the cut to the work area, so the minimum wins on a monitor smaller than it.
    state.width = std::max(state.width, limits.min_width);
    state.height = std::max(state.height, limits.min_height);
    if (area && area->width > 0 && area->height > 0 && state.x && state.y) {
        // Touching edges do not count as overlap: x = 1920 on an area spanning 0 to 1920 is off
        // it.
        const bool on_area = *state.x < area->x + area->width && *state.x + state.width > area->x &&
                             *state.y < area->y + area->height && *state.y + state.height > area->y;
        if (!on_area) {
            state.x.reset();
            state.y.reset();
        } else {
            // Moved back inside, so that the title bar can be grabbed and no edge is cut off.
            state.x = std::max(area->x, std::min(*state.x, area->x + area->width - state.width));
            // The inner min pulls the far edge in: y = 900 with height 600 on an area 0 to 1080
            // becomes 480. The outer max comes last, so a window taller than the area starts at
            // its top.
            state.y = std::max(area->y, std::min(*state.y, area->y + area->height - state.height));
        }
    }
    return state;
}

std::optional<WindowState> read_window_state(const std::filesystem::path& file,
                                             std::string_view label) {
    const auto root = read_json_file(file);
    if (!root) return std::nullopt;
    const auto entry = root->find(std::string(label));
    if (entry == root->end() || !entry->is_object()) return std::nullopt;
    const auto width = integer_within(*entry, "width", 1, kMaxExtent);
    const auto height = integer_within(*entry, "height", 1, kMaxExtent);
    if (!width || !height) return std::nullopt;
    WindowState state;
    state.width = *width;
    state.height = *height;
    const auto x = integer_within(*entry, "x", -kMaxExtent, kMaxExtent);
    const auto y = integer_within(*entry, "y", -kMaxExtent, kMaxExtent);
    // One coordinate alone is dropped, so a state read here has both or neither.
    if (x && y) {
        state.x = x;
        state.y = y;
    }
    const auto maximized = entry->find("maximized");
    state.maximized = maximized != entry->end() && maximized->is_boolean() && maximized->get<bool>();
    return state;
}

Result<void> write_window_state(const std::filesystem::path& file, std::string_view label,
                                const WindowState& state) {
    // A missing or refused file starts as an empty object.
    nlohmann::json root = read_json_file(file).value_or(nlohmann::json::object());
    nlohmann::json entry = {{"width", state.width},
                            {"height", state.height},
                            {"maximized", state.maximized}};
    if (state.x && state.y) {
        entry["x"] = *state.x;
        entry["y"] = *state.y;
    }
    // The whole entry is replaced, so saving a state without a position also removes the old x and
    // y.
    root[std::string(label)] = std::move(entry);

    return replace_file(file, root.dump());
}

}  // namespace corvane
