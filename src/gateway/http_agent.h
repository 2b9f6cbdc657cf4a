// The HTTP agent the gateway clients share their connections through (libcurl underneath).
//
// What every agent does, whatever its settings:
// - redirects are never followed: a 3xx answer with a Location header fails the request;
// - 4xx and 5xx answers are answers (status, headers and body), never transport errors;
// - one time limit bounds the whole request: connect, send and receive;
// - proxies come from the environment as the agent was built (see `ProxySettings`); nothing else
//   decides them, in particular not libcurl's own environment reading;
// - TLS server certificates are verified against the system's bundle of public web roots (the
//   ca-certificates package); no client certificate is sent; only http and https are spoken;
// - idle connections are kept for reuse for a bounded time, with a per-host and a total cap;
// - the reply body is read into memory up to a limit; a longer body fails the request.
//
// The agent never logs: request bodies and the tokens in headers must not reach a log.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <utility>
#include <vector>

namespace corvane {

// "Corvane-Desktop/<version> (Linux)".
std::string gateway_user_agent();

// Blanks and tabs off both ends, and a header line's CR LF off its end.
std::string_view trim_blanks(std::string_view text);

// True when the text holds a CR, an LF or a NUL: such a text would end or split a request line or
// header, so it is never sent.
bool has_line_break(std::string_view text);

// The longest reply body the gateway clients read: 10 MiB.
inline constexpr std::size_t kMaxReplyBody = 10 * 1024 * 1024;

struct HttpAgentSettings {
    std::chrono::milliseconds total_time_limit;
    std::chrono::seconds idle_keep;  // an idle connection older than this is closed, not reused
    std::size_t idle_per_host;
    std::size_t idle_total;
};

// Proxies as the standard environment variables give them. Upper case is looked at before lower
// case (`HTTPS_PROXY` before `https_proxy`); a variable set to blanks counts as unset. The
// scheme-specific variable wins over `ALL_PROXY`/`all_proxy`. `no_proxy` is the text of
// `NO_PROXY`/`no_proxy` in libcurl's form (comma-separated host names, domain suffixes, IP
// addresses or ranges; "*" for every host).
struct ProxySettings {
    std::optional<std::string> for_http;
    std::optional<std::string> for_https;
    std::string no_proxy;
};

ProxySettings proxy_settings_from_environment();

struct HttpRequest {
    std::string method;  // "GET", "POST", "PATCH", "DELETE", …
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;  // absent: no body at all
    // Sent on a new connection. libcurl sends a request again by itself when a reused connection
    // closes before any answer, which for a call that must not run twice is no retry but a
    // second run; a new connection is never retried that way.
    bool fresh_connection = false;
    // Refuses any address but https:// before anything is sent, and lets libcurl speak nothing else.
    bool https_only = false;
    // Called once when the final answer's header block has arrived, before its body: the status
    // and the announced Content-Length (none when not announced or not a plain number). Returning
    // false stops the request there.
    std::function<bool(std::uint16_t status, std::optional<std::uint64_t> announced)> on_answer = nullptr;
    // Called for every body chunk with its size, after it was kept. Returning false stops the
    // request.
    std::function<bool(std::size_t chunk)> on_chunk = nullptr;
    // A CA bundle trusted instead of the system's roots. Only tests set it (their servers'
    // certificates come from a test CA); the program never does.
    std::optional<std::string> ca_file = std::nullopt;
};

struct HttpReply {
    std::uint16_t status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // of the final answer, as received
    std::string body;

    // The first header of that name (ASCII case-insensitive), value trimmed of blanks and tabs.
    std::optional<std::string> header(std::string_view name) const;
};

enum class HttpFailureKind {
    no_answer,        // not built, not sent, no answer (DNS, connect, TLS, time limit, redirect)
    body_unreadable,  // an answer began but its body could not be read whole (or was too long)
};

struct HttpFailure {
    HttpFailureKind kind;
    std::string text;  // libcurl's description (or ours for an over-long body); no secrets
    int curl_code = 0;  // libcurl's result code (0 when the failure is ours)
    bool stopped = false;  // a callback of the request stopped it
};

// Whether every byte is visible ASCII (32 to 126) or a tab: the header values that are read.
bool is_visible_ascii(std::string_view text);

class HttpAgent {
public:
    // Reads the proxy environment now (`proxy_settings_from_environment`).
    explicit HttpAgent(HttpAgentSettings settings);
    HttpAgent(HttpAgentSettings settings, ProxySettings proxies);
    ~HttpAgent();

    HttpAgent(const HttpAgent&) = delete;
    HttpAgent& operator=(const HttpAgent&) = delete;

    // Sends one request and waits for its whole answer. Safe from any number of threads at once;
    // each request runs on its own connection handle, idle handles are shared between threads.
    // A body longer than `body_limit` bytes fails with `body_unreadable`.
    tl::expected<HttpReply, HttpFailure> send(const HttpRequest& request,
                                              std::size_t body_limit = kMaxReplyBody) const;

    const HttpAgentSettings& settings() const;
    const ProxySettings& proxies() const;

private:
    struct Pool;
    HttpAgentSettings settings_;
    ProxySettings proxies_;
    std::unique_ptr<Pool> pool_;
};

}  // namespace corvane
