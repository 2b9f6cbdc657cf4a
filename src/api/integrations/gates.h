// The shared steps of the integration handlers (chat apps, member accounts, the Orvia directory,
// alert channels, rules and configuration): the two role gates, the input of a platform function
// made from the page's body, and the one convention by which a function's answer is accepted or
// refused. The platform validates and stores everything; the desktop checks roles and forwards.
// Blocking (gateway calls): call on the blocking pool.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "api/http.h"
#include "core/app_state.h"
#include "base/api_result.h"
#include "gateway/request_context.h"

namespace corvane {

// The refusal texts of the gates (status 403, no code), one per route.
inline constexpr const char* kImAppsRefusal = "只有账户管理员可以接入 IM 应用";
inline constexpr const char* kBindAccountsRefusal = "只有团队管理者可以绑定成员账号";
inline constexpr const char* kUnbindAccountsRefusal = "只有团队管理者可以解绑成员账号";
inline constexpr const char* kDirectoryRefusal = "只有团队管理者可以查询 Orvia 目录";
inline constexpr const char* kChannelWriteRefusal = "只有团队管理者可以配置 Webhook 地址";
inline constexpr const char* kChannelReadRefusal = "只有团队管理者可以查看 Webhook 地址";
inline constexpr const char* kConfigSaveRefusal = "只有团队管理者可以修改工作流配置";
inline constexpr const char* kConfigActionRefusal = "只有团队管理者可以执行该操作";
inline constexpr const char* kRulesRefusal =
    "工作流设置只有团队管理者能看；成员请看“谁负责哪类邮件”";

// The platform's integration functions.
inline constexpr const char* kImAppFunction = "desktop-im-app";
inline constexpr const char* kAlertAccountFunction = "desktop-alert-account";
inline constexpr const char* kAlertChannelFunction = "desktop-alert-channel";
inline constexpr const char* kOrviaFunction = "desktop-orvia";

// The request context when the team role is exactly "team_admin", else 403 with `message`. The
// context's own errors (no gateway, not signed in, no space) come first and pass unchanged.
ApiResult<RequestContext> require_team_admin(const AppState& state, std::string_view message);

// The request context when the tenant role is exactly "owner" or "admin", else 403
// `kImAppsRefusal`; the context's errors first, as above.
ApiResult<RequestContext> require_account_admin(const AppState& state);

// The function input of a page body: the body's object (anything else, an empty or missing body
// included, gives {}), without "access_token" and "space_id", with "action" set to `action`.
// Every other key passes as the page sent it.
nlohmann::json::object_t build_action_input(std::optional<std::string_view> body,
                                            std::string_view action);

// The same for a handler's body text: an empty text counts as no body.
nlohmann::json::object_t build_action_input_from(const ApiRequest& request, std::string_view action);

struct ActionAnswer {
    std::uint16_t status = 0;
    nlohmann::json::object_t answer;  // the function's answer without "success"
};

// Judges a function's reply: accepted when its body is an object whose "success" is a boolean and
// whose "code" is absent or null ("success" removed); otherwise the error of `map_workflow_error`.
// Pure but for the log line of a refusal.
ApiResult<ActionAnswer> judge_action_answer(std::string_view function, std::uint16_t status,
                                            const nlohmann::json& body);

// Calls the function through `call_workflow` (token and current space added there) and judges
// its answer with `judge_action_answer`; every failure of the call is returned unchanged.
ApiResult<ActionAnswer> call_gateway_action(const AppState& state, std::string_view function,
                                            nlohmann::json::object_t input);

// The handler reply of an accepted answer: below 400 the answer with its status (below 100: 200);
// otherwise an error with the answer's non-empty "error" (else "操作失败，请稍后重试") and the
// status (500 from 1000 on).
ApiReply action_reply(const ActionAnswer& accepted);

// `call_gateway_action`, then `action_reply`.
ApiReply gateway_action_reply(const AppState& state, std::string_view function,
                              nlohmann::json::object_t input);

// A function status as a reply status: itself below 1000, else `fallback`.
std::uint16_t reply_status(std::uint16_t status, std::uint16_t fallback);

// The answer's "error" when it is a text (with `allow_empty` false, a non-empty one), else
// `fallback`.
std::string answer_error_or(const nlohmann::json::object_t& answer, std::string_view fallback,
                            bool allow_empty = false);

// The error reply of a refused answer (status 400 or above): `answer_error_or` with the status
// (500 from 1000 on).
ApiError refused_answer_error(const ActionAnswer& refused, std::string_view fallback,
                              bool allow_empty = false);

}  // namespace corvane
