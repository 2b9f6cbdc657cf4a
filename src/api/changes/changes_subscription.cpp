#include "api/changes/changes_subscription.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "api/changes/change_stream.h"
#include "base/logging.h"
#include "base/unicode.h"
#include "base/utf8_cut.h"
#include "gateway/http_agent.h"
#include "session/session_store.h"
#include "gateway/token_refresh.h"

namespace corvane {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr seconds kNoSessionWait{5};
constexpr seconds kChangesSubscriptionFirstBackoff{2};
constexpr seconds kLongestBackoff{60};
// A stream that stayed up this long counts as healthy: the next attempt comes after 2 seconds.
constexpr seconds kHealthyStream{60};
// The stream is read through a buffer of this size.
constexpr long kReadBuffer = 8192;
// Of a refusal's body only the first 200 characters are logged; more than this is not read.
constexpr std::size_t kRefusalBodyBytes = 64 * 1024;
// The request limit is the feed's own (on its clock); the library's limit, a little later, only
// backs it up.
constexpr seconds kLimitMargin{5};

struct CurlFree {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

// One attempt's transfer, shared with the library's callbacks.
struct Attempt {
    Attempt(ChangesChannel& channel, const ChangesSubscriptionTiming& timing, ChangesTime started,
            SessionStore& session, std::string account)
        : channel(channel),
          timing(timing),
          started(started),
          session(session),
          account(std::move(account)),
          reader([&channel](std::string data) {
              return channel.send({ChangesMessage::Kind::event, std::move(data)});
          }) {}

    ChangesChannel& channel;
    const ChangesSubscriptionTiming& timing;
    ChangesTime started;
    // The stream is the signed-in account's own: it ends once another account (or none) is
    // signed in, so nobody gets the changes of the one before.
    SessionStore& session;
    std::string account;
    ChangeStreamReader reader;

    long block_status = 0;                    // status of the header block being read
    std::optional<std::string> content_type;  // its first Content-Type, as received
    long status = 0;                          // of the final answer, once its headers are in
    bool streaming = false;                   // the final answer is the event stream
    bool watcher_gone = false;
    bool reader_stopped = false;
    std::string body;  // a refusal's body, bounded
    bool body_full = false;
    bool cut = false;      // the request limit was reached
    bool account_changed = false;
    bool stopped = false;  // the feed is stopping
};

bool is_event_stream(const std::optional<std::string>& content_type) {
    return content_type && is_visible_ascii(*content_type) &&
           content_type->starts_with("text/event-stream");
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* attempt = static_cast<Attempt*>(user);
    const std::size_t bytes = size * count;
    const std::string_view line(data, bytes);
    if (line.starts_with("HTTP/")) {
        // Every status line starts a new header block (interim 1xx answers come first).
        attempt->block_status = 0;
        attempt->content_type.reset();
        if (const auto blank = line.find(' '); blank != std::string_view::npos) {
            for (char c : line.substr(blank + 1, 3)) {
                if (c < '0' || c > '9') break;
                attempt->block_status = attempt->block_status * 10 + (c - '0');
            }
        }
        return bytes;
    }
    if (trim_blanks(line).empty()) {
        if (attempt->block_status < 200) return bytes;
        attempt->status = attempt->block_status;
        if (attempt->status == 200 && is_event_stream(attempt->content_type)) {
            attempt->streaming = true;
            log_line("[CHANGES] 已订阅实时变化");
            if (!attempt->channel.send({ChangesMessage::Kind::subscribed, {}})) {
                attempt->watcher_gone = true;
                return 0;  // ends the transfer
            }
        }
        return bytes;
    }
    const auto colon = line.find(':');
    if (colon != std::string_view::npos && !attempt->content_type &&
        ascii_iequals(line.substr(0, colon), "content-type"))
        attempt->content_type = std::string(trim_blanks(line.substr(colon + 1)));
    return bytes;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* attempt = static_cast<Attempt*>(user);
    const std::size_t bytes = size * count;
    if (attempt->streaming) {
        if (attempt->reader.feed(std::string_view(data, bytes)) != ChangeStreamStop::none) {
            attempt->reader_stopped = true;
            return 0;
        }
        return bytes;
    }
    const std::size_t room = kRefusalBodyBytes - attempt->body.size();
    attempt->body.append(data, std::min(room, bytes));
    if (bytes > room) {
        attempt->body_full = true;
        return 0;
    }
    return bytes;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* attempt = static_cast<Attempt*>(user);
    if (attempt->timing.stopping()) {
        attempt->stopped = true;
        return 1;
    }
    if (attempt->timing.now() - attempt->started >= attempt->timing.request_limit) {
        attempt->cut = true;
        return 1;
    }
    if (session_email(attempt->session) != attempt->account) {
        attempt->account_changed = true;
        return 1;
    }
    return 0;
}

constexpr const char* kAccountChanged = "登录的账号变了";

std::string cut_text(const ChangesSubscriptionTiming& timing) {
    return fmt::format("请求超过 {} 秒的时限", timing.request_limit.count());
}

// The reason an attempt of an answer that is not the stream ended with.
std::string refusal_reason(const Attempt& attempt, bool body_read) {
    const std::string body = body_read ? to_valid_utf8(attempt.body) : std::string();
    if (attempt.status != 200) {
        const std::string excerpt = first_chars(trim_unicode_space(body), 200);
        if (excerpt.empty()) return fmt::format("HTTP {}", attempt.status);
        return fmt::format("HTTP {}：{}", attempt.status, excerpt);
    }
    return fmt::format("不是事件流：{}", first_chars(body, 200));
}

// One GET of the stream with `token`, read until it ends. The reason it ended with, none for a
// clean end of an open stream (or a stop of the feed).
std::optional<std::string> open_and_read(const std::string& url, const std::string& token,
                                         SessionStore& session, const std::string& account,
                                         ChangesChannel& channel,
                                         const ChangesSubscriptionTiming& timing,
                                         const ProxySettings& proxies) {
    // A line break in a header value would add headers of its own.
    if (has_line_break(token)) return "访问令牌里有换行，不能发出";
    std::unique_ptr<CURL, CurlFree> handle(curl_easy_init());
    if (!handle) return "HTTP 库建不了请求";
    CURL* h = handle.get();
    Attempt attempt(channel, timing, timing.now(), session, account);
    char error_text[CURL_ERROR_SIZE] = {0};

    curl_slist* headers = nullptr;
    for (const std::string& line :
         {"Authorization: Bearer " + token, "X-Mail-Session: " + token,
          std::string("Accept: text/event-stream"), std::string("Cache-Control: no-cache")})
        headers = curl_slist_append(headers, line.c_str());

    const bool https = url.size() >= 8 && ascii_iequals(std::string_view(url).substr(0, 8), "https://");
    const auto& proxy = https ? proxies.for_https : proxies.for_http;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(milliseconds(timing.connect_limit).count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(milliseconds(timing.request_limit + kLimitMargin).count()));
    // A redirect is an answer like any other that is not the stream.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, gateway_user_agent().c_str());
    // An empty proxy text switches libcurl's own environment reading off.
    curl_easy_setopt(h, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
    curl_easy_setopt(h, CURLOPT_NOPROXY, proxies.no_proxy.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kReadBuffer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &attempt);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &attempt);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &attempt);

