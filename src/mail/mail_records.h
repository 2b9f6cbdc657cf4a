// What the mail sync needs of the e-mail records side: the bin sweep and the local purge, the
// registration of newly stored mails with the gateway, the INBOX comparison that marks the
// gateway rows whose mail left INBOX and looks for them in the other folders, and the follow-up
// of deletions made on other devices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/api_result.h"
#include "base/database.h"
#include "base/error.h"
#include "mail/account_registry.h"
#include "mail/header_fields.h"
#include "base/time_text.h"

namespace corvane {

struct MailContext;
struct RequestContext;

// The local purge of one mail in the bin: its attachment rows and its kept cleaned body go,
// then its raw source, bodies and preview are cleared and `purged_at` set to `now`, each statement on its own. The row stays
// as a tombstone, so the message is never fetched or stored again. 1 when the mail row changed,
// 0 for a mail not in the bin or already purged; the first database error otherwise.
Result<std::size_t> purge_local_email_content(Db& db, const std::string& id, SysTime now);

// Which rows one retention sweep takes. Registered rows are swept only after the round has
// followed the gateway's restores, so a mail restored on another device is never purged here
// for having been restored too late for this computer to know; unregistered rows have no
// gateway row to learn from.
enum class SweepRows { unregistered, registered };

// The retention sweep: purges every local mail of that kind deleted more than 30 days before
// `now` (strictly) and not purged yet, in the query's order; the count. The first failure ends
// it; the rest wait for the next round.
Result<std::size_t> purge_expired_deleted_emails(Db& db, SweepRows rows, SysTime now);

// Narrows a registration to the mails one fetch stored: their folder's UID validity and UIDs.
struct RegistrationFilter {
    std::uint32_t uid_validity = 0;
    std::vector<std::uint32_t> uids;
};

// Registers the mailbox's unregistered, unpurged local mails with the gateway, oldest first, 100
// per chunk: existing gateway rows are found by provider message id ("UIDVALIDITY:UID"), the rest
// inserted (duplicates written meanwhile by another client tolerated), and each local row then
// takes its gateway row's id. With a filter only the rows of its UID validity and UIDs take part
// (an empty UID list keeps none). The number of local mails marked registered. Nothing is asked
// of the gateway, nor a request context built, when no row takes part.
ApiResult<std::size_t> register_pending_emails(
    const MailContext& mail, const std::string& mailbox_id, std::string_view processing_status,
    const std::optional<RegistrationFilter>& filter = std::nullopt);

// The addresses the platform itself sends from, trimmed and lower-cased: the built-in no-reply
// address (a setting; empty when unset) and the configured platform sender, if any.
struct PlatformSenders {
    std::string no_reply;
    std::optional<std::string> configured;
};

// The configured platform sender of `platform_smtp_configurations`, trimmed and lower-cased;
// none when there is no row, no text or only blanks. A failed read is logged (the line starts with
// `log_tag`, the caller's area) and reads as none.
std::optional<std::string> fetch_platform_sender(const RequestContext& context,
                                                 std::string_view log_tag = "[SYNC]");

// A mail the platform sent about itself: it carries the "X-Corvane-Origin" header and comes from
// one of the platform's own addresses. The header alone proves nothing, since any sender can
// write it.
bool is_platform_notification(bool has_origin_header, std::string_view sender_address,
                              const PlatformSenders& senders);

// Gives each local row of a pair the server id (the rows that point at it follow) and marks it
// registered; a server id another local row already holds is skipped with a log line. All pairs
// commit together in one immediate transaction or none does; foreign keys are on again after.
Result<std::size_t> remap_local_email_id(
    Db& db, const std::vector<std::pair<std::string, std::string>>& pairs);

// Marks the mailbox's gateway rows of this UIDVALIDITY whose UID is not listed (and not above the
// highest listed) as missing, and clears the marks of listed ones: (newly marked, cleared).
ApiResult<std::pair<std::size_t, std::size_t>> mark_inbox_missing(
    const MailContext& mail, const std::string& mailbox_id, std::uint32_t uid_validity,
    const std::vector<std::uint32_t>& uids);

// For up to 20 gateway rows marked missing and not gone that have no local copy: searches the
// other folders, stores what it finds and marks the rest gone: (found, gone).
ApiResult<std::pair<std::size_t, std::size_t>> resolve_missing_emails(const MailContext& mail,
                                                                      const MailAccount& account);

// Deletions, purges and restores made on other devices, copied into the registered local rows
// of these mailboxes: the gateway's deletions of the last 31 days mark the local rows (and purge
// them when purged there), and local bin rows the window does not explain are read by id and
// restored when the gateway row is live. The number of local changes. Nothing is read for an
// empty list. Never writes to the gateway; every statement is guarded, so a repeat is harmless.
ApiResult<std::size_t> follow_remote_deletions(const MailContext& mail,
                                               const std::vector<std::string>& mailbox_ids,
                                               SysTime now);
ApiResult<std::size_t> follow_remote_deletions(const MailContext& mail,
                                               const std::vector<std::string>& mailbox_ids);

// The address stored on the gateway for a mail without a usable sender. It must never change:
// rows are compared by it.
inline constexpr const char* kPlaceholderSender = "unknown-sender@corvane.invalid";

}  // namespace corvane
