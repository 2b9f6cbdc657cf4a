// A fetched message made into local rows: one `email_messages` row and one `email_attachments`
// row per attachment, or, when the mailbox was renumbered (a new UIDVALIDITY), the existing row
// moved to its new numbers instead of a second copy.
//
// Runs on the caller's connection and thread and never begins, commits or rolls back: the sync
// pass and the backfill call it inside their immediate transaction (and roll back on an error),
// the store of a found mail without one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/database.h"
#include "base/error.h"
#include "mail/fetched_message.h"
#include "mail/mime_parse.h"

namespace corvane {

// What storing a message needs that does not depend on the database: its parse, its stable mail
// id, its preview and the row's other values made from the parse alone. Keeps no state and may
// run on any thread, so that a batch can be read on several threads while its rows are written
// on one connection, which then only binds them.
struct ReadMessage {
    std::optional<ParsedMessage> parsed;  // none when the parser rejected the message
    std::string mail_id;
    std::string preview;
    // Of a parsed message: its address lists as the row holds them (JSON).
    std::string to_json, cc_json, bcc_json, reply_to_json;
    // The delivery time, or else the Date header's, as the row holds it; none when the message
    // has neither (the row then takes the time it is stored).
    std::optional<std::string> received_at;
};
ReadMessage read_fetched_message(const FetchedMessage& message);

// Stores `message` of the INBOX of `mailbox_id` under `uid_validity`.
//
// With `known_id` (the gateway's id of the mail) the row gets that id and `registered` 1, and no
// re-key is tried. Without it the row gets a new random id, unless a row of this mailbox with the
// same stable mail id (or, failing that, the same Message-ID), subject and sender address stands
// under another UIDVALIDITY and none yet at the new numbers: that row is moved there, keeping its
// stable id (`registered` back to 0), and nothing is inserted.
//
// A message the parser rejects is still kept, as a row with its raw source, size and received time,
// an empty subject and no parsed fields or bodies, so that it stays visible and can be parsed
// again.
//
// True when a new message row was inserted; false for a re-keyed row or one that exists already
// (same id, or same mailbox, folder, UIDVALIDITY and UID), which leaves its attachments as they
// were. Errors carry SQLite's message; rows written before the failure stay in the caller's
// transaction.
//
// `rekey_possible`, when given, is `inbox_rekey_possible`'s answer for this mailbox and
// UIDVALIDITY, asked in the same transaction; without it the store asks itself.
Result<bool> store_fetched_messages(Db& db, std::string_view mailbox_id, std::uint32_t uid_validity,
                                    const FetchedMessage& message,
                                    const std::optional<std::string>& known_id,
                                    std::optional<bool> rekey_possible = std::nullopt);

// The same with the message already read by `read_fetched_message`.
Result<bool> store_read_message(Db& db, std::string_view mailbox_id, std::uint32_t uid_validity,
                                const FetchedMessage& message, const ReadMessage& read,
                                const std::optional<std::string>& known_id,
                                std::optional<bool> rekey_possible = std::nullopt);

// Whether storing a message of `mailbox_id` under `uid_validity` could move a row instead of
// inserting one: some row of the mailbox's INBOX stands under another UIDVALIDITY. Almost never
// true; asked for every message, it was a cost of each. A caller that stores many messages in
// one transaction asks once, after the transaction began, and hands the answer to each store.
// Stores under `uid_validity` never add a row under another one, so the answer holds to the end of
// that transaction (a true one that the moves made false only costs the lookups, which then find
// nothing). It does not hold beyond it: another writer may add rows between two transactions, and a
// rollback brings back the rows a move took away.
Result<bool> inbox_rekey_possible(Db& db, std::string_view mailbox_id, std::uint32_t uid_validity);

}  // namespace corvane