    const CURLcode code = curl_easy_perform(h);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl_slist_free_all(headers);
    const std::string failure =
        error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(code));

    if (attempt.watcher_gone) return "已退出";
    if (attempt.reader_stopped) return attempt.reader.stop_reason();
    if (attempt.streaming) {
        if (code == CURLE_OK) {
            if (attempt.reader.finish() != ChangeStreamStop::none)
                return attempt.reader.stop_reason();
            return std::nullopt;
        }
        if (attempt.cut) return cut_text(timing);
        if (attempt.account_changed) return kAccountChanged;
        if (attempt.stopped) return std::nullopt;
        return failure;
    }
    if (attempt.account_changed) return kAccountChanged;
    if (attempt.status != 0) return refusal_reason(attempt, code == CURLE_OK || attempt.body_full);
    if (attempt.cut) return cut_text(timing);
    if (attempt.stopped) return std::nullopt;
    return failure;
}

}  // namespace

void run_changes_subscription(const AppState& state, const std::string& url,
                              std::shared_ptr<ChangesChannel> channel,
                              const ChangesSubscriptionTiming& timing) {
    if (!state.access.gateway || !state.access.session) return;
    const ProxySettings proxies = proxy_settings_from_environment();
    seconds backoff = kChangesSubscriptionFirstBackoff;
    while (true) {
        // The account the token belongs to: read on both sides of the refresh, so a sign-in
        // between them is not mistaken for the token's own.
        const std::optional<std::string> account = session_email(*state.access.session);
        auto token =
            refresh_session(*state.access.session, *state.access.gateway, state.access.session_ended);
        if (token && session_email(*state.access.session) != account) continue;
        if (!token) {
            if (token.error().kind == SessionError::Kind::LoginRequired) {
                if (!timing.sleep(kNoSessionWait)) return;
                continue;
            }
            log_line(fmt::format("[CHANGES] 取访问令牌失败：{}", token.error().text));
            if (!timing.sleep(backoff)) return;
            backoff = std::min(backoff * 2, kLongestBackoff);
            continue;
        }

        const ChangesTime started = timing.now();
        const auto reason = open_and_read(url, *token, *state.access.session, account.value_or(""),
                                          *channel, timing, proxies);
        if (!channel->send({ChangesMessage::Kind::disconnected, {}})) return;
        if (reason) log_line(fmt::format("[CHANGES] 订阅断开：{}", *reason));
        const seconds slept =
            timing.now() - started >= kHealthyStream ? kChangesSubscriptionFirstBackoff : backoff;
        if (!timing.sleep(slept)) return;
        backoff = std::min(slept * 2, kLongestBackoff);
    }
}

}  // namespace corvane
