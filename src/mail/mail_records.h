// What the mail sync needs of the e-mail records side: the bin sweep, the registration of newly
// stored mails with the gateway, and the INBOX comparison that marks the gateway rows whose mail
// left INBOX and looks for them in the other folders. The deletion follow-up is left to the
// e-mail records service and does nothing here yet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/api_result.h"
#include "base/database.h"
#include "base/error.h"
#include "mail/account_registry.h"
#include "base/time_text.h"

namespace corvane {

struct AppState;

// Purges (attachments dropped, bodies and raw source cleared, `purged_at` set) every local mail
// deleted more than 30 days before `now` and not purged yet, one statement at a time; the count.
Result<std::size_t> purge_expired_deleted_emails(Db& db, SysTime now);
Result<std::size_t> purge_expired_deleted_emails(Db& db);

// Registers the mailbox's unregistered, unpurged local mails with the gateway, oldest first, 100
// per chunk: existing gateway rows are found by provider message id ("UIDVALIDITY:UID"), the rest
// inserted (duplicates written meanwhile by another client tolerated), and each local row then
// takes its gateway row's id. The number of local mails marked registered.
ApiResult<std::size_t> register_pending_emails(const AppState& state, const std::string& mailbox_id,
                                               std::string_view processing_status);

// Gives each local row of a pair the server id (the rows that point at it follow) and marks it
// registered; a server id another local row already holds is skipped with a log line.
Result<std::size_t> remap_local_email_id(
    Db& db, const std::vector<std::pair<std::string, std::string>>& pairs);

// Marks the mailbox's gateway rows of this UIDVALIDITY whose UID is not listed (and not above the
// highest listed) as missing, and clears the marks of listed ones: (newly marked, cleared).
ApiResult<std::pair<std::size_t, std::size_t>> mark_inbox_missing(
    const AppState& state, const std::string& mailbox_id, std::uint32_t uid_validity,
    const std::vector<std::uint32_t>& uids);

// For up to 20 gateway rows marked missing and not gone that have no local copy: searches the
// other folders, stores what it finds and marks the rest gone: (found, gone).
ApiResult<std::pair<std::size_t, std::size_t>> resolve_missing_emails(const AppState& state,
                                                                      const MailAccount& account);

// Deletions and restores made on other devices. Belongs to the e-mail records service; until it
// is built this changes nothing and answers 0.
ApiResult<std::size_t> follow_remote_deletions(const AppState& state,
                                               const std::vector<std::string>& mailbox_ids);

// The address stored on the gateway for a mail without a usable sender. It must never change:
// rows are compared by it.
inline constexpr const char* kPlaceholderSender = "unknown-sender@corvane.invalid";

}  // namespace corvane
