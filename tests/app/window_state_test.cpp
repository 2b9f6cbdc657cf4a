/*
 * Checks how a window's size and place are kept in a JSON file under its name, and how the opening
 * geometry is worked out. The file tests go through read_window_state and write_window_state on a
 * temporary folder. The opening test passes plain values to opening_window_state and touches no
 * file; a state that could not be read corresponds there to the case of nothing saved.
 */
#include "app/window_state.h"

#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace corvane {
namespace {

TEST(WindowStateFile, RoundTripsAndKeepsOtherWindows) {
    test_support::TempDir dir;
    const auto file = dir.path() / "config" / kWindowStateFileName;
    // Neither the file nor its folder exists yet, and that reads as no state.
    EXPECT_FALSE(read_window_state(file, "main"));

    std::filesystem::create_directories(file.parent_path());
    // The stream is a temporary, so it is closed at the end of this statement and the text is on
    // disk before the next call reads it.
    std::ofstream(file) << R"({"other":{"width":10,"height":20}})";
    ASSERT_TRUE(write_window_state(file, "main", {400, 800, 30, 40, true}));
    const auto main = read_window_state(file, "main");
    ASSERT_TRUE(main);
    EXPECT_EQ(main->width, 400);
    EXPECT_EQ(main->height, 800);
    EXPECT_EQ(main->x, 30);
    EXPECT_EQ(main->y, 40);
    EXPECT_TRUE(main->maximized);
    EXPECT_TRUE(read_window_state(file, "other"));

    // The new entry replaces the old one whole: the position 30, 40 and the maximized flag do not
    // linger.
    ASSERT_TRUE(write_window_state(file, "main", {360, 760, std::nullopt, std::nullopt, false}));
    const auto unplaced = read_window_state(file, "main");
    ASSERT_TRUE(unplaced);
    EXPECT_FALSE(unplaced->x);
    EXPECT_FALSE(unplaced->maximized);
}

TEST(WindowStateFile, IgnoresWhatItCannotUse) {
    test_support::TempDir dir;
    const auto file = dir.path() / kWindowStateFileName;
    // Each text lacks a usable width and height for "main": wrong syntax, an array, a zero, a huge
    // number, a string, a missing width.
    const char* bad[] = {
        "not json",
        "[1,2]",
        R"({"main":{"width":0,"height":600}})",
        R"({"main":{"width":360,"height":1e9}})",
        R"({"main":{"width":"360","height":600}})",
        R"({"main":{"height":600}})",
    };
    for (const char* text : bad) {
        std::ofstream(file, std::ios::trunc) << text;
        EXPECT_FALSE(read_window_state(file, "main")) << text;
    }
    // Width and height are enough for a state; a lone x is dropped and a maximized value that is
    // not a boolean reads as false.
    std::ofstream(file, std::ios::trunc) << R"({"main":{"width":500,"height":700,"x":5,"maximized":"yes"}})";
    const auto partial = read_window_state(file, "main");
    ASSERT_TRUE(partial);
    EXPECT_FALSE(partial->x) << "a position needs both coordinates";
    EXPECT_FALSE(partial->maximized);

    // A broken file is replaced whole by the next save.
    std::ofstream(file, std::ios::trunc) << "garbage";
    ASSERT_TRUE(write_window_state(file, "main", {400, 700, std::nullopt, std::nullopt, false}));
    EXPECT_TRUE(read_window_state(file, "main"));
}

TEST(WindowStateOpening, FitsTheWorkAreaWithOrWithoutASavedState) {
    // The limits are the minimum width and height, then the comfortable ones; a work area is x, y,
    // width, height.
    const WindowLimits limits{360, 600, 1024, 760};
    const WorkArea full_hd{0, 0, 1920, 1040};
    const WorkArea small{0, 0, 1280, 800};
    const WorkArea narrow{0, 0, 900, 700};
    const WorkArea right_monitor{1920, 0, 1280, 1024};
    struct Case {
        const char* what;
        std::optional<WindowState> saved;
        std::optional<WorkArea> area;
        WindowState want;
    };
    // Full HD gives 1920 * 0.8 = 1536 by 1040 * 0.8 = 832. On the narrow area 720 is below the
    // comfortable 1024, so the width becomes the whole 900, and the height 560 is raised to 600.
    // Near the edge, x becomes 1920 - 1000 = 920 and y 1040 - 600 = 440. An empty position stands
    // for centring.
    const Case cases[] = {
        {"nothing saved: 80 % of the area", std::nullopt, full_hd, {1536, 832, {}, {}, false}},
        {"nothing saved, small screen: the comfortable width", std::nullopt, small,
         {1024, 640, {}, {}, false}},
        {"nothing saved, narrower than comfortable: the whole width", std::nullopt, narrow,
         {900, 600, {}, {}, false}},
        {"nothing saved, no monitor known", std::nullopt, std::nullopt, {1024, 760, {}, {}, false}},
        {"a saved state that fits is kept", WindowState{900, 700, 30, 40, true}, full_hd,
         {900, 700, 30, 40, true}},
        {"a saved state is kept without a monitor", WindowState{2500, 1500, 30, 40, false},
         std::nullopt, {2500, 1500, 30, 40, false}},
        {"saved on a larger screen: shrunk to the area and moved in",
         WindowState{2500, 1400, 100, 50, false}, small, {1280, 800, 0, 0, false}},
        {"saved near the right edge: moved back so it fits", WindowState{1000, 600, 1800, 500, false},
         full_hd, {1000, 600, 920, 440, false}},
        {"saved on a monitor that is gone: centred", WindowState{1000, 700, 2000, 100, false},
         full_hd, {1000, 700, {}, {}, false}},
        {"saved on the right-hand monitor of two", WindowState{1000, 700, 2000, 100, false},
         right_monitor, {1000, 700, 2000, 100, false}},
        {"a saved size below the minimum grows to it", WindowState{200, 300, {}, {}, false},
         full_hd, {360, 600, {}, {}, false}},
    };
    for (const auto& c : cases) {
        const auto got = opening_window_state(c.saved, c.area, limits);
        EXPECT_EQ(got.width, c.want.width) << c.what;
        EXPECT_EQ(got.height, c.want.height) << c.what;
        EXPECT_EQ(got.x, c.want.x) << c.what;
        EXPECT_EQ(got.y, c.want.y) << c.what;
        EXPECT_EQ(got.maximized, c.want.maximized) << c.what;
    }
}

}  // namespace
}  // namespace corvane
