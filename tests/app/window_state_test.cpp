#include "app/window_state.h"

#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace corvane {
namespace {

TEST(WindowStateFile, RoundTripsAndKeepsOtherWindows) {
    test_support::TempDir dir;
    const auto file = dir.path() / "config" / kWindowStateFileName;
    EXPECT_FALSE(read_window_state(file, "main"));

    std::filesystem::create_directories(file.parent_path());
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

    ASSERT_TRUE(write_window_state(file, "main", {360, 760, std::nullopt, std::nullopt, false}));
    const auto unplaced = read_window_state(file, "main");
    ASSERT_TRUE(unplaced);
    EXPECT_FALSE(unplaced->x);
    EXPECT_FALSE(unplaced->maximized);
}

TEST(WindowStateFile, IgnoresWhatItCannotUse) {
    test_support::TempDir dir;
    const auto file = dir.path() / kWindowStateFileName;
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

}  // namespace
}  // namespace corvane
