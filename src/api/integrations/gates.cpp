#include "api/integrations/gates.h"

#include <utility>

#include "gateway/workflow.h"

namespace corvane {

namespace {

constexpr const char* kActionFailed = "操作失败，请稍后重试";

}  // namespace

ApiResult<RequestContext> require_team_admin(const AppState& state, std::string_view message) {
    auto context = gateway_request_context(state);
    if (!context) return context;
    if (context->role != "team_admin") return refuse(api_error_with_status(403, message));
    return context;
}

ApiResult<RequestContext> require_account_admin(const AppState& state) {
    auto context = gateway_request_context(state);
    if (!context) return context;
    if (context->tenant_role != "owner" && context->tenant_role != "admin")
        return refuse(api_error_with_status(403, kImAppsRefusal));
    return context;
}

nlohmann::json::object_t build_action_input(std::optional<std::string_view> body,
                                            std::string_view action) {
    nlohmann::json::object_t input;
    if (body) {
        auto parsed = nlohmann::json::parse(*body, nullptr, false);
        if (parsed.is_object()) input = parsed.get<nlohmann::json::object_t>();
    }
    input.erase("access_token");
    input.erase("space_id");
    input["action"] = action;
    return input;
}

nlohmann::json::object_t build_action_input_from(const ApiRequest& request,
                                                 std::string_view action) {
    if (request.body.empty()) return build_action_input(std::nullopt, action);
    return build_action_input(request.body, action);
}

ApiResult<ActionAnswer> judge_action_answer(std::string_view function, std::uint16_t status,
                                            const nlohmann::json& body) {
    if (body.is_object()) {
        auto success = body.find("success");
        auto code = body.find("code");
        if (success != body.end() && success->is_boolean() &&
            (code == body.end() || code->is_null())) {
            ActionAnswer accepted{status, body.get<nlohmann::json::object_t>()};
            accepted.answer.erase("success");
            return accepted;
        }
    }
    return refuse(map_workflow_error(function, WorkflowReply{status, std::nullopt, body}));
}

ApiResult<ActionAnswer> call_gateway_action(const AppState& state, std::string_view function,
                                            nlohmann::json::object_t input) {
    auto reply = call_workflow(state.access, function, std::move(input));
    if (!reply) return refuse(std::move(reply.error()));
    return judge_action_answer(function, reply->status, reply->body);
}

std::uint16_t reply_status(std::uint16_t status, std::uint16_t fallback) {
    return status < 1000 ? status : fallback;
}

std::string answer_error_or(const nlohmann::json::object_t& answer, std::string_view fallback,
                            bool allow_empty) {
    auto error = answer.find("error");
    if (error == answer.end() || !error->second.is_string()) return std::string(fallback);
    const auto& text = error->second.get_ref<const std::string&>();
    return text.empty() && !allow_empty ? std::string(fallback) : text;
}

ApiError refused_answer_error(const ActionAnswer& refused, std::string_view fallback,
                              bool allow_empty) {
    return api_error_with_status(reply_status(refused.status, 500),
                                 answer_error_or(refused.answer, fallback, allow_empty));
}

ApiReply action_reply(const ActionAnswer& accepted) {
    if (accepted.status < 400)
        return ApiReply::json(nlohmann::json(accepted.answer),
                              accepted.status < 100 ? 200 : accepted.status);
    return refused_answer_error(accepted, kActionFailed);
}

ApiReply gateway_action_reply(const AppState& state, std::string_view function,
                              nlohmann::json::object_t input) {
    auto accepted = call_gateway_action(state, function, std::move(input));
    if (!accepted) return std::move(accepted.error());
    return action_reply(*accepted);
}

}  // namespace corvane
