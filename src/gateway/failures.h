// A failed data-table request as one value, its mapping to the local API's error reply, and the
// two readers of the gateway's error envelope (the five-digit "code" and the error word) that the
// request layer, the named-function calls and token refresh share. Pure functions (only
// `map_gateway_error` logs); safe from any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/api_error.h"

namespace corvane {

struct GatewayError {
    // The whole reply body for an HTTP failure; otherwise a message of the request layer or the
    // HTTP library's text.
    std::string text;
    // The status after the envelope check; 0 when no usable HTTP answer came.
    std::uint16_t status = 0;
};

// For logs: "连不上数据表接口：{}" (status 0) or "数据表接口返回 HTTP {}：{}", with the first 300
// characters of the text.
std::string format_table_api_error(const GatewayError& error);

// Logs "[SERVER] " and `format_table_api_error`, then gives 502 "连不上 corvane
// 服务，请检查网络后重试" (status 0), 403 "没有权限访问这些数据，请重新登录后再试" (401, 403) or
// 502 "corvane 服务出错了，请稍后再试"; no code, no request id. The gateway's body never reaches
// the reply.
ApiError map_gateway_error(GatewayError error);

// Status 409, or "23505" or "duplicate key" anywhere in the text (case-sensitive).
bool is_duplicate_key_error(const GatewayError& error);

enum class GatewayCodeKind {
    SessionInvalid,  // 40110, 40111: the gateway no longer accepts the access token
    Unavailable,     // any other five-digit code: the gateway refused the call
};

struct GatewayCode {
    GatewayCodeKind kind;
    std::uint32_t code;
};

// The gateway's own code in a reply body: its member "code" as a non-negative JSON integer or a
// text of exactly five ASCII digits, lying in 10000..99999. None for every other body.
std::optional<GatewayCode> error_code_of(const nlohmann::json& body);

// "SessionInvalid", or "Unavailable(50001)": the form log lines use.
std::string gateway_code_text(const GatewayCode& code);

// The reply's "error" when it is a text, else its "code" when that is a text, else empty.
std::string reply_error_text(const nlohmann::json& body);

}  // namespace corvane
