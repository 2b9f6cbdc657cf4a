// The space's mailboxes with their passwords, fetched from the gateway sealed to a key pair made
// for that one request, put into the mail account registry and mirrored locally; and the account
// of one mailbox for sending and source fetching. Blocking: call on the blocking pool, the sync
// thread or a short-lived thread of its own. No lock is held across a gateway call.
//
// The program's sync round calls `refresh_mail_accounts` through its hooks
// (app/background_services.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/api_result.h"
#include "core/app_state.h"
#include "mail/account_registry.h"

namespace corvane {

inline constexpr const char* kMailboxCredentials = "desktop-mailbox-credentials";

// The active space's mailboxes with their passwords, fetched from the gateway, put into the
// registry and mirrored locally. 409 "已切换空间，稍后重新同步" when the active space changed
// while the request ran: nothing is written then.
ApiResult<std::vector<MailAccountRow>> refresh_mail_accounts(const AppState& state);

struct MailboxCredentials {
    std::string seal_key;
    std::vector<MailAccountRow> rows;
    // False when some elements of the reply's "mailboxes" could not be read: the list then may
    // lack mailboxes the gateway still has.
    bool complete = true;
};

// A string replaced by the JSON value its text holds (null when it is not JSON); anything else
// unchanged.
nlohmann::json json_value_or_parsed_text(const nlohmann::json& value);

// One element of "mailboxes": none when its "id" is missing, not a string or empty.
std::optional<MailAccountRow> mailbox_row_from_json(const nlohmann::json& element,
                                                    const nlohmann::json& passwords);
// The rows of an array in order, the unreadable elements skipped (and counted in `complete`).
MailboxCredentials mailbox_rows_from_reply(const nlohmann::json& mailboxes,
                                           const nlohmann::json& passwords);

// One "desktop-mailbox-credentials" call (for one mailbox when `mailbox_id` is given), opened.
// A "mailboxes" that is not an array (also as text) is refused like an unaccepted reply.
ApiResult<MailboxCredentials> fetch_mailbox_credentials(
    const AppState& state, const std::optional<std::string>& mailbox_id = std::nullopt);

// The account of one mailbox id: from the registry when it holds the id with a password, else
// after one refresh. 409 "该收件邮箱连接不可用" for an id still unknown, 409 with the builder's text
// when the row makes no account.
ApiResult<MailAccount> get_mail_account(const AppState& state, const std::string& mailbox_id);

}  // namespace corvane
