#include "gateway/http_agent.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "base/unicode.h"
#include "program/build_settings.h"

namespace corvane {

namespace {

// Debian's bundle of the public web roots (ca-certificates), the same set browsers trust.
constexpr const char* kRootBundle = "/etc/ssl/certs/ca-certificates.crt";

void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    std::string_view trimmed = value;
    while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\t'))
        trimmed.remove_prefix(1);
    while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t'))
        trimmed.remove_suffix(1);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::optional<std::string> env_either(const char* upper, const char* lower) {
    if (auto value = env_text(upper)) return value;
    return env_text(lower);
}

// scheme://host:port of a URL, the key idle connections are grouped by.
std::string host_key_of(const std::string& url) {
    CURLU* parsed = curl_url();
    std::string key = url;
    if (parsed != nullptr && curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        char* port = nullptr;
        curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0);
        curl_url_get(parsed, CURLUPART_HOST, &host, 0);
        curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT);
        key = fmt::format("{}://{}:{}", scheme ? scheme : "", host ? host : "", port ? port : "");
        curl_free(scheme);
        curl_free(host);
        curl_free(port);
    }
    curl_url_cleanup(parsed);
    return key;
}

struct HttpAgentTransfer {
    std::size_t body_limit = 0;
    bool too_long = false;
    bool answer_began = false;  // a final (non-1xx) status line and its header block arrived
    long block_status = 0;
    bool stopped = false;  // a callback of the request said stop
    const HttpRequest* request = nullptr;
    HttpReply reply;
};

// A Content-Length of digits only; anything else counts as not announced.
std::optional<std::uint64_t> announced_length(const HttpReply& reply) {
    auto value = reply.header("Content-Length");
    if (!value || value->empty() || value->size() > 19) return std::nullopt;
    std::uint64_t length = 0;
    for (char c : *value) {
        if (c < '0' || c > '9') return std::nullopt;
        length = length * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return length;
}

std::size_t http_agent_on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<HttpAgentTransfer*>(user);
    std::size_t bytes = size * count;
    if (transfer->reply.body.size() + bytes > transfer->body_limit) {
        transfer->too_long = true;
        return 0;  // aborts the transfer
    }
    transfer->reply.body.append(data, bytes);
    if (transfer->request->on_chunk && !transfer->request->on_chunk(bytes)) {
        transfer->stopped = true;
        return 0;
    }
    return bytes;
}

std::size_t http_agent_on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<HttpAgentTransfer*>(user);
    std::size_t bytes = size * count;
    std::string_view line(data, bytes);
    if (line.starts_with("HTTP/")) {
        // Every status line starts a new header block (1xx interim answers come first).
        transfer->reply.headers.clear();
        transfer->block_status = 0;
        auto blank = line.find(' ');
        if (blank != std::string_view::npos) {
            std::string_view rest = line.substr(blank + 1);
            long status = 0;
            for (char c : rest.substr(0, 3)) {
                if (c < '0' || c > '9') break;
                status = status * 10 + (c - '0');
            }
            transfer->block_status = status;
        }
        return bytes;
    }
    if (trim_blanks(line).empty()) {
        if (transfer->block_status >= 200) {
            transfer->answer_began = true;
            // A large announced body is received into one allocation rather than by doubling.
            if (auto announced = announced_length(transfer->reply);
                announced && *announced <= transfer->body_limit)
                transfer->reply.body.reserve(static_cast<std::size_t>(*announced));
            if (transfer->request->on_answer &&
                !transfer->request->on_answer(static_cast<std::uint16_t>(transfer->block_status),
                                              announced_length(transfer->reply))) {
                transfer->stopped = true;
                return 0;  // aborts the transfer
            }
        }
        return bytes;
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos && colon > 0) {
        transfer->reply.headers.emplace_back(std::string(line.substr(0, colon)),
                                             std::string(trim_blanks(line.substr(colon + 1))));
    }
    return bytes;
}

}  // namespace

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

bool has_line_break(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos ||
           text.find('\0') != std::string_view::npos;
}

std::string gateway_user_agent() {
    return fmt::format("Corvane-Desktop/{} (Linux)", running_version());
}

ProxySettings proxy_settings_from_environment() {
    ProxySettings proxies;
    auto all = env_either("ALL_PROXY", "all_proxy");
    proxies.for_http = env_either("HTTP_PROXY", "http_proxy");
    if (!proxies.for_http) proxies.for_http = all;
    proxies.for_https = env_either("HTTPS_PROXY", "https_proxy");
    if (!proxies.for_https) proxies.for_https = all;
    proxies.no_proxy = env_either("NO_PROXY", "no_proxy").value_or("");
    return proxies;
}

bool is_visible_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return (byte >= 32 && byte <= 126) || byte == '\t';
    });
}

std::optional<std::string> HttpReply::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (ascii_iequals(key, name)) return value;
    }
    return std::nullopt;
}

struct HttpAgent::Pool {
    struct Idle {
        CURL* handle;
        std::string host_key;
        std::chrono::steady_clock::time_point since;
    };
    std::mutex mutex;
    std::vector<Idle> idle;  // most recently returned last

    ~Pool() {
        for (auto& entry : idle) curl_easy_cleanup(entry.handle);
    }
};

HttpAgent::HttpAgent(HttpAgentSettings settings)
    : HttpAgent(settings, proxy_settings_from_environment()) {}

HttpAgent::HttpAgent(HttpAgentSettings settings, ProxySettings proxies)
    : settings_(settings), proxies_(std::move(proxies)), pool_(std::make_unique<Pool>()) {
    init_curl_once();
}

