/*
 * Saves a mailbox on the gateway with its password sealed first. `save_mailbox` gets the sealing
 * key from `prefetch_seal_key`, makes a key pair for this one call, seals the password and sends
 * the result with the server settings. Each step returns early on failure, so nothing is sent
 * unless sealing succeeded.
 */
#include "api/mailbox_access/mailbox_save.h"

#include <fmt/format.h>

#include "api/mailbox_access/account_refresh.h"
#include "api/mailbox_access/sealing.h"
#include "base/logging.h"
#include "base/timing.h"
#include "gateway/failures.h"
#include "gateway/workflow.h"

namespace corvane {

ApiResult<std::string> prefetch_seal_key(const AppState& state) {
    // A key already in the registry ends the call here, without a request.
    if (auto key = state.mail_accounts->mail_accounts_seal_key()) return *key;
    auto credentials = fetch_mailbox_credentials(state);
    if (!credentials) return refuse(std::move(credentials.error()));
    // The registry has to be filled before the return below moves the key out of `credentials`.
    state.mail_accounts->set_mail_accounts(credentials->seal_key, credentials->rows);
    return std::move(credentials->seal_key);
}

ApiResult<std::string> save_mailbox(const AppState& state, std::string_view email,
                                    const ServerSettings& settings, std::string_view password) {
    TimingSpan span("保存邮箱");
    auto key = prefetch_seal_key(state);
    if (!key) return refuse(std::move(key.error()));
    record_stage_timing(span, "取服务端公钥");

    // A failed key pair becomes a failed `sealed`, so one check covers both and `pair` is known to
    // hold a value when the body reads its public key.
    auto pair = ClientKeyPair::generate();
    Result<std::string> sealed = pair ? seal_text(*pair, *key, SealPurpose::mailbox_save,
                                                  nlohmann::json{{"password", password}}.dump())
                                      : Result<std::string>(fail(std::move(pair.error())));
    if (!sealed) {
        log_line(fmt::format("[MAILBOX] 封装密码失败：{}", sealed.error().message));
        return refuse(api_error_with_status(502, "邮箱接入服务暂时不可用，请稍后再试"));
    }
    record_stage_timing(span, "封装密码");

    nlohmann::json::object_t body{
        {"email", email},
        {"host", settings.host},
        {"port", settings.port},
        {"secure", settings.secure},
        {"smtp_host", settings.smtpHost},
        {"smtp_port", settings.smtpPort},
        {"smtp_security", smtp_security_text(settings.smtpSecurity)},
        {"client_key", pair->public_key_text()},
        {"sealed_password", std::move(*sealed)},
    };
    auto reply = call_workflow(state.access, kMailboxSave, std::move(body));
    if (!reply) return refuse(std::move(reply.error()));
    record_stage_timing(span, kMailboxSave);
    const nlohmann::json& answer = reply->body;
    // The order matters: `contains` guards the const `[]`, which must not be used with an absent
    // key.
    if (workflow_succeeded(*reply) && answer.is_object() && answer.contains("mailbox_id") &&
        answer["mailbox_id"].is_string() && !answer["mailbox_id"].get<std::string>().empty()) {
        record_stage_timing(span, "返回");
        return answer["mailbox_id"].get<std::string>();
    }
    return refuse(map_workflow_error(kMailboxSave, *reply));
}

}  // namespace corvane
