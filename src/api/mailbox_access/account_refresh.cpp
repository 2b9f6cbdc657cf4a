#include "api/mailbox_access/account_refresh.h"

#include <fmt/format.h>

#include "api/mailbox_access/local_mirror.h"
#include "api/mailbox_access/sealing.h"
#include "api/shell/shell_cache.h"
#include "base/json_record.h"
#include "base/logging.h"
#include "base/unicode.h"
#include "gateway/workflow.h"

namespace corvane {

namespace {

std::string account_refresh_text_member(const nlohmann::json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return {};
    return found->get<std::string>();
}

ApiError unopened_reply() {
    log_line(fmt::format("[MAILBOX] {} 回的密码解不开", kMailboxCredentials));
    return api_error_with_status(502, "邮箱凭据解不开，请稍后再试");
}

}  // namespace

nlohmann::json json_value_or_parsed_text(const nlohmann::json& value) {
    if (!value.is_string()) return value;
    auto parsed = parse_json_text(value.get_ref<const std::string&>());
    if (!parsed) return nullptr;
    return std::move(parsed->value);
}

std::optional<MailAccountRow> mailbox_row_from_json(const nlohmann::json& element,
                                                    const nlohmann::json& passwords) {
    if (!element.is_object()) return std::nullopt;
    std::string id = account_refresh_text_member(element, "id");
    if (id.empty()) return std::nullopt;
    MailAccountRow row;
    row.email = unicode_lower(trim_unicode_space(account_refresh_text_member(element, "email")));
    row.status = account_refresh_text_member(element, "status");
    if (auto settings = element.find("settings"); settings != element.end()) {
        row.settings = json_value_or_parsed_text(*settings);
    }
    if (auto password = passwords.find(id); password != passwords.end() && password->is_string()) {
        row.password = password->get<std::string>();
    }
    row.id = std::move(id);
    return row;
}

MailboxCredentials mailbox_rows_from_reply(const nlohmann::json& mailboxes,
                                           const nlohmann::json& passwords) {
    MailboxCredentials out;
    if (!mailboxes.is_array()) return out;
    for (const nlohmann::json& element : mailboxes) {
        if (auto row = mailbox_row_from_json(element, passwords)) {
            out.rows.push_back(std::move(*row));
        } else {
            out.complete = false;
        }
    }
    return out;
}

ApiResult<MailboxCredentials> fetch_mailbox_credentials(const AppState& state,
                                                        const std::optional<std::string>& mailbox_id) {
    auto pair = ClientKeyPair::generate();
    if (!pair) return refuse(internal_error_reply(pair.error()));
    nlohmann::json::object_t body{{"client_key", pair->public_key_text()}};
    if (mailbox_id) body["mailbox_id"] = *mailbox_id;
    auto reply = call_workflow(state.access, kMailboxCredentials, std::move(body));
    if (!reply) return refuse(std::move(reply.error()));
    if (!workflow_succeeded(*reply) || !reply->body.is_object()) {
        return refuse(map_workflow_error(kMailboxCredentials, *reply));
    }
    const nlohmann::json& answer = reply->body;
    // A list we cannot read is no list: taken as empty, it would remove every mirror row of the
    // space and its local mail.
    nlohmann::json mailboxes = answer.contains("mailboxes")
                                   ? json_value_or_parsed_text(answer["mailboxes"])
                                   : nlohmann::json::array();
    if (!mailboxes.is_array()) return refuse(map_workflow_error(kMailboxCredentials, *reply));

    std::string seal_key = account_refresh_text_member(answer, "seal_key");
    auto opened = open_sealed_text(*pair, seal_key, SealPurpose::mailbox_credentials,
                                   account_refresh_text_member(answer, "sealed"));
    if (!opened) return refuse(unopened_reply());
    auto passwords = parse_json_text(*opened);
    if (!passwords || !passwords->value.is_object()) return refuse(unopened_reply());

    MailboxCredentials credentials = mailbox_rows_from_reply(mailboxes, passwords->value);
    if (!credentials.complete) {
        log_line(fmt::format("[MAILBOX] {} 回的邮箱里有 {} 个读不了，这一轮不删本机邮箱",
                             kMailboxCredentials, mailboxes.size() - credentials.rows.size()));
    }
    credentials.seal_key = std::move(seal_key);
    return credentials;
}

ApiResult<std::vector<MailAccountRow>> refresh_mail_accounts(const AppState& state) {
    auto before = load_current_space(state);
    auto credentials = fetch_mailbox_credentials(state);
    if (!credentials) return refuse(std::move(credentials.error()));
    auto space = resolve_active_space(state);
    if (!space) return refuse(std::move(space.error()));
    auto after = load_current_space(state);
    bool unchanged = (before && after && *before == *after && *after == space->team_id) ||
                     (!before && !after && space->is_personal);
    if (!unchanged) return refuse(api_error_with_status(409, "已切换空间，稍后重新同步"));

    state.mail_accounts->set_mail_accounts(credentials->seal_key, credentials->rows);
    RequestContext context;
    context.team_id = space->team_id;
    context.organization_id = space->organization_id;
    context.is_personal = space->is_personal;
    if (auto mirrored = reconcile_local_mailboxes(state, credentials->rows, context,
                                                  credentials->complete);
        !mirrored) {
        return refuse(std::move(mirrored.error()));
    }
    state.mail_accounts->set_mail_accounts(credentials->seal_key, credentials->rows);
    return std::move(credentials->rows);
}

ApiResult<MailAccount> get_mail_account(const AppState& state, const std::string& mailbox_id) {
    std::optional<MailAccountRow> row = state.mail_accounts->find_mail_account(mailbox_id);
    if (!row || !row->password) {
        auto rows = refresh_mail_accounts(state);
        if (!rows) return refuse(std::move(rows.error()));
        row.reset();
        for (MailAccountRow& candidate : *rows) {
            if (candidate.id == mailbox_id) {
                row = std::move(candidate);
                break;
            }
        }
        if (!row) return refuse(api_error_with_status(409, "该收件邮箱连接不可用"));
    }
    auto account = mail_account_from_server_row(*row);
    if (!account) return refuse(api_error_with_status(409, account.error().message));
    return std::move(*account);
}

}  // namespace corvane
