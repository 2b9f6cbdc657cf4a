#include "app/mail_image_server.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "base/logging.h"
#include "base/url.h"
#include "gateway/http_agent.h"

namespace corvane {

namespace {

struct MailImageServerCurlFree {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

// What an IPv4 address (host byte order) is, when no mail may make this computer fetch from it.
std::optional<std::string_view> refused_v4(std::uint32_t a) {
    const auto in = [a](std::uint32_t net, int bits) {
        return (a >> (32 - bits)) == (net >> (32 - bits));
    };
    if (in(0x7F000000, 8)) return "本机地址（127/8）";
    if (in(0x00000000, 8)) return "本网络地址（0/8）";
    if (in(0x0A000000, 8)) return "内网地址（10/8）";
    if (in(0xAC100000, 12)) return "内网地址（172.16/12）";
    if (in(0xC0A80000, 16)) return "内网地址（192.168/16）";
    if (in(0x64400000, 10)) return "运营商内网地址（100.64/10）";
    if (in(0xA9FE0000, 16)) return "链路本地地址（169.254/16）";
    if (a >= 0xE0000000) return "组播或保留地址（224/4 及以上）";
    return std::nullopt;
}

std::uint32_t v4_at(const in6_addr& a, std::size_t offset) {
    std::uint32_t v4;
    std::memcpy(&v4, a.s6_addr + offset, 4);
    return ntohl(v4);
}

std::optional<std::string_view> refused_v6(const in6_addr& a) {
    const std::uint8_t* b = a.s6_addr;
    const auto zero = [b](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i)
            if (b[i] != 0) return false;
        return true;
    };
    if (IN6_IS_ADDR_LOOPBACK(&a)) return "本机地址（::1）";
    if (IN6_IS_ADDR_UNSPECIFIED(&a)) return "未指定地址（::）";
    if ((b[0] & 0xFE) == 0xFC) return "内网地址（fc00::/7）";
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return "链路本地地址（fe80::/10）";
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0) return "站点本地地址（fec0::/10）";
    if (b[0] == 0xFF) return "组播地址（ff00::/8）";
    // Forms that carry an IPv4 address, which the network may deliver to that IPv4 address:
    // mapped (::ffff:a.b.c.d), translated (::ffff:0:a.b.c.d), compatible (::a.b.c.d), NAT64
    // (64:ff9b::a.b.c.d) and 6to4 (2002:aabb:ccdd::).
    const bool mapped = zero(0, 10) && b[10] == 0xFF && b[11] == 0xFF;
    const bool translated = zero(0, 8) && b[8] == 0xFF && b[9] == 0xFF && b[10] == 0 && b[11] == 0;
    const bool compatible = zero(0, 12);
    const bool nat64 = b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xFF && b[3] == 0x9B && zero(4, 12);
    if (mapped || translated || compatible || nat64) return refused_v4(v4_at(a, 12));
    // The local-use NAT64 prefix names translators of this network only.
    if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xFF && b[3] == 0x9B && b[4] == 0x00 && b[5] == 0x01)
        return "本地 NAT64 地址（64:ff9b:1::/48）";
    if (b[0] == 0x20 && b[1] == 0x02) return refused_v4(v4_at(a, 2));
    return std::nullopt;
}

// The address as text (no port), "" for a family that is not spoken.
std::string address_text(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = {0};
    if (address->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
    else if (address->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
    return text;
}

struct Transfer {
    const std::vector<std::string>* test_addresses = nullptr;
    std::optional<std::string> refused;  // why the last address curl meant to connect to was refused
    bool too_large = false;
    std::string body;
};

// Every connection of a fetch, the first and each redirect's, and every address of a name that
// resolves to several, passes here with the very address the socket will connect to: a name
// whose DNS answer changes between two looks cannot slip a second address past the check.
curl_socket_t open_checked_socket(void* data, curlsocktype, curl_sockaddr* address) {
    auto* transfer = static_cast<Transfer*>(data);
    const std::string text = address_text(&address->addr);
    const bool named_for_tests =
        !text.empty() && transfer->test_addresses != nullptr &&
        std::find(transfer->test_addresses->begin(), transfer->test_addresses->end(), text) !=
            transfer->test_addresses->end();
    if (!named_for_tests) {
        if (auto why = refused_image_address(&address->addr)) {
            transfer->refused = fmt::format("{} {}", text.empty() ? "?" : text, *why);
            return CURL_SOCKET_BAD;
        }
    }
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// One line per host and reason in a run, however many pictures of however many mails name it.
void log_refused_once(const std::string& host, const std::string& why) {
    static std::mutex mutex;
    static std::set<std::string> logged;
    {
        std::lock_guard lock(mutex);
        if (logged.size() >= 4096) logged.clear();
        if (!logged.insert(host + '\n' + why).second) return;
    }
    log_line(fmt::format("[IMAGE] 不取 {} 的邮件图片：{}", host, why));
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

std::optional<std::string_view> refused_image_address(const sockaddr* address) {
    if (address->sa_family == AF_INET)
        return refused_v4(ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr));
    if (address->sa_family == AF_INET6)
        return refused_v6(reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
    return "不是 IP 地址";
}

std::vector<std::string> parse_image_test_addresses(std::string_view list) {
    std::vector<std::string> addresses;
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        std::string item(list.substr(0, comma));
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        item.erase(0, item.find_first_not_of(" \t"));
        item.erase(item.find_last_not_of(" \t") + 1);
        // Written as inet_ntop writes it, so that the check compares like with like.
        in6_addr v6;
        in_addr v4;
        char text[INET6_ADDRSTRLEN] = {0};
        if (inet_pton(AF_INET, item.c_str(), &v4) == 1)
            inet_ntop(AF_INET, &v4, text, sizeof text);
        else if (inet_pton(AF_INET6, item.c_str(), &v6) == 1)
            inet_ntop(AF_INET6, &v6, text, sizeof text);
        if (text[0] != '\0') addresses.emplace_back(text);
    }
    return addresses;
}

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
    transfer.test_addresses = &fetch.test_addresses;
    char error_text[CURL_ERROR_SIZE] = {0};
    CURL* h = handle.get();
    curl_easy_setopt(h, CURLOPT_URL, url->text.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(fetch.timeout.count()));
    // Redirects are followed to http(s) only; each one's connection passes the address check.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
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
            // The host that named the refused address: the source's, or a redirect's.
            char* effective = nullptr;
            curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
            std::string named = host;
            if (effective != nullptr)
                if (auto target = parse_url(effective); target && target->host) named = *target->host;
            log_refused_once(host, named == host ? *transfer.refused
                                                 : fmt::format("转到 {}，{}", named, *transfer.refused));
            return empty_image_reply(404);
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
    // Read once per run; a test world names the addresses of its own picture servers here.
    static const MailImageFetch fetch = [] {
        MailImageFetch settings;
        if (const char* list = std::getenv(kMailImageTestAddressesSetting)) {
            settings.test_addresses = parse_image_test_addresses(list);
            log_line(fmt::format("[IMAGE] 这次运行可以取这些测试地址的邮件图片：{}", list));
        }
        return settings;
    }();
    state->blocking_pool->submit([request, respond = std::move(respond)] {
        respond(fetch_mail_image(request, fetch));
    });
}

}  // namespace corvane
