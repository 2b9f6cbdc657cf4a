/*
 * Keeps the access token usable. valid_access_token checks that a gateway and a session exist,
 * then asks refresh_session, which returns the stored token, buys a new one through post_workflow,
 * or reports why it can't. A reply passes through parse_token_reply before tokens_from_reply turns
 * it into a stored session. The session store is the shared state: its lock admits one refresh at
 * a time, yet sign-in and sign-out may still change the session during the network call, so
 * results are written back only against the access token the round began with.
 */
#include "gateway/token_refresh.h"

#include <fmt/format.h>

#include <chrono>

#include "gateway/failures.h"
#include "gateway/workflow.h"
#include "base/logging.h"
#include "base/unicode.h"
#include "base/utf8_cut.h"

namespace corvane {

namespace {

// A token with more than this many seconds left is handed out as it is.
constexpr std::int64_t kRenewMargin = 120;
// After a failed refresh the gateway is not asked again for this long.
constexpr std::int64_t kBackOffSeconds = 30;
// A refresh that raced a change of session looks again at the new session; this bounds how often.
constexpr int kMaxRounds = 3;

std::optional<std::int64_t> read_expires_in(const nlohmann::json& value) {
    // The JSON library also reports unsigned numbers as integers, so they are excluded here and
    // get their own range check below.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (!value.is_string()) return std::nullopt;
    // A text may have surrounding space and one sign: " +3600 " gives 3600, while "3600.0", "+-5"
    // and an empty text give none.
    std::string_view text = trim_unicode_space(value.get_ref<const std::string&>());
    bool negative = false;
    if (text.starts_with('+') || text.starts_with('-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    std::int64_t number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // Tests before multiplying, so the sum can't overflow. The limit is INT64_MAX for both
        // signs, which also makes the negation at the end representable.
        if (number > (INT64_MAX - (c - '0')) / 10) return std::nullopt;
        number = number * 10 + (c - '0');
    }
    return negative ? -number : number;
}

std::optional<std::string> read_trimmed_text(const nlohmann::json& reply, const char* key) {
    auto found = reply.find(key);
    if (found == reply.end() || !found->is_string()) return std::nullopt;
    return std::string(trim_unicode_space(to_valid_utf8(found->get_ref<const std::string&>())));
}

// False also when nobody is signed in any more, not only when another token has taken the place of
// this one.
bool still_holds(SessionStore& store, const std::string& access_token) {
    auto now = session_tokens(store);
    return now && now->access_token == access_token;
}

}  // namespace

std::optional<TokenReply> parse_token_reply(const nlohmann::json& reply) {
    if (!reply.is_object()) return std::nullopt;
    auto expires = reply.find("expires_in");
    if (expires == reply.end()) return std::nullopt;
    auto expires_in = read_expires_in(*expires);
    auto access = read_trimmed_text(reply, "access_token");
    auto refresh = read_trimmed_text(reply, "refresh_token");
    if (!expires_in || !access || !refresh) return std::nullopt;
    // Only the JSON value false refuses the reply; a missing "success", a 0 or the text "false"
    // doesn't.
    if (auto success = reply.find("success"); success != reply.end() && *success == false)
        return std::nullopt;
    if (access->empty() || char_count(*refresh) < 32) return std::nullopt;
    // Zero and negative lifetimes, which read_expires_in lets through, are turned down here.
    if (*expires_in < 1 || *expires_in > 3600) return std::nullopt;
    return TokenReply{std::move(*access), *expires_in, std::move(*refresh)};
}

Tokens tokens_from_reply(std::string email, const TokenReply& reply, std::int64_t now_unix) {
    return Tokens{std::move(email), reply.access_token, now_unix + reply.expires_in,
                  reply.refresh_token};
}

tl::expected<std::string, SessionError> refresh_session(
    SessionStore& store, const GatewayClient& gateway, const std::function<void()>& session_ended) {
    // Held until return, so it also covers the session_ended callback; a callback that came back
    // into refresh_session for the same store would meet its own lock.
    std::lock_guard refreshing(store.refresh_mutex);
    // Each round reads the session afresh. A round that ends in "continue" found that the session
    // had changed under it; all other paths return.
    for (int round = 0; round < kMaxRounds; ++round) {
        auto current = session_tokens(store);
        if (!current) return tl::unexpected(SessionError{SessionError::Kind::LoginRequired, {}});
        // With expiry at 1000, a clock of 870 leaves 130 seconds and the token is returned at
        // once; at 880 exactly 120 are left, which isn't more than the margin, so a refresh is
        // tried.
        const std::int64_t remaining = current->access_expires_at - store.clock.unix_seconds();
        if (remaining > kRenewMargin) return current->access_token;

        std::string failure;
        auto failed_at = last_refresh_failure(store);
        // Measured on the monotonic clock, so setting the system time neither shortens nor
        // stretches the wait. Without an earlier failure the value is the full back-off, which
        // lets the attempt through.
        auto since = failed_at ? std::chrono::duration_cast<std::chrono::seconds>(
                                     store.clock.monotonic() - *failed_at)
                                     .count()
                               : kBackOffSeconds;
        // This branch records no failure, so callers arriving during the wait don't prolong it.
        if (failed_at && since < kBackOffSeconds) {
            failure = fmt::format("{} 刚失败过，稍后再续", kSessionRefresh);
        } else {
            nlohmann::json body = {{"refresh_token", current->refresh_token}};
            // No access token is sent, since it may have expired; the refresh token in the body
            // identifies the session.
            auto reply = post_workflow(gateway, kSessionRefresh, body, std::nullopt);
            if (!reply) {
                failure = reply.error().full_text();
            } else {
                const bool ok_status = reply->status >= 200 && reply->status <= 299;
                const bool has_code = error_code_of(reply->body).has_value();
                // A 2xx status with a gateway code in the body is a failure too, and ends in the
                // last branch with the HTTP status in its text.
                if (ok_status && !has_code) {
                    if (auto parsed = parse_token_reply(reply->body)) {
                        Tokens renewed =
                            tokens_from_reply(current->email, *parsed, store.clock.unix_seconds());
                        // Copied out before the tokens are moved into the store.
                        std::string access = renewed.access_token;
                        if (store_session_if_current(store, current->access_token,
                                                     std::move(renewed)))
                            return access;
                        // The next round returns the new session's token if it has enough time
                        // left, or LoginRequired if nobody is signed in.
                        continue;  // signed out or signed in anew meanwhile: drop the result
                    }
                    failure = fmt::format("{} 回的令牌不合要求", kSessionRefresh);
                } else if (reply->status == 401 || reply->status == 403) {
                    if (store_session_if_current(store, current->access_token, std::nullopt)) {
                        if (session_ended) session_ended();
                        return tl::unexpected(SessionError{SessionError::Kind::LoginRequired, {}});
                    }
                    continue;  // the refusal concerns a session that is already gone
                } else {
                    failure = fmt::format("{} 返回 HTTP {}：{}", kSessionRefresh, reply->status,
                                          reply_error_text(reply->body));
                }
            }
            // A failure met with a replaced session must not start the back-off for the new one,
            // so this check comes before the recording.
            if (!still_holds(store, current->access_token)) continue;
            record_refresh_failure(store);
        }
        // Reached after a failure or during the back-off. A token with 1 to 120 seconds left still
        // serves the caller, and the failure text is dropped; at 0 or below the caller gets the
        // text instead.
        if (remaining > 0) return current->access_token;
        return tl::unexpected(SessionError{SessionError::Kind::Failed, std::move(failure)});
    }
    // Reached only when all three rounds ended because the session had changed.
    return tl::unexpected(
        SessionError{SessionError::Kind::Failed, "登录状态在续期时一再变化，稍后再试"});
}

ApiError login_required_error() {
    ApiError error = api_error_with_status(401, "请先登录");
    error.code = "login_required";
    return error;
}

tl::expected<std::string, ApiError> valid_access_token(const GatewayAccess& access) {
    if (!access.gateway || !access.session)
        return tl::unexpected(api_error_with_status(503, kGatewayMissingText));
    auto token = refresh_session(*access.session, *access.gateway, access.session_ended);
    if (token) return std::move(*token);
    // Sorted out before the logging, because this kind carries an empty text.
    if (token.error().kind == SessionError::Kind::LoginRequired)
        return tl::unexpected(login_required_error());
    log_line(fmt::format("[SESSION] {}", token.error().text));
    return tl::unexpected(api_error_with_status(502, "连不上 corvane 服务，请检查网络后重试"));
}

}  // namespace corvane
