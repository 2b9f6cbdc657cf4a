/*
 * Sends named functions to the gateway and sorts their answers. post_workflow builds the request
 * and yields a status with parsed JSON, or an error when there is no usable answer. call_workflow
 * wraps it for the signed-in user: it obtains a token, fills in the input, posts, then checks the
 * body for signs that the session is over or the gateway blocked the call. Other answers go back
 * unjudged, so the caller is expected to apply workflow_succeeded and, on failure,
 * map_workflow_error.
 */
#include "gateway/workflow.h"

#include <fmt/format.h>

#include "gateway/failures.h"
#include "base/json_dump.h"
#include "base/json_record.h"
#include "base/logging.h"
#include "gateway/token_refresh.h"
#include "base/unicode.h"
#include "base/utf8_cut.h"
#include "program/build_settings.h"

namespace corvane {

namespace {

constexpr const char* kUnreachableText = "连不上 corvane 服务，请检查网络后重试";
constexpr const char* kUnreachableTextEn = "Can't reach the corvane service. Check your network and try again.";
constexpr const char* kUnavailableText = "corvane 服务暂时不可用，请稍后再试";
constexpr const char* kUnavailableTextEn = "The corvane service is unavailable right now. Please try again later.";

// Seconds of a "retry-after" value written as a plain decimal number; the HTTP-date form is not
// read.
std::optional<std::uint64_t> retry_after_seconds(const HttpReply& reply) {
    auto value = reply.header("retry-after");
    if (!value || !is_visible_ascii(*value)) return std::nullopt;
    std::string_view text = *value;
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    // One plus sign is accepted: "+30" gives 30, while "++30" and "-5" give none.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t seconds = 0;
    for (char c : text) {
        // An HTTP-date stops here at its first letter, and "1.5" at the point; nothing read so far
        // is kept.
        if (c < '0' || c > '9') return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        // A number too large for 64 bits gives none instead of wrapping round to a short wait.
        if (seconds > (UINT64_MAX - digit) / 10) return std::nullopt;
        seconds = seconds * 10 + digit;
    }
    return seconds;
}

}  // namespace

bool declares_session_invalid(const nlohmann::json& body) {
    if (!body.is_object()) return false;
    auto error = body.find("error");
    // A textual "error" decides alone: with "error" set to "busy", a "code" of "SESSION_INVALID"
    // is ignored. With "error" null or missing, "code" is consulted.
    if (error != body.end() && error->is_string()) return *error == "SESSION_INVALID";
    auto code = body.find("code");
    return code != body.end() && code->is_string() && *code == "SESSION_INVALID";
}

Result<WorkflowReply> post_workflow(const GatewayClient& gateway, std::string_view name,
                                    const nlohmann::json& body,
                                    std::optional<std::string_view> access_token) {
    HttpRequest request{
        "POST", fmt::format("{}/{}", gateway.workflow_base, name), {}, std::nullopt};
    // Both headers carry the same token. The session refresh passes none and so sends neither.
    if (access_token) {
        request.headers.emplace_back("Authorization", fmt::format("Bearer {}", *access_token));
        request.headers.emplace_back("X-Mail-Session", std::string(*access_token));
    }
    request.headers.emplace_back("X-Corvane-Version", running_version());
    if (auto language = current_page_language()) request.headers.emplace_back("x-ui-lang", std::move(*language));
    request.headers.emplace_back("Accept", "application/json");
    request.headers.emplace_back("Content-Type", "application/json");
    // An AI call may carry a file as base64: one buffer, no copies while it grows.
    request.body = dump_json_compact(body);

    auto reply = gateway.agent->send(request);
    if (!reply) {
        // Only the text is moved out of the error; its kind is still read on the next line.
        Error cause = make_error(std::move(reply.error().text));
        if (reply.error().kind == HttpFailureKind::body_unreadable)
            return fail("读取 Stonewick 响应失败", std::move(cause));
        return fail(fmt::format("请求 Stonewick 工作流 {} 失败", name), std::move(cause));
    }
    // The body stays JSON null until the parse below has succeeded.
    WorkflowReply result{reply->status, retry_after_seconds(*reply), nullptr};
    std::string text = to_valid_utf8(reply->body);
    auto parsed = parse_json_text(text);
    // Applies whatever the status: a 401 with an HTML page comes back as an error, not as a reply,
    // so refresh_session treats it as an ordinary failure and doesn't sign the user out.
    if (!parsed) {
        return fail(fmt::format("Stonewick 工作流 {} 返回 HTTP {}，内容不是 JSON：{}", name,
                                reply->status, first_chars(text, 200)));
    }
    result.body = std::move(parsed->value);
    return result;
}

tl::expected<WorkflowReply, ApiError> call_workflow(const GatewayAccess& access,
                                                    std::string_view name,
                                                    nlohmann::json::object_t input) {
    if (!access.gateway) return tl::unexpected(api_error_with_status(503, kGatewayMissingText));
    // May block on a refresh of its own before the call is made, and may already end the session
    // if the gateway refuses that refresh.
    auto token = valid_access_token(access);
    if (!token) return tl::unexpected(std::move(token.error()));

    // Copied, not moved: the same token is needed for the headers and, after the answer, to tell
    // whether the session is still the one used.
    input["access_token"] = *token;
    // The key's presence counts, not its value, so a caller that passes "space_id" as null keeps
    // the null.
    if (!input.contains("space_id") && access.current_space) {
        if (auto space = access.current_space()) input["space_id"] = std::move(*space);
    }
    auto reply = post_workflow(*access.gateway, name, nlohmann::json(std::move(input)), *token);
    if (!reply) {
        log_line(fmt::format("[STONEWICK] {}", reply.error().full_text()));
        return tl::unexpected(api_error_with_status(502, in_page_language(kUnreachableText, kUnreachableTextEn)));
    }

    // Looked at before the gateway codes and regardless of the HTTP status, so a 200 answer can
    // end the session as well.
    bool signed_out_by_gateway = declares_session_invalid(reply->body);
    if (!signed_out_by_gateway) {
        auto code = error_code_of(reply->body);
        // The normal way out. A 500 with a JSON body and no gateway code leaves here as a reply,
        // not as an error.
        if (!code) return std::move(*reply);
        // The gateway blocked the call without rejecting the token, so the local session is left
        // alone.
        if (code->kind == GatewayCodeKind::Unavailable) {
            log_line(fmt::format("[GATEWAY] {} 被网关拦下：{}", name, code->code));
            return tl::unexpected(api_error_with_status(502, in_page_language(kUnreachableText, kUnreachableTextEn)));
        }
        log_line(fmt::format("[GATEWAY] {} 不认访问令牌（{}），清本机登录", name,
                             reply->body["code"].dump()));
    }
    // Only the session this call was made with is cleared: after a sign-out and a new sign-in
    // meanwhile, the late answer concerns a session that no longer exists here.
    if (store_session_if_current(*access.session, *token, std::nullopt) && access.session_ended)
        access.session_ended();
    // Answered even when the session had changed and nothing was cleared: this call's token was
    // refused either way, and the call isn't repeated with the new one.
    return tl::unexpected(login_required_error());
}

// A 409 with "error" set to "name taken" reaches the user as 409 with that text. The same body
// with status 500 or 200, or an empty "error" with 409, becomes the general 502, and the details
// go to the log.
ApiError map_workflow_error(std::string_view name, const WorkflowReply& reply) {
    const nlohmann::json& body = reply.body;
    if (body.is_object()) {
        auto error = body.find("error");
        if (error != body.end() && error->is_string() &&
            !error->get_ref<const std::string&>().empty() && reply.status >= 400 &&
            reply.status <= 499)
            return api_error_with_status(reply.status, error->get<std::string>());
    }
    log_line(
        fmt::format("[STONEWICK] {} 返回 HTTP {}：{}", name, reply.status, reply_error_text(body)));
    return api_error_with_status(502, in_page_language(kUnavailableText, kUnavailableTextEn));
}

bool workflow_succeeded(const WorkflowReply& reply) {
    // The object test must come before value(), which throws on other JSON types. A missing
    // "success" reads as null and fails the comparison, as do 1 and the text "true"; only the JSON
    // value true passes.
    return reply.status >= 200 && reply.status <= 299 && !error_code_of(reply.body) &&
           reply.body.is_object() && reply.body.value("success", nlohmann::json()) == true;
}

}  // namespace corvane
