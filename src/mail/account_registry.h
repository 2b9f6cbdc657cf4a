// The mailboxes of the active space with their unsealed passwords, as the gateway's credentials
// reply last delivered them, and the turning of one row into an account ready for IMAP and SMTP.
//
// One registry per process, shared by reference from the application state. Every operation
// takes the one lock, copies or replaces, and releases it before returning; it is never held
// across a gateway, database or mail-server call. Safe from any thread.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "mail/server_settings.h"

namespace corvane {

struct MailAccountRow {
    std::string id;      // the mailbox id (gateway row, local mirror row)
    std::string email;   // trimmed and lower-cased by whoever builds the row
    std::string status;  // "paused" mailboxes are not synced
    std::optional<std::string> password;  // unsealed; absent when the reply held none
    nlohmann::json settings;              // the gateway's "settings" value as stored
};

struct MailAccount {
    std::string id;
    std::string email;
    ServerSettings settings;
    std::string password;
};

// The row's settings read as `ServerSettings` and its password, all copied. Fails with
// "{email} 的服务器设置不完整，请在“邮箱管理”里重新连接" when the settings do not read (checked
// first), or "{email} 还没有保存密码，请在“邮箱管理”里重新连接" without a password.
Result<MailAccount> mail_account_from_server_row(const MailAccountRow& row);

class MailAccountRegistry {
public:
    // All rows in registry order; empty when not loaded.
    std::vector<MailAccountRow> snapshot_mail_account_index() const;
    // The first row whose id equals `id` byte for byte.
    std::optional<MailAccountRow> find_mail_account(const std::string& id) const;
    // Back to not loaded: rows and key dropped.
    void clear_mail_accounts();
    // Loaded with exactly these (an empty list included).
    void set_mail_accounts(std::string seal_key, std::vector<MailAccountRow> rows);
    // When loaded, removes every row with this id (the rest keep their order, the key stays).
    void forget_mail_account(const std::string& id);
    // The credentials reply's "seal_key" while loaded.
    std::optional<std::string> mail_accounts_seal_key() const;

private:
    struct Loaded {
        std::string seal_key;
        std::vector<MailAccountRow> rows;
    };
    mutable std::mutex lock_;
    std::optional<Loaded> state_;  // guarded by lock_
};

}  // namespace corvane
