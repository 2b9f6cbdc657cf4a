/*
 * Carries one AI call from the billing check to a result or a coded error. `run_ai_workflow` first
 * has `resolve_ai_billing_team` confirm who pays, then settles the request id, posts the request
 * and sorts the reply: gateway refusals first, then success, then the service's own failure codes.
 * The table `kAiCodes` ties these paths together, because `map_ai_error` takes status and default
 * text from it and `ai_error_message_pair` later swaps in the page texts by the same code.
 */
#include "gateway/ai_workflow.h"

#include <fmt/format.h>

#include <array>

#include "gateway/failures.h"
#include "gateway/workflow.h"
#include "base/logging.h"
#include "base/row_order.h"
#include "gateway/token_refresh.h"
#include "base/sha256.h"
#include "base/unicode.h"
#include "base/utf8_cut.h"

namespace corvane {

namespace {

// `default_text` is what `map_ai_error` uses when no message came with the code; the two page
// texts are used by `ai_error_message_pair` and may be worded differently.
struct AiCode {
    std::string_view code;
    std::uint16_t status;
    std::string_view default_text;
    std::string_view page_zh;
    std::string_view page_en;
};

// AI_SERVICE_UNAVAILABLE must stay in this table: `map_ai_error` falls back to it and uses the
// result without a null test. The array size must match the number of rows, since a missing row
// would become an entry with an empty code.
constexpr std::array<AiCode, 9> kAiCodes{{
    {"AI_SERVICE_UNAVAILABLE", 503, "AI 服务暂时不可用，请稍后再试",
     "AI 服务暂时不可用，请稍后再试", "AI is temporarily unavailable. Try again later"},
    {"AI_REQUEST_IN_PROGRESS", 409, "AI 请求正在处理中，请稍后再试",
     "AI 请求正在处理中，请稍后再试", "The AI request is still in progress. Try again later"},
    {"AI_REQUEST_CONFLICT", 409, "AI 请求状态冲突，请刷新后重试", "请求重复，请重新发起一次",
     "This request was already used. Start it again"},
    {"AI_REQUEST_INVALID", 400, "AI 请求参数不正确，请刷新后重试",
     "AI 请求参数不正确，请刷新后重试", "The AI request is invalid. Refresh and try again"},
    {"AI_RESULT_INVALID", 502, "AI 服务返回结果无效，请稍后再试", "AI 服务返回结果无效，请稍后再试",
     "AI returned an invalid result. Try again later"},
    {"AI_TIMEOUT_UNCERTAIN", 504, "AI 服务响应超时，请稍后查询处理结果",
     "AI 服务响应超时，请稍后查询处理结果",
     "The AI request timed out. Check the result again later"},
    {"AI_TIMEOUT", 504, "AI 服务响应超时，请稍后再试", "方案较复杂，请精简要求后重试",
     "This plan is too large. Shorten the request and try again"},
    {"AI_RATE_LIMITED", 429, "AI 服务繁忙，请稍后再试", "模型这次太忙，请稍后再试",
     "The model is busy right now. Try again in a moment"},
    {"AI_FORBIDDEN", 403, "你不能使用这个账户的 AI 功能",
     "你不能使用这个账户的 AI 功能，请刷新后重试",
     "You can't use AI in this account. Refresh and try again"},
}};

// Applies to ids given by the caller and to derived ones.
constexpr std::size_t kMaxRequestId = 200;

const AiCode* find_code(std::string_view code) {
    for (const AiCode& entry : kAiCodes)
        if (entry.code == code) return &entry;
    return nullptr;
}

// Accepts the boolean true and the text "true". A body that is no object or has no such key is not
// a success.
bool counts_as_success(const nlohmann::json& body) {
    if (!body.is_object()) return false;
    auto success = body.find("success");
    return success != body.end() && (*success == true || *success == "true");
}

// Hashes everything that makes two calls different. An absent actor is written as null, which
// keeps it distinct from an empty actor id. The digest takes 64 characters and the colon one, so a
// feature name of up to 135 characters leaves it whole within the limit.
std::string derive_request_id(const RequestContext& context, const AiWorkflowSpec& spec,
                              const AiCallFields& fields, const nlohmann::json& resource,
                              const nlohmann::json& input) {
    nlohmann::json content = {
        {"tenant_id", context.organization_id},
        {"feature", spec.feature},
        {"workflow", spec.workflow},
        {"team_id", fields.team_id},
        {"actor_id", fields.actor_id ? nlohmann::json(*fields.actor_id) : nlohmann::json()},
        {"mode", fields.mode},
        {"resource", resource},
        {"input", input},
    };
    return first_chars(fmt::format("{}:{}", spec.feature, sha256_hex(json_value_to_text(content))),
                       kMaxRequestId);
}

}  // namespace

// An unknown code changes the status and code but keeps the message: "FOO" with "busy" becomes a
// 503 with AI_SERVICE_UNAVAILABLE and the text "busy".
ApiError map_ai_error(std::string_view code, std::optional<std::string_view> message) {
    const AiCode* entry = find_code(code);
    if (entry == nullptr) entry = find_code("AI_SERVICE_UNAVAILABLE");
    std::string text;
    if (message) text = std::string(trim_unicode_space(to_valid_utf8(*message)));
    // Tested after trimming, so a message of nothing but spaces also gets the default text.
    text = text.empty() ? std::string(entry->default_text) : first_chars(text, 300);
    ApiError error = api_error_with_status(entry->status, text);
    error.code = std::string(entry->code);
    return error;
}

// Replaces any message the service sent, so the page shows fixed wording for a known code.
ApiError ai_error_message_pair(std::string_view language, ApiError error) {
    if (!error.code) return error;
    const AiCode* entry = find_code(*error.code);
    if (entry == nullptr) return error;
    error.message = std::string(language == "en" ? entry->page_en : entry->page_zh);
    return error;
}

tl::expected<std::string, ApiError> resolve_ai_billing_team(const RequestContext& context,
                                                            std::string_view team_id) {
    if (team_id.empty())
        return tl::unexpected(map_ai_error("AI_REQUEST_INVALID", "AI 业务调用缺少团队编号"));
    GatewayQuery query;
    // Only active teams match. The organization is selected rather than filtered on, and compared
    // below.
    query.query_param("select", "id,organization_id")
        .query_filter("id", "eq", team_id)
        .query_filter("status", "eq", "active");
    auto row = gateway_select_one(*context.tables, context.access_token, "teams", query);
    if (!row) return tl::unexpected(map_gateway_error(std::move(row.error())));
    // Stays null for a missing row, a row that is no object and an organization that is no text,
    // so all three get the same answer as a team of another organization.
    const nlohmann::json* organization = nullptr;
    if (*row && (*row)->is_object()) {
        auto found = (*row)->find("organization_id");
        if (found != (*row)->end() && found->is_string()) organization = &*found;
    }
    if (organization == nullptr ||
        organization->get_ref<const std::string&>() != context.organization_id)
        return tl::unexpected(map_ai_error("AI_REQUEST_INVALID", "团队与付款账号不匹配"));
    return organization->get<std::string>();
}

tl::expected<nlohmann::json, ApiError> run_ai_workflow(const GatewayAccess& access,
                                                       const RequestContext& context,
                                                       const AiWorkflowSpec& spec,
                                                       AiCallFields fields, nlohmann::json input,
                                                       std::optional<std::string> request_id) {
    auto tenant = resolve_ai_billing_team(context, fields.team_id);
    if (!tenant) return tl::unexpected(std::move(tenant.error()));
    if (!access.gateway) return tl::unexpected(api_error_with_status(503, kGatewayMissingText));

    // Used twice, in the derived id and in the request, so both describe the same resource.
    nlohmann::json resource = {{"type", fields.resource_type}, {"id", fields.resource_id}};
    std::string id;
    if (request_id) id = first_chars(trim_unicode_space(to_valid_utf8(*request_id)), kMaxRequestId);
    // Must run before `input` is moved into the request below, or the id would be derived from an
    // emptied value. A given id that is blank after trimming also ends up here.
    if (id.empty()) id = derive_request_id(context, spec, fields, resource, input);
    // Holds `id` by reference, so it is defined once the id is final.
    auto failed = [&](ApiError error) {
        return tl::unexpected(with_request_id(std::move(error), id));
    };

    nlohmann::json request = {
        {"request_id", id},
        {"tenant_id", *tenant},
        {"team_id", fields.team_id},
        {"actor_id", fields.actor_id ? nlohmann::json(*fields.actor_id) : nlohmann::json()},
        {"mode", fields.mode},
        {"resource", resource},
        {"input", std::move(input)},
    };
    auto reply = post_workflow(*access.gateway, spec.workflow, request, context.access_token);
    // No usable reply arrived. After a time-out the workflow may still have run, so that case has
    // its own code, whose text asks the user to check the result later instead of simply trying
    // again.
    if (!reply) {
        std::string text = reply.error().full_text();
        log_line(fmt::format("[AI] {} {}：{}", spec.workflow, id, text));
        if (ascii_lower(text).find("timeout") != std::string::npos ||
            text.find("timed out") != std::string::npos)
            return failed(map_ai_error("AI_TIMEOUT_UNCERTAIN", std::nullopt));
        return failed(map_ai_error("AI_SERVICE_UNAVAILABLE", std::nullopt));
    }

    const nlohmann::json& body = reply->body;
    // Looked at before the HTTP status and the success flag, so a reply with a gateway code is not
    // taken for a result, whatever else it contains.
    auto code = error_code_of(body);
    if (code)
        log_line(
            fmt::format("[AI] {} {} 被网关拦下：{}", spec.workflow, id, gateway_code_text(*code)));
    if ((code && code->kind == GatewayCodeKind::SessionInvalid) || declares_session_invalid(body)) {
        // The gateway refused the token this call carried: end that session, as named-function
        // calls do, so the page signs in again instead of retrying a dead token.
        if (access.session &&
            store_session_if_current(*access.session, context.access_token, std::nullopt) &&
            access.session_ended)
            access.session_ended();
        return failed(login_required_error());
    }
    if (code) return failed(map_ai_error("AI_SERVICE_UNAVAILABLE", std::nullopt));

    // Both signs are needed: a 200 reply with `success` false goes on to the failure path below
    // and keeps its own code.
    if (reply->status >= 200 && reply->status <= 299 && counts_as_success(body)) {
        // `counts_as_success` has already shown that `body` is an object.
        auto data = body.find("data");
        if (data != body.end() &&
            (data->is_object() || (spec.data_may_be_text && data->is_string())))
            return *data;
        return failed(map_ai_error("AI_RESULT_INVALID", "AI 服务没有返回有效业务结果"));
    }

    // Stands when the body is no object or its code is no text.
    std::string reply_code = "AI_SERVICE_UNAVAILABLE";
    std::optional<std::string> message;
    nlohmann::json message_json;
    if (body.is_object()) {
        if (auto found = body.find("code"); found != body.end() && found->is_string())
            reply_code = found->get<std::string>();
        if (auto found = body.find("message"); found != body.end()) {
            // Kept as JSON for the log, whatever its type; only a text message is passed on to the
            // user.
            message_json = *found;
            if (found->is_string()) message = found->get<std::string>();
        }
    }
    // Logs the code as received, before `map_ai_error` may replace it. The `replace` handler
    // matters because dump would otherwise throw on invalid UTF-8 in the message.
    log_line(
        fmt::format("[AI] {} {} 返回 HTTP {}：{} {}", spec.workflow, id, reply->status, reply_code,
                    message_json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
    return failed(map_ai_error(reply_code, message));
}

}  // namespace corvane
