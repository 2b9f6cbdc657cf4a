// A live access token for every gateway call made on the user's behalf: the stored one while it
// has more than two minutes left, otherwise a new one bought with the refresh token from
// "desktop-session-refresh". One refresh at a time per process (the store's refresh lock, held
// across the network call); callers that arrive meanwhile wait and then find the fresh token.
// A refresh the gateway refuses (401, 403) signs the user out; any other failure never does: the
// old token is handed out while it lasts, and a new attempt waits 30 seconds after a failure.
//
// A refresh that finishes after the session changed (a sign-out or a new sign-in) stores nothing,
// so it can never bring an old session back. Runs on the caller's thread (blocking pool,
// background threads), never on the window thread.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tl/expected.hpp>

#include "base/api_error.h"
#include "gateway/access.h"
#include "gateway/config.h"
#include "session/session_store.h"

namespace corvane {

struct SessionError {
    enum class Kind {
        LoginRequired,  // nobody is signed in, or the gateway refused the session (now cleared)
        Failed,         // the refresh failed; `text` says why (the caller logs it)
    };
    Kind kind;
    std::string text;
};

// The validated reply of a token-issuing function ("desktop-login-verify",
// "desktop-session-refresh").
struct TokenReply {
    std::string access_token;   // trimmed, not empty
    std::int64_t expires_in;    // seconds, 1 to 3600 (a JSON integer or a decimal text)
    std::string refresh_token;  // trimmed, at least 32 characters
};

// None when any rule is broken, or when "success" is the JSON value false.
std::optional<TokenReply> parse_token_reply(const nlohmann::json& reply);

// New tokens from a reply: the e-mail given, expiry = `now_unix` + expires in.
Tokens tokens_from_reply(std::string email, const TokenReply& reply, std::int64_t now_unix);

// The access token, or the `SessionError`. `session_ended` runs after a refusal signed the user
// out (the tray's reset); it may be empty.
tl::expected<std::string, SessionError> refresh_session(
    SessionStore& store, const GatewayClient& gateway,
    const std::function<void()>& session_ended = {});

// `refresh_session` as the local API answers it: `LoginRequired` is 401 "请先登录" with the code
// "login_required"; `Failed` is logged ("[SESSION] " and the text) and answered 502
// "连不上 corvane 服务，请检查网络后重试". Without a gateway: 503 with the not-configured text.
tl::expected<std::string, ApiError> valid_access_token(const GatewayAccess& access);

// The 401 answer that sends the page to its sign-in page.
ApiError login_required_error();

}  // namespace corvane
