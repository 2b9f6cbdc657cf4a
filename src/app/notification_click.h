// A click on a desktop notification: the window comes to the front and the page is told which
// notification to open ("corvane:notification-open" with its id and in-app link). Runs on the
// main thread, where the shell delivers notification actions; holds no lock.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace corvane {

class Shell;

// Makes the shell deliver notification actions to `on_notification_action`.
void install_notification_click(Shell& shell);

// The action "tap" (a click on the notification itself) opens it; every other action is ignored.
void on_notification_action(Shell& shell, std::string_view action,
                            const std::optional<nlohmann::json>& extras);

// Shows the window; then, when the extras hold a valid UUID as "notificationId", sends
// {"id": it, "link": the trimmed "link" when it is an in-app route, else null}. A failed send is
// logged "[CHANGES] 打开通知失败：…".
void open_notification(Shell& shell, const std::optional<nlohmann::json>& extras);

}  // namespace corvane
