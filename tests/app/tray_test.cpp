/*
 * Runs the tray functions against a fake shell that records requests as lines of text, so a test
 * compares lists of recorded calls. The tray state lives outside the shell: set_tray_unread_count
 * takes no shell argument, yet its effect shows up in the one given to setup_tray. That state has
 * to be cleared between tests, and the order of set-up, language and count calls decides what gets
 * recorded.
 */
#include "app/tray.h"

#include <gtest/gtest.h>

#include "base/logging.h"
#include "support/fake_shell.h"

namespace corvane {
namespace {

using test_support::FakeShell;

// TearDown runs while shell_ still exists, so the tray state is reset before the shell it was set
// up with is destroyed.
class Tray : public ::testing::Test {
protected:
    void SetUp() override { tray_testing::reset(); }
    void TearDown() override { tray_testing::reset(); }
    FakeShell shell_;
};

TEST(TrayTooltip, ShowsTheUnreadCountInThePagesLanguage) {
    EXPECT_EQ(tray_tooltip_text("en", 0), "Corvane");
    EXPECT_EQ(tray_tooltip_text("zh", 0), "Corvane");
    EXPECT_EQ(tray_tooltip_text("en", 3), "Corvane \u00b7 3 unread");
    EXPECT_EQ(tray_tooltip_text("zh", 3), "Corvane \u00b7 3 条未读");
    // Only the exact tag "en" selects English; a regional tag or an empty one gets the Chinese
    // text.
    EXPECT_EQ(tray_tooltip_text("en-US", 12), "Corvane \u00b7 12 条未读");
    EXPECT_EQ(tray_tooltip_text("", 1), "Corvane \u00b7 1 条未读");
}

TEST_F(Tray, SetUpBuildsTheChineseMenu) {
    ASSERT_TRUE(setup_tray(shell_));
    EXPECT_EQ(shell_.calls(), std::vector<std::string>{
                                  "create_tray Corvane open=打开Corvane works=待办工作 quit=退出"});
    // The second set-up starts from cleared state, and a shell that cannot create the tray makes
    // it return false.
    tray_testing::reset();
    FakeShell broken;
    broken.fail_tray = true;
    EXPECT_FALSE(setup_tray(broken));
}

TEST_F(Tray, LanguageRelabelsOnlyForExactlyEnglish) {
    apply_tray_language(shell_, "en");
    EXPECT_TRUE(shell_.calls().empty()) << "before set-up nothing happens";

    ASSERT_TRUE(setup_tray(shell_));
    apply_tray_language(shell_, "en");
    const auto calls = shell_.calls();
    // The first entry is the create_tray call from set-up, so the comparison starts one past it.
    EXPECT_EQ(std::vector<std::string>(calls.begin() + 1, calls.end()),
              (std::vector<std::string>{"label open=Open Corvane", "label works=To-do works",
                                        "label quit=Quit", "tooltip Corvane"}));
    for (const char* lang : {"en-US", "zh", ""}) {
        apply_tray_language(shell_, lang);
        const auto after = shell_.calls();
        // A relabel ends with three labels and the tooltip, so the open label is fourth from the
        // end.
        EXPECT_EQ(after[after.size() - 4], "label open=打开Corvane") << lang;
    }
}

TEST_F(Tray, TheUnreadCountReachesTheTooltipOnce) {
    ASSERT_TRUE(setup_tray(shell_));
    apply_tray_language(shell_, "en");
    set_tray_unread_count(3);
    // The repeated 3 adds no tooltip entry, and 0 brings back the plain name.
    set_tray_unread_count(3);
    set_tray_unread_count(0);
    EXPECT_EQ(shell_.tooltips(),
              (std::vector<std::string>{"Corvane", "Corvane \u00b7 3 unread", "Corvane"}));

    apply_tray_language(shell_, "zh");
    EXPECT_EQ(shell_.tooltips().back(), "Corvane");
    set_tray_unread_count(5);
    EXPECT_EQ(shell_.tooltips().back(), "Corvane \u00b7 5 条未读");
}

TEST_F(Tray, AFailedTooltipIsTriedAgain) {
    ASSERT_TRUE(setup_tray(shell_));
    shell_.fail_tooltip = true;
    set_tray_unread_count(4);
    EXPECT_TRUE(shell_.tooltips().empty());
    shell_.fail_tooltip = false;
    // The refused tooltip was not remembered as shown, so the refresh sends it again; the next
    // refresh finds nothing new.
    refresh_tray();
    EXPECT_EQ(shell_.tooltips(), std::vector<std::string>{"Corvane \u00b7 4 条未读"});
    refresh_tray();
    EXPECT_EQ(shell_.tooltips().size(), 1u);
}

TEST_F(Tray, CountsSetBeforeTheTrayExistAreShownAtSetUp) {
    // With no tray yet the count is just kept, and set-up sends it.
    set_tray_unread_count(2);
    ASSERT_TRUE(setup_tray(shell_));
    EXPECT_EQ(shell_.tooltips(), std::vector<std::string>{"Corvane \u00b7 2 条未读"});
}

TEST_F(Tray, MenuAndIconEvents) {
    ASSERT_TRUE(setup_tray(shell_));
    const std::size_t before = shell_.calls().size();
    on_tray_menu_event(shell_, "open");
    on_tray_menu_event(shell_, "works");
    // The unknown id and the four icon events add a single present_main_window between them.
    on_tray_menu_event(shell_, "unknown");
    on_tray_icon_event(shell_, TrayIconEvent::activate);
    on_tray_icon_event(shell_, TrayIconEvent::context_menu);
    on_tray_icon_event(shell_, TrayIconEvent::secondary_activate);
    on_tray_icon_event(shell_, TrayIconEvent::scroll);
    on_tray_menu_event(shell_, "quit");
    const auto calls = shell_.calls();
    EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<long>(before), calls.end()),
              (std::vector<std::string>{"present_main_window", "present_main_window",
                                        R"(emit corvane:navigate {"path":"/works"})",
                                        "present_main_window", "quit 0"}));
}

}  // namespace
}  // namespace corvane
