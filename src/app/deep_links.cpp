#include "app/deep_links.h"

#include <fmt/format.h>

#include <mutex>

#include "api/http.h"
#include "app/background_services.h"
#include "base/logging.h"
#include "app/main_window.h"
#include "app/notification_click.h"
#include "base/unicode.h"
#include "base/url.h"

namespace corvane {
namespace {

// The delivery state. Each part has its own lock; no code holds both, and none is held while
// emitting.
std::mutex g_listening_lock;
bool g_listening = false;  // guarded by g_listening_lock
std::mutex g_pending_lock;
std::optional<std::string> g_pending;  // guarded by g_pending_lock

bool is_id_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

// 1 to 64 ASCII letters, digits, "-" or "_".
bool valid_link_id(std::string_view id) {
    if (id.empty() || id.size() > 64) return false;
    for (char c : id)
        if (!is_id_char(c)) return false;
    return true;
}

// "cs_" and then letters, digits or "_", 3 to 255 characters in all.
bool valid_checkout_id(std::string_view id) {
    if (id.size() < 3 || id.size() > 255 || !id.starts_with("cs_")) return false;
    for (char c : id)
        if (c == '-' || !is_id_char(c)) return false;
    return true;
}

// The first pair with `key`, form-decoded.
std::optional<std::string> first_query_value(const Url& url, std::string_view key) {
    if (!url.query) return std::nullopt;
    for (auto& [name, value] : parse_form_urlencoded(*url.query))
        if (name == key) return std::move(value);
    return std::nullopt;
}

bool listening() {
    std::lock_guard hold(g_listening_lock);
    return g_listening;
}

void set_listening(bool value) {
    std::lock_guard hold(g_listening_lock);
    g_listening = value;
}

// Arguments that are addresses with a scheme; options and plain paths are not links.
void handle_link_arguments(Shell& shell, const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        if (arg.starts_with("-")) continue;
        auto url = parse_url(arg);
        if (!url) continue;
        handle_deep_link(shell, *url);
    }
}

}  // namespace

std::optional<std::string> deep_link_route(const Url& url) {
    const std::string host = ascii_lower(url.host.value_or(std::string()));
    const std::vector<std::string> pieces = path_segments(url.path);
    if (host == "open") {
        if (pieces.size() != 2 || !valid_link_id(pieces[1])) return std::nullopt;
        if (pieces[0] == "mail") return "/open/mail/" + pieces[1];
        if (pieces[0] == "work") return "/open/work/" + pieces[1];
        return std::nullopt;
    }
    if (host == "works" || host == "dashboard") {
        if (!pieces.empty()) return std::nullopt;
        const auto work = first_query_value(url, "work");
        if (!work) return "/works";
        if (!valid_link_id(*work)) return std::nullopt;
        return "/works?work=" + *work;
    }
    if (host == "inbox" || host == "billing") {
        if (host == "billing" && pieces.size() == 1 && pieces[0] == "result") {
            const auto session = first_query_value(url, "session_id");
            if (session && valid_checkout_id(*session))
                return "/billing/result?session_id=" + *session;
            return "/billing";
        }
        if (!pieces.empty()) return std::nullopt;
        return "/" + host;
    }
    return std::nullopt;
}

void handle_deep_link(Shell& shell, const Url& url) {
    show_main_window(shell);
    if (url.scheme != kDeepLinkScheme) {
        log_line(fmt::format("[LINK] 不是本程序的链接，只唤起窗口：{}", url.scheme));
        return;
    }
    if (auto landing = first_query_value(url, "landing")) record_landing_page(*landing);
    const auto route = deep_link_route(url);
    if (!route) {
        log_line(fmt::format("[LINK] 认不出的链接，只唤起窗口：{}",
                             ascii_lower(url.host.value_or(std::string()))));
        return;
    }
    // Ids in the query stay out of the log.
    log_line(fmt::format("[LINK] 打开 {}", std::string_view(*route).substr(0, route->find('?'))));
    // The route stays pending until a page takes it, even when it is sent at once: a page whose
    // own script has begun loading another one (a load the web view reports only a moment later)
    // still runs the listener and drops the route with itself, and the next page must find it.
    // The listener takes the slot after every route it opens.
    {
        std::lock_guard hold(g_pending_lock);
        g_pending = *route;
    }
    if (listening()) emit_navigate(shell, *route);
}

void start_deep_links(Shell& shell, const std::vector<std::string>& args) {
    // Notification clicks come the same way as links: the window to the front, a route for the
    // page. Registered here, once the window exists, so a click always finds it.
    install_notification_click(shell);
    handle_link_arguments(shell, args);
}

void handle_launch_links(Shell& shell, const std::vector<std::string>& args) {
    handle_link_arguments(shell, args);
}

std::optional<std::string> take_pending_link() {
    set_listening(true);
    std::lock_guard hold(g_pending_lock);
    std::optional<std::string> route = std::move(g_pending);
    g_pending.reset();
    return route;
}

void link_shell_gone() { set_listening(false); }

void on_page_load_started() { set_listening(false); }

}  // namespace corvane
