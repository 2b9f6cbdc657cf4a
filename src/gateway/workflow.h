// Named server functions ("desktop-…") and AI workflows: one JSON POST each under the workflow
// base. `post_workflow` is the bare call; `call_workflow` is the one way to call a named function
// on the signed-in user's behalf (token and current space added, the gateway's session and
// blocking signals turned into local outcomes). Workflow posts are not limited by the data-table
// slots and never touch the response cache. Blocking; never on the window thread. Request bodies
// (they carry the access token) are never logged.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "base/api_error.h"
#include "base/error.h"
#include "gateway/access.h"
#include "gateway/config.h"
#include "gateway/page_language.h"

namespace corvane {

// The named functions of sign-in, session and uploads. The first four work without a session and
// are posted directly; the last two go through `call_workflow`.
inline constexpr const char* kLoginCodeRequest = "desktop-login-code-request";
inline constexpr const char* kLoginVerify = "desktop-login-verify";
inline constexpr const char* kSessionRefresh = "desktop-session-refresh";
inline constexpr const char* kSessionClose = "desktop-session-close";
inline constexpr const char* kOwnWorkspace = "desktop-own-workspace";
inline constexpr const char* kUploadUrl = "desktop-upload-url";

struct WorkflowReply {
    std::uint16_t status = 0;                  // as received; not judged here
    std::optional<std::uint64_t> retry_after;  // seconds, from a plain decimal "retry-after"
    nlohmann::json body;
};

// POST `workflow_base`/`name` with the body as compact JSON, "Authorization" and "X-Mail-Session"
// when a token is given, "X-Corvane-Version", "x-ui-lang" inside a page-language scope, JSON
// "Accept" and "Content-Type". A 4xx or 5xx
// answer with a JSON body is a reply. Fails (no retry) with "请求 Stonewick 工作流 {} 失败" over
// the HTTP library's text (no answer, time limit, redirect), "读取 Stonewick 响应失败" over it
// (unreadable or longer than 10 MiB), or "Stonewick 工作流 {} 返回 HTTP {}，内容不是 JSON：{}"
// with the first 200 characters of the body (an empty body included).
Result<WorkflowReply> post_workflow(const GatewayClient& gateway, std::string_view name,
                                    const nlohmann::json& body,
                                    std::optional<std::string_view> access_token);

// Calls a named function for the signed-in user. Adds "access_token" (always, replacing the
// caller's) and "space_id" (only when the input has no such key and a space is remembered).
// Answers the reply whatever its status or "success"; or an `ApiError`:
// - no gateway: 503 with the not-configured text;
// - `valid_access_token`'s errors unchanged (401 "请先登录" "login_required", or 502);
// - no reply: "[STONEWICK] " and the error logged, 502 "连不上 corvane 服务，请检查网络后重试";
// - "SESSION_INVALID" as "error" (or as "code" when "error" is no text), or the gateway codes
//   40110/40111 (logged "[GATEWAY] {} 不认访问令牌（{}），清本机登录"): signed out — only when the
//   session still holds the token this call sent — and 401 "请先登录" "login_required";
// - any other five-digit code: "[GATEWAY] {} 被网关拦下：{}" logged, 502 as above.
// The 502 texts are English inside an English page's language scope.
tl::expected<WorkflowReply, ApiError> call_workflow(const GatewayAccess& access,
                                                    std::string_view name,
                                                    nlohmann::json::object_t input);

// The error reply for a function answer its caller judged a failure: a non-empty "error" text
// with a 4xx status passes through with that status; anything else logs
// "[STONEWICK] {} 返回 HTTP {}：{}" and answers 502 "corvane 服务暂时不可用，请稍后再试" (English
// inside an English page's language scope).
ApiError map_workflow_error(std::string_view name, const WorkflowReply& reply);

// The function itself declares the user's session over: its "error" is "SESSION_INVALID", or its
// "error" is no text and its "code" is.
bool declares_session_invalid(const nlohmann::json& body);

// The usual judgement of a function answer: 2xx, no five-digit gateway code, "success" true.
bool workflow_succeeded(const WorkflowReply& reply);

}  // namespace corvane
