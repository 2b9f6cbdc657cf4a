/*
 * Sends on the parser's text of the address, not the caller's, once its scheme has been found to
 * be http or https.
 */
#include "app/external_links.h"

#include <fmt/format.h>

#include "base/logging.h"
#include "program/shell_port.h"
#include "base/url.h"

namespace corvane {

Result<void> open_external(Shell& shell, std::string_view url) {
    auto parsed = parse_url(url);
    if (!parsed) return fail("链接地址不对");
    if (parsed->scheme != "http" && parsed->scheme != "https") return fail("只能打开网页链接");
    // Read up front because both log lines need it; a missing host is logged as empty.
    const std::string host = parsed->host.value_or("");
    if (auto opened = shell.open_in_browser(parsed->text); !opened) {
        const std::string reason = opened.error().full_text();
        log_line(fmt::format("[WINDOW] 在浏览器里打开 {} 的链接失败：{}", host, reason));
        return fail(reason);
    }
    log_line(fmt::format("[WINDOW] 在浏览器里打开 {} 的链接", host));
    return {};
}

}  // namespace corvane