HttpAgent::~HttpAgent() = default;

const HttpAgentSettings& HttpAgent::settings() const { return settings_; }
const ProxySettings& HttpAgent::proxies() const { return proxies_; }

tl::expected<HttpReply, HttpFailure> HttpAgent::send(const HttpRequest& request,
                                                     std::size_t body_limit) const {
    auto no_answer = [](std::string text) {
        return tl::unexpected(HttpFailure{HttpFailureKind::no_answer, std::move(text)});
    };
    if (has_line_break(request.url) || has_line_break(request.method))
        return no_answer("the request address or method holds a line break");
    if (request.https_only && !(request.url.size() >= 8 && ascii_iequals(request.url.substr(0, 8), "https://")))
        return no_answer(fmt::format("only https addresses are fetched here, not {}", request.url));
    for (const auto& [name, value] : request.headers) {
        // A line break would let a value add headers of its own.
        if (has_line_break(name) || name.empty() || name.find(':') != std::string::npos)
            return no_answer("a header name cannot be sent as it is");
        if (has_line_break(value))
            return no_answer(
                fmt::format("the header {} cannot be sent: its value holds a line break", name));
    }

    const std::string host_key = host_key_of(request.url);
    CURL* handle = nullptr;
    std::vector<CURL*> stale;
    {
        std::lock_guard lock(pool_->mutex);
        auto now = std::chrono::steady_clock::now();
        auto& idle = pool_->idle;
        for (auto it = idle.begin(); it != idle.end();) {
            if (now - it->since >= settings_.idle_keep) {
                stale.push_back(it->handle);
                it = idle.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = idle.rbegin(); it != idle.rend(); ++it) {
            if (it->host_key == host_key) {
                handle = it->handle;
                idle.erase(std::next(it).base());
                break;
            }
        }
    }
    for (CURL* old : stale) curl_easy_cleanup(old);
    if (handle == nullptr) handle = curl_easy_init();
    if (handle == nullptr) return no_answer("the HTTP library could not start a request");
    // Keeps live connections; every option is set again below.
    curl_easy_reset(handle);

    HttpAgentTransfer transfer;
    transfer.body_limit = body_limit;
    transfer.request = &request;
    char error_text[CURL_ERROR_SIZE] = {0};

    curl_slist* headers = curl_slist_append(nullptr, "Expect:");
    for (const auto& [name, value] : request.headers) {
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        headers = curl_slist_append(headers, line.c_str());
    }

    const bool https =
        request.url.size() >= 8 && ascii_iequals(request.url.substr(0, 8), "https://");
    const auto& proxy = https ? proxies_.for_https : proxies_.for_http;

    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, request.https_only ? "https" : "http,https");
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(settings_.total_time_limit.count()));
    // Following is on with a limit of 0, so a redirect answer is an error, not a reply.
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 0L);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, gateway_user_agent().c_str());
    curl_easy_setopt(handle, CURLOPT_CAINFO, request.ca_file ? request.ca_file->c_str() : kRootBundle);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle, CURLOPT_MAXCONNECTS, 1L);
    if (request.fresh_connection) curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXAGE_CONN, static_cast<long>(settings_.idle_keep.count()));
    // An empty proxy text switches libcurl's own environment reading off.
    curl_easy_setopt(handle, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
    curl_easy_setopt(handle, CURLOPT_NOPROXY, proxies_.no_proxy.c_str());
    curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, http_agent_on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, http_agent_on_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(body_limit));

    if (request.method == "GET" && !request.body) {
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    } else {
        if (request.body) {
            curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(request.body->size()));
            curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body->data());
        } else if (request.method == "POST") {
            curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
            curl_easy_setopt(handle, CURLOPT_POSTFIELDS, "");
        }
        if (request.method != "POST" || !request.body)
            curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    CURLcode code = curl_easy_perform(handle);
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
    curl_slist_free_all(headers);

    std::string failure_text =
        error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(code));

    {
        // Back to the pool unless the caps are reached; a handle that is not kept closes its
        // connection here.
        std::unique_lock lock(pool_->mutex);
        auto& idle = pool_->idle;
        auto same_host = std::count_if(idle.begin(), idle.end(),
                                       [&](const Pool::Idle& e) { return e.host_key == host_key; });
        if (static_cast<std::size_t>(same_host) < settings_.idle_per_host &&
            idle.size() < settings_.idle_total) {
            idle.push_back({handle, host_key, std::chrono::steady_clock::now()});
            handle = nullptr;
        }
    }
    if (handle != nullptr) curl_easy_cleanup(handle);

    if (code == CURLE_OK) {
        transfer.reply.status = static_cast<std::uint16_t>(status);
        return std::move(transfer.reply);
    }
    const int curl_code = static_cast<int>(code);
    if (transfer.stopped) {
        return tl::unexpected(HttpFailure{HttpFailureKind::body_unreadable,
                                          "the request was stopped by its receiver", curl_code, true});
    }
    if (transfer.too_long || code == CURLE_FILESIZE_EXCEEDED) {
        return tl::unexpected(
            HttpFailure{HttpFailureKind::body_unreadable,
                        fmt::format("the reply body is longer than {} bytes", body_limit), curl_code});
    }
    if (code != CURLE_TOO_MANY_REDIRECTS && transfer.answer_began) {
        return tl::unexpected(HttpFailure{HttpFailureKind::body_unreadable, failure_text, curl_code});
    }
    return tl::unexpected(HttpFailure{HttpFailureKind::no_answer, failure_text, curl_code});
}

}  // namespace corvane
