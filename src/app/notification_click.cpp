/*
 * Handles a click in two stages: the window is shown first, then the extras are checked and passed
 * to the page as an event. Extras that fail a check end the work quietly with the window already
 * in front. An unusable link costs only the link, which is sent as null.
 */
#include "app/notification_click.h"

#include <fmt/format.h>

#include <string>

#include "base/logging.h"
#include "app/main_window.h"
#include "program/shell_port.h"
#include "base/unicode.h"
#include "base/uuid.h"

namespace corvane {
namespace {

// A page path: begins with "/" but not "//" (which would name another host).
std::optional<std::string> in_app_link(const nlohmann::json* link) {
    if (link == nullptr || !link->is_string()) return std::nullopt;
    // Cleaning and trimming come before the prefix tests, so " /mail/7 " passes as "/mail/7",
    // while " //host/x" is still caught and refused.
    const std::string text = to_valid_utf8(link->get_ref<const std::string&>());
    const std::string_view trimmed = trim_unicode_space(text);
    if (trimmed.empty() || !trimmed.starts_with("/") || trimmed.starts_with("//"))
        return std::nullopt;
    return std::string(trimmed);
}

}  // namespace

void install_notification_click(Shell& shell) {
    // The handler keeps a reference to `shell`, which must outlive it.
    shell.set_notification_handler(
        [&shell](std::string_view action, const std::optional<nlohmann::json>& extras) {
            on_notification_action(shell, action, extras);
        });
}

void on_notification_action(Shell& shell, std::string_view action,
                            const std::optional<nlohmann::json>& extras) {
    if (action != "tap") return;
    open_notification(shell, extras);
}

void open_notification(Shell& shell, const std::optional<nlohmann::json>& extras) {
    show_main_window(shell);
    if (!extras || !extras->is_object() || extras->empty()) return;
    const auto id = extras->find("notificationId");
    // `get_ref` throws on a value that is not a string, so the type test has to come first.
    if (id == extras->end() || !id->is_string() || !is_uuid(id->get_ref<const std::string&>()))
        return;
    const auto link_it = extras->find("link");
    const auto link = in_app_link(link_it == extras->end() ? nullptr : &*link_it);
    nlohmann::json payload = {{"id", *id},
                              {"link", link ? nlohmann::json(*link) : nlohmann::json()}};
    if (auto sent = shell.emit_event("corvane:notification-open", payload); !sent)
        log_line(fmt::format("[CHANGES] 打开通知失败：{}", sent.error().full_text()));
}

}  // namespace corvane
