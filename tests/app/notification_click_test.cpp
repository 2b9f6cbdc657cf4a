/*
 * Follows a notification action from its raw extras to the calls made on the shell. A tap first
 * brings up the window and then, if the extras hold a valid id, sends the page an event with that
 * id and a checked link. A bad link costs only the link, while a bad id costs the event.
 */
#include "app/notification_click.h"

#include <gtest/gtest.h>

#include "support/fake_shell.h"
#include "support/log_capture.h"

namespace corvane {
namespace {

using Json = nlohmann::json;
using test_support::FakeShell;

constexpr const char* kNotificationClickId = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";

TEST(NotificationClick, ATapOpensTheNotificationWithItsInAppLink) {
    // A link is trimmed and kept if it begins with a single slash. "//evil.example/x" also begins
    // with a slash, but a browser reads it as another host, so it is sent as null.
    const std::pair<Json, std::string> cases[] = {
        {Json("  /works/abc  "), R"("/works/abc")"},
        {Json("/"), R"("/")"},
        {Json("//evil.example/x"), "null"},
        {Json("https://example.com/"), "null"},
        {Json(""), "null"},
        {Json("   "), "null"},
        {Json(5), "null"},
        {Json(), "null"},
    };
    for (const auto& [link, sent] : cases) {
        FakeShell shell;
        ASSERT_TRUE(shell.create_main_window());
        Json extras = {{"notificationId", kNotificationClickId}};
        // The null case stands for extras that have no link key at all.
        if (!link.is_null()) extras["link"] = link;
        on_notification_action(shell, "tap", extras);
        const auto calls = shell.calls();
        ASSERT_EQ(calls.size(), 3u) << link;
        EXPECT_EQ(calls[1], "present_main_window");
        EXPECT_EQ(calls[2], std::string(R"(emit corvane:notification-open {"id":")") +
                                kNotificationClickId + R"(","link":)" + sent + "}")
            << link;
    }
}

TEST(NotificationClick, BadExtrasOnlyShowTheWindow) {
    // The ids are near misses: a last character that is not hex, the hyphens left out, and a
    // number instead of text.
    const std::optional<Json> cases[] = {
        std::nullopt,
        Json::object(),
        Json{{"link", "/works"}},
        Json{{"notificationId", "1b4e28ba-2fa1-41d2-883f-0016d3cca42z"}, {"link", "/works"}},
        Json{{"notificationId", "1b4e28ba2fa141d2883f0016d3cca427"}},
        Json{{"notificationId", 7}},
    };
    for (const auto& extras : cases) {
        FakeShell shell;
        ASSERT_TRUE(shell.create_main_window());
        on_notification_action(shell, "tap", extras);
        EXPECT_EQ(shell.calls(),
                  (std::vector<std::string>{"create_main_window", "present_main_window"}))
            << (extras ? extras->dump() : "none");
    }
    // No window is created here, so an empty list shows that nothing was even presented. Action
    // names are compared with their case.
    FakeShell shell;
    on_notification_action(shell, "dismiss", Json{{"notificationId", kNotificationClickId}});
    on_notification_action(shell, "Tap", Json{{"notificationId", kNotificationClickId}});
    EXPECT_TRUE(shell.calls().empty()) << "other actions do nothing";
}

TEST(NotificationClick, AFailedSendIsLogged) {
    test_support::LogCapture logs;
    FakeShell shell;
    shell.fail_emit = true;
    open_notification(shell, Json{{"notificationId", kNotificationClickId}, {"link", "/inbox"}});
    // The failure ends in the log with the shell's own error text after the colon, and nothing is
    // thrown to the caller.
    EXPECT_TRUE(logs.contains("[CHANGES] 打开通知失败：no page"));
}

}  // namespace
}  // namespace corvane
