// The one way AI features reach the AI service: `run_ai_workflow` checks that the billed team
// belongs to the caller's organization, posts the one request form to the named workflow with the
// caller's access token, accepts only a reply that declares success and carries a data object,
// and turns every other outcome into an `ApiError` with an AI error code, its status and text and
// the request's id. Also the AI error vocabulary: `map_ai_error` (code to status and default
// text) and `ai_error_message_pair` (the page's Chinese and English texts).
//
// No state, no locks: calls from several threads run side by side. Each call blocks its thread
// for two gateway requests (the teams read and the post). No retries.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "base/api_error.h"
#include "gateway/access.h"
#include "gateway/request_context.h"

namespace corvane {

// One per AI feature, defined by its caller.
struct AiWorkflowSpec {
    std::string_view workflow;  // gateway workflow name, "tessaline-…"
    std::string_view feature;   // snake_case feature name; part of the derived request id
    // The workflow may answer with a text that holds its object (fenced, with prose around it),
    // which the caller reads itself. Off for every other workflow: their data must be an object.
    bool data_may_be_text = false;
};

struct AiCallFields {
    std::string team_id;  // the team the call is billed to; must not be empty
    std::string mode;     // "execute", "preview", …; passed through
    std::string resource_type;
    std::string resource_id;
    std::optional<std::string> actor_id;  // the profile the call runs for, when there is one
};

// The reply's "data" object, or the error:
// - `resolve_ai_billing_team`'s errors (no request id);
// - the post failed: `AI_TIMEOUT_UNCERTAIN` 504 when its text names a time-out, else
//   `AI_SERVICE_UNAVAILABLE` 503 (logged "[AI] {workflow} {request id}：{error}");
// - the reply carries the gateway's session code (40110, 40111) or declares "SESSION_INVALID":
//   the session this call used is signed out and the answer is 401 "请先登录" "login_required";
//   any other five-digit gateway code: `AI_SERVICE_UNAVAILABLE` (logged "… 被网关拦下：…");
// - success without a data object (or, with `data_may_be_text`, a text): `AI_RESULT_INVALID` "AI 服务没有返回有效业务结果";
// - otherwise the reply's code (`map_ai_error`) with its message (logged "… 返回 HTTP …").
// Every error made after the request id exists carries it. The request id is the caller's
// (trimmed, at most 200 characters) or, when that is absent or blank, "<feature>:" and the SHA-256
// of the call's canonical content: organization, feature, workflow, team, actor, mode, resource and
// input, so equal calls share an id while two users, teams or features never do.
tl::expected<nlohmann::json, ApiError> run_ai_workflow(const GatewayAccess& access,
                                                       const RequestContext& context,
                                                       const AiWorkflowSpec& spec,
                                                       AiCallFields fields, nlohmann::json input,
                                                       std::optional<std::string> request_id);

// The organization id of an active team of the context's organization (read from "teams"), or
// `AI_REQUEST_INVALID` ("AI 业务调用缺少团队编号" for an empty id, "团队与付款账号不匹配" for a
// team that is missing, inactive or another organization's), or the `map_gateway_error` reply.
tl::expected<std::string, ApiError> resolve_ai_billing_team(const RequestContext& context,
                                                            std::string_view team_id);

// The code's status and the message (trimmed, first 300 characters) or the code's default text;
// a code outside the vocabulary becomes `AI_SERVICE_UNAVAILABLE`. No request id.
ApiError map_ai_error(std::string_view code, std::optional<std::string_view> message);

// The error with its message replaced by the page text of its code: English when `language` is
// exactly "en", Chinese otherwise. Errors without a code of the vocabulary pass unchanged.
ApiError ai_error_message_pair(std::string_view language, ApiError error);

}  // namespace corvane
