/*
 * Holds the loaded mailbox rows and their seal key as one optional state behind a mutex, and turns
 * a single row into a usable account. Setting replaces rows and key together, so a reader sees
 * both old or both new within one call. Readers get copies, which later changes do not touch.
 */
#include "mail/account_registry.h"

#include <algorithm>

namespace corvane {

Result<MailAccount> mail_account_from_server_row(const MailAccountRow& row) {
    // Settings are tested before the password, so a row lacking both reports the settings.
    auto settings = deserialize_server_settings(row.settings);
    if (!settings) {
        return fail(fmt::format("{} 的服务器设置不完整，请在“邮箱管理”里重新连接", row.email));
    }
    if (!row.password) {
        return fail(fmt::format("{} 还没有保存密码，请在“邮箱管理”里重新连接", row.email));
    }
    return MailAccount{row.id, row.email, std::move(*settings), *row.password};
}

std::vector<MailAccountRow> MailAccountRegistry::snapshot_mail_account_index() const {
    std::lock_guard guard(lock_);
    return state_ ? state_->rows : std::vector<MailAccountRow>{};
}

std::optional<MailAccountRow> MailAccountRegistry::find_mail_account(const std::string& id) const {
    std::lock_guard guard(lock_);
    if (!state_) return std::nullopt;
    for (const auto& row : state_->rows) {
        if (row.id == id) return row;
    }
    return std::nullopt;
}

void MailAccountRegistry::clear_mail_accounts() {
    std::optional<Loaded> dropped;
    {
        std::lock_guard guard(lock_);
        // The old state lands in a local declared outside the locked block, so its strings are
        // freed after the lock is released.
        dropped.swap(state_);
    }
}

void MailAccountRegistry::set_mail_accounts(std::string seal_key, std::vector<MailAccountRow> rows) {
    std::optional<Loaded> next(Loaded{std::move(seal_key), std::move(rows)});
    {
        std::lock_guard guard(lock_);
        // After the swap `next` holds the previous state, which is likewise destroyed once the
        // lock is free.
        next.swap(state_);
    }
}

void MailAccountRegistry::forget_mail_account(const std::string& id) {
    std::lock_guard guard(lock_);
    if (!state_) return;
    std::erase_if(state_->rows, [&](const MailAccountRow& row) { return row.id == id; });
}

std::optional<std::string> MailAccountRegistry::mail_accounts_seal_key() const {
    std::lock_guard guard(lock_);
    if (!state_) return std::nullopt;
    return state_->seal_key;
}

}  // namespace corvane
