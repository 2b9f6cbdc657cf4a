#include "app/mail_image_server.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "base/logging.h"
#include "base/url.h"
#include "gateway/http_agent.h"

namespace corvane {

namespace {

struct MailImageServerCurlFree {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

// Loopback, link-local and unspecified addresses: this computer's own services and the cloud
// metadata address. IPv4 addresses mapped into IPv6 are judged as IPv4.
bool is_refused_v4(std::uint32_t host_order) {
    const std::uint32_t first = host_order >> 24;
    return first == 127 || first == 0 || (host_order >> 16) == 0xA9FE;  // 169.254/16
}

bool is_refused_address(const sockaddr* address) {
    if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        return is_refused_v4(ntohl(v4->sin_addr.s_addr));
    }
    if (address->sa_family == AF_INET6) {
        const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
        if (IN6_IS_ADDR_LOOPBACK(&a) || IN6_IS_ADDR_UNSPECIFIED(&a) || IN6_IS_ADDR_LINKLOCAL(&a))
            return true;
        if (IN6_IS_ADDR_V4MAPPED(&a) || IN6_IS_ADDR_V4COMPAT(&a)) {
            std::uint32_t v4;
            std::memcpy(&v4, a.s6_addr + 12, 4);
            return is_refused_v4(ntohl(v4));
        }
        return false;
    }
    return true;  // no other family is spoken
}

struct Transfer {
    bool allow_loopback = false;
    bool refused = false;  // the only address(es) to connect to were refused
    bool too_large = false;
    std::string body;
};

curl_socket_t open_checked_socket(void* data, curlsocktype, curl_sockaddr* address) {
    auto* transfer = static_cast<Transfer*>(data);
    if (!transfer->allow_loopback && is_refused_address(&address->addr)) {
        transfer->refused = true;
        return CURL_SOCKET_BAD;
    }
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

std::size_t mail_image_server_on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (transfer->body.size() + n > kMaxMailImageBytes) {
        transfer->too_large = true;
        return 0;
    }
    transfer->body.append(data, n);
    return n;
}

// The header value when it is made of visible ASCII (blanks and tabs allowed inside), else empty.
std::string visible_ascii(const char* value) {
    if (value == nullptr) return {};
    std::string text(value);
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (!(u == '\t' || (u >= 0x20 && u < 0x7F))) return {};
    }
    return text;
}

bool starts_with_image(std::string_view type) {
    if (type.size() < 6) return false;
    for (std::size_t i = 0; i < 6; ++i) {
        char c = type[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != "image/"[i]) return false;
    }
    return true;
}

HttpResponse mail_image_server_failed(const std::string& host, std::string_view reason) {
    log_line(fmt::format("[IMAGE] 取 {} 的邮件图片失败：{}", host, reason));
    return empty_image_reply(502);
}

}  // namespace

HttpResponse empty_image_reply(std::uint16_t status) {
    HttpResponse response;
    response.status = status;
    return response;
}

HttpResponse fetch_mail_image(const RawHttpRequest& request, const MailImageFetch& fetch) {
    const std::size_t query_at = request.uri.find('?');
    if (query_at == std::string::npos) return empty_image_reply(400);
    std::optional<std::string> source;
    for (auto& [key, value] : parse_form_urlencoded(std::string_view(request.uri).substr(query_at + 1))) {
        if (key == "u") {
            source = std::move(value);
            break;
        }
    }
    if (!source) return empty_image_reply(400);
    auto url = parse_url(*source);
    if (!url || (url->scheme != "http" && url->scheme != "https") || !url->host || url->host->empty())
        return empty_image_reply(400);
    const std::string& host = *url->host;

    std::unique_ptr<CURL, MailImageServerCurlFree> handle(curl_easy_init());
    if (!handle)
        return mail_image_server_failed(host, "the HTTP library could not start a request");
    Transfer transfer;
    transfer.allow_loopback = fetch.allow_loopback;
    char error_text[CURL_ERROR_SIZE] = {0};
    CURL* h = handle.get();
    curl_easy_setopt(h, CURLOPT_URL, url->text.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(fetch.timeout.count()));
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // A proxy would resolve the host itself, past the address check.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_USERAGENT, gateway_user_agent().c_str());
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, open_checked_socket);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, mail_image_server_on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxMailImageBytes));

    const CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK) {
        if (transfer.refused) {
            log_line(fmt::format("[IMAGE] 不取 {} 的邮件图片：地址指向本机或链路本地", host));
            return empty_image_reply(400);
        }
        if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED)
            return mail_image_server_failed(host, "图片超过 10 MiB");
        return mail_image_server_failed(
            host, error_text[0] != '\0' ? error_text : curl_easy_strerror(code));
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299)
        return mail_image_server_failed(host, fmt::format("HTTP {}", status));
    curl_header* header = nullptr;
    std::string content_type;
    if (curl_easy_header(h, "Content-Type", 0, CURLH_HEADER, -1, &header) == CURLHE_OK)
        content_type = visible_ascii(header->value);
    if (!starts_with_image(content_type))
        return mail_image_server_failed(host, fmt::format("回的不是图片（{}）", content_type));

    HttpResponse response;
    response.headers = {{"Content-Type", std::move(content_type)},
                        {"Cache-Control", "max-age=86400"}};
    response.body = std::move(transfer.body);
    return response;
}

void serve_mail_image(const AppState* state, const RawHttpRequest& request,
                      std::function<void(HttpResponse)> respond) {
    if (state == nullptr || !state->blocking_pool) {
        respond(empty_image_reply(500));
        return;
    }
    state->blocking_pool->submit([request, respond = std::move(respond)] {
        respond(fetch_mail_image(request));
    });
}

}  // namespace corvane
