// The "corvane-img" scheme: a picture of a mail fetched from its http or https address for the
// page. "corvane-img://localhost/?u=<address>" (`mail_image_url`) names the picture; the handler
// fetches it once per request (the web view's own cache keeps it for a day) and answers its bytes.
// The received-mail cleaner points every remote picture of a mail here, and the body's frame may
// load pictures from nowhere else, so these guards hold for every picture a mail names.
//
// No mail may make this computer probe its own services, its network's devices or a cloud
// metadata address: every address a fetch is about to connect to (the source's, each of its
// name's addresses, each redirect's) is checked by `refused_image_address`, on the very address
// the socket connects to, so no later DNS answer can slip past it. A refused picture answers 404,
// as a missing one, and the log says why once per host. Redirects are followed (at most 5, http
// and https only), no cookies or proxies are used, and the certificate of https is checked.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/http.h"
#include "core/app_state.h"
#include "mail/sanitize_html.h"

namespace corvane {

// The largest picture body read.
inline constexpr std::size_t kMaxMailImageBytes = 10u << 20;

struct MailImageFetch {
    std::chrono::milliseconds timeout = std::chrono::seconds(20);
    // Addresses (as inet_ntop writes them) of a test world's own picture servers, fetched from
    // although the check would refuse them; empty in every ordinary run.
    std::vector<std::string> test_addresses;
};

// The setting (environment) that lists those addresses, comma-separated, for one run; read only
// for that purpose.
inline constexpr const char* kMailImageTestAddressesSetting = "CORVANE_MAIL_IMAGE_TEST_ADDRESSES";

// Why no picture is fetched from `address`, or nothing for a public one: IPv4 0/8, 10/8,
// 100.64/10, 127/8, 169.254/16, 172.16/12, 192.168/16, 224/4 and above; IPv6 ::, ::1, fc00::/7,
// fe80::/10, fec0::/10, ff00::/8, 64:ff9b:1::/48, and the mapped, translated, compatible, NAT64
// (64:ff9b::/96) and 6to4 (2002::/16) forms judged by the IPv4 address they carry. Any other
// family is refused.
std::optional<std::string_view> refused_image_address(const sockaddr* address);

// The comma-separated list of that setting, each address in inet_ntop's form; what is no IP
// address is left out.
std::vector<std::string> parse_image_test_addresses(std::string_view list);

// A reply with `status`, no headers and no body.
HttpResponse empty_image_reply(std::uint16_t status);

// Blocking: reads the "u" pair of the request's URI (the first one), fetches that http address
// and answers 200 with its Content-Type as received and "Cache-Control: max-age=86400"; 400 for a
// missing, unparsable, non-http(s) or host-less address; 404 for a refused address; 502 for a failed
// fetch, a status outside 2xx, a type that is not image/*, or a body over 10 MiB (logged
// "[IMAGE] 取 {host} 的邮件图片失败：{reason}").
HttpResponse fetch_mail_image(const RawHttpRequest& request, const MailImageFetch& fetch = {});

// The scheme's handler. Called on the window thread, it hands the fetch to the blocking pool and
// answers exactly once through `respond`, from that pool's thread.
void serve_mail_image(const AppState* state, const RawHttpRequest& request,
                      std::function<void(HttpResponse)> respond);

}  // namespace corvane
