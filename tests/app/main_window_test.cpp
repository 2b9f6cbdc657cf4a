/*
 * Checks how window events and link requests turn into calls on the shell. A fake shell records
 * its calls as text in order, so a test compares the whole list and also notices calls that should
 * not have happened. Focus is the exception: it is kept outside the shell and read back through
 * its own function.
 */
#include "app/main_window.h"

#include <gtest/gtest.h>

#include "app/background_services.h"
#include "support/fake_shell.h"

namespace corvane {
namespace {

using test_support::FakeShell;

// Drops the recorded window creation, leaving what the request caused. The list must not be empty,
// so create_main_window has to come first.
std::vector<std::string> calls_after_window(const FakeShell& shell) {
    auto calls = shell.calls();
    calls.erase(calls.begin());
    return calls;
}

TEST(NewWindowRequests, OwnOriginBecomesARouteAndWebLinksGoToTheBrowser) {
    struct Case {
        const char* url;
        std::vector<std::string> calls;
    };
    // An empty list means the link is dropped. Web links are passed on in parsed form: a backslash
    // counts as a slash, so the host stays good.example, and %36 decodes to "6", which as an IPv4
    // number is 0.0.0.6.
    const Case cases[] = {
        {"corvane-app://localhost/works?work=abc#note",
         {R"(emit corvane:navigate {"path":"/works?work=abc#note"})"}},
        {"https://example.com/a?b=1", {"browser https://example.com/a?b=1"}},
        {"HTTP://Example.com", {"browser http://example.com/"}},
        // The browser gets the text that was checked, as it will read it, not the input.
        {"https://good.example\\@evil.example/", {"browser https://good.example/@evil.example/"}},
        {"https://%36/?\xff", {"browser https://0.0.0.6/?%ff"}},
        // The same host with a port the page's address does not have is another origin.
        {"corvane-app://localhost:8443/works", {}},
        {"mailto:someone@example.com", {}},
        {"file:///etc/passwd", {}},
        {"not a url", {}},
    };
    for (const auto& c : cases) {
        FakeShell shell;
        ASSERT_TRUE(shell.create_main_window());
        handle_new_window_request(shell, c.url);
        EXPECT_EQ(calls_after_window(shell), c.calls) << c.url;
    }
}

// No window is created, so there is no page whose origin the app link could match; not being a web
// link either, it is dropped.
TEST(NewWindowRequests, WithoutAPageEverythingIsForeign) {
    FakeShell shell;
    handle_new_window_request(shell, "corvane-app://localhost/works");
    handle_new_window_request(shell, "https://example.com/");
    EXPECT_EQ(shell.calls(), std::vector<std::string>{"browser https://example.com/"});
}

// Two calls but one presentation: the flag must match exactly, so another letter case or an added
// value still shows the window.
TEST(MainWindow, AutostartKeepsTheWindowHidden) {
    FakeShell shell;
    show_main_window_unless_autostart(shell, {"--autostart"});
    show_main_window_unless_autostart(shell, {"--AUTOSTART", "--autostart=1"});
    EXPECT_EQ(shell.calls(), std::vector<std::string>{"present_main_window"});
}

TEST(MainWindow, NavigateFailuresAreOnlyLogged) {
    FakeShell shell;
    // The fake records the attempt and then reports failure, and emit_navigate must still return
    // normally.
    shell.fail_emit = true;
    emit_navigate(shell, "/works");
    EXPECT_EQ(shell.calls(), std::vector<std::string>{R"(emit corvane:navigate {"path":"/works"})"});
}

TEST(MainWindow, ClosingHidesAndFocusIsTracked) {
    FakeShell shell;
    on_main_window_focus_changed(true);
    EXPECT_TRUE(main_window_focused());
    // Hiding has to clear the focus flag itself, since no focus change is sent here after the
    // close.
    on_main_window_close_requested(shell);
    EXPECT_EQ(shell.calls(), std::vector<std::string>{"hide_main_window"});
    EXPECT_FALSE(main_window_focused());
}

// Without a tray icon a hidden window could not be brought back from there, so closing ends the
// program with exit code 0.
TEST(MainWindow, ClosingWithoutATrayIconQuits) {
    FakeShell shell;
    shell.tray_shown = false;
    on_main_window_close_requested(shell);
    EXPECT_EQ(shell.calls(), std::vector<std::string>{"quit 0"});
}

}  // namespace
}  // namespace corvane
