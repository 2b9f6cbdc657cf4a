// The "corvane-img" scheme: a picture of a mail fetched from its http or https address for the
// page. "corvane-img://localhost/?u=<address>" (`mail_image_url`) names the picture; the handler
// fetches it once per request (the web view's own cache keeps it for a day) and answers its bytes.
// The received-mail cleaner points every remote picture of a mail here, and the body's frame may
// load pictures from nowhere else, so these guards hold for every picture a mail names.
//
// No mail may make this computer probe its own services or a cloud metadata address: a source
// whose host resolves to a loopback, link-local or unspecified address is refused with 400. The
// check is made on each address curl is about to connect to, so no later DNS answer can slip
// past it. Redirects are not followed, no cookies or proxies are used, and only http and https
// (with the certificate checked) are spoken.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "api/http.h"
#include "app/app_state.h"
#include "mail/sanitize_html.h"

namespace corvane {

// The largest picture body read.
inline constexpr std::size_t kMaxMailImageBytes = 10u << 20;

struct MailImageFetch {
    std::chrono::milliseconds timeout = std::chrono::seconds(20);
    // Tests only: their image server listens on 127.0.0.1.
    bool allow_loopback = false;
};

// A reply with `status`, no headers and no body.
HttpResponse empty_image_reply(std::uint16_t status);

// Blocking: reads the "u" pair of the request's URI (the first one), fetches that http address
// and answers 200 with its Content-Type as received and "Cache-Control: max-age=86400"; 400 for a
// missing, unparsable, non-http(s) or host-less address and for a refused host; 502 for a failed
// fetch, a status outside 2xx, a type that is not image/*, or a body over 10 MiB (logged
// "[IMAGE] 取 {host} 的邮件图片失败：{reason}").
HttpResponse fetch_mail_image(const RawHttpRequest& request, const MailImageFetch& fetch = {});

// The scheme's handler. Called on the window thread, it hands the fetch to the blocking pool and
// answers exactly once through `respond`, from that pool's thread.
void serve_mail_image(const AppState* state, const RawHttpRequest& request,
                      std::function<void(HttpResponse)> respond);

}  // namespace corvane
