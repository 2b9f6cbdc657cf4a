/*
 * Exchanges attachment passwords with the gateway through three workflow calls, sealed in both
 * directions. Fetching makes a key pair, sends its public key and opens the reply with that same
 * pair; remembering gets the gateway's key first and seals the password with a new pair. Both turn
 * a failed step into a reply for the caller, whereas recording a use returns nothing and only
 * logs.
 */
#include "api/attachment_passwords/password_exchange.h"

#include <fmt/format.h>

#include "api/mailbox_access/mailbox_save.h"
#include "api/mailbox_access/sealing.h"
#include "base/json_record.h"
#include "base/logging.h"
#include "base/unicode.h"
#include "base/utf8_cut.h"
#include "gateway/failures.h"
#include "gateway/workflow.h"

namespace corvane {

namespace {

constexpr const char* kUnavailable = "附件密码服务暂时不可用";

// A body that is no object, a missing key and a value of another type all give empty text, so
// callers need a single test.
std::string password_exchange_text_or_empty(const nlohmann::json& body, const char* key) {
    if (!body.is_object()) return {};
    auto found = body.find(key);
    return found != body.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

ApiResult<std::vector<Candidate>> fetch_attachment_password_candidates(const AppState& state,
                                                                       std::string_view attachment_id) {
    // The pair must live until the reply is opened: the candidates are sealed to its public key,
    // and another pair could not open them.
    auto pair = ClientKeyPair::generate();
    if (!pair) {
        log_line(fmt::format("[附件] 生成临时密钥失败：{}", pair.error().message));
        return refuse(api_error_with_status(502, kUnavailable));
    }
    auto reply = call_workflow(state.access, kAttachmentPasswordCandidates,
                               {{"client_key", pair->public_key_text()},
                                {"attachment_id", std::string(attachment_id)}});
    if (!reply) return refuse(std::move(reply.error()));
    if (!workflow_succeeded(*reply)) {
        return refuse(map_workflow_error(kAttachmentPasswordCandidates, *reply));
    }
    const std::string sealed = password_exchange_text_or_empty(reply->body, "sealed");
    // An accepted reply without sealed text is a normal answer, so it gives an empty list and no
    // log line.
    if (sealed.empty()) return std::vector<Candidate>();
    auto opened = open_sealed_text(*pair, password_exchange_text_or_empty(reply->body, "seal_key"),
                                   SealPurpose::attachment_candidates, sealed);
    // An opening error is carried into the same Result as a reading error, so one check handles
    // both. The caller gets one 502 for either.
    Result<Candidates> candidates =
        opened ? read_json_text<Candidates>(*opened) : Result<Candidates>(tl::unexpected(opened.error()));
    if (!candidates) {
        log_line(fmt::format("[附件] {} 回的密码解不开", kAttachmentPasswordCandidates));
        return refuse(api_error_with_status(502, kUnavailable));
    }
    return std::move(candidates->candidates);
}

void record_attachment_password_use(const AppState& state, std::string_view attachment_id,
                                    std::string_view memory_id) {
    auto reply = call_workflow(state.access, kAttachmentPasswordUsed,
                               {{"attachment_id", std::string(attachment_id)},
                                {"memory_id", std::string(memory_id)}});
    // Gathers a call that failed and a reply that was refused, so both end in one log line. A 2xx
    // reply still counts as refused when its body carries an error code.
    std::optional<ApiError> failure;
    if (!reply) {
        failure = std::move(reply.error());
    } else if (reply->status < 200 || reply->status > 299 || error_code_of(reply->body)) {
        failure = map_workflow_error(kAttachmentPasswordUsed, *reply);
    }
    if (failure) log_line(fmt::format("[附件] 记录自动使用附件密码失败：{}", failure->message));
}

ApiResult<std::string> remember_attachment_password(const AppState& state,
                                                    std::string_view attachment_id,
                                                    std::string_view password, bool team_wide,
                                                    const std::optional<std::string>& keyword) {
    auto key = prefetch_seal_key(state);
    if (!key) return refuse(std::move(key.error()));
    auto pair = ClientKeyPair::generate();
    // A failed key pair becomes a sealing error here. Past the check below `pair` therefore holds
    // a value, which the call to public_key_text() relies on.
    Result<std::string> sealed = pair ? seal_text(*pair, *key, SealPurpose::attachment_save,
                                                  nlohmann::json{{"password", password}}.dump())
                                      : Result<std::string>(tl::unexpected(pair.error()));
    if (!sealed) {
        // Sealing errors are fixed texts that never quote the password.
        log_line(fmt::format("[附件] 封装附件密码失败：{}", sealed.error().message));
        return refuse(api_error_with_status(502, kUnavailable));
    }
    nlohmann::json::object_t input{{"client_key", pair->public_key_text()},
                                   {"sealed_password", std::move(*sealed)},
                                   {"attachment_id", std::string(attachment_id)},
                                   {"team_wide", team_wide}};
    // A keyword of white space alone counts as none given: the key is left out of the input
    // instead of being sent empty.
    if (keyword) {
        std::string_view trimmed = trim_unicode_space(*keyword);
        if (!trimmed.empty()) input["keyword"] = first_chars(trimmed, kMaxRememberKeywordChars);
    }
    auto reply = call_workflow(state.access, kAttachmentPasswordRemember, std::move(input));
    if (!reply) return refuse(std::move(reply.error()));
    if (!workflow_succeeded(*reply)) {
        return refuse(map_workflow_error(kAttachmentPasswordRemember, *reply));
    }
    // find on a JSON value that is no object returns end(), so the lookup can stand before the
    // type test.
    if (auto result = reply->body.find("result"); reply->body.is_object() &&
                                                   result != reply->body.end() && result->is_string()) {
        return result->get<std::string>();
    }
    return std::string("created");
}

}  // namespace corvane
