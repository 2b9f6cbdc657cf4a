#include "mail/store_message.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include "base/logging.h"
#include "mail/mail_id.h"
#include "mail/mime_parse.h"
#include "base/uuid.h"

namespace corvane {

namespace {

constexpr std::string_view kInbox = "INBOX";

// The "+" keeps SQLite from walking the mailbox's received_at index to save the sort: that reads
// every row of the mailbox (raw source included) for each stored message. With it the lookup
// goes through the (mailbox_id, mail_id) index and sorts the few candidates.
constexpr std::string_view kRekeyLookup =
    "SELECT id FROM email_messages WHERE mailbox_id = ?1 AND folder = ?2 AND mail_id = ?3 "
    "AND uid_validity <> ?4 AND subject = ?5 AND sender_address = ?6 AND NOT EXISTS "
    "(SELECT 1 FROM email_messages WHERE mailbox_id = ?1 AND folder = ?2 AND uid_validity = ?4 "
    "AND uid = ?7) ORDER BY +received_at DESC LIMIT 1";

// A mailbox moved to a new server (or copied there by a program that stamps new dates) keeps its
// messages' Message-IDs but not their delivery times, so the stable id no longer matches; the
// Message-ID with the same subject and sender then names the stored row. As with the stable id,
// only rows that have one qualify: the gateway finds its own copy of a moved row by it.
// The "+"s leave SQLite only the Message-ID index: without them it took the (mailbox_id,
// mail_id) index for "mail_id IS NOT NULL" and read every row of the mailbox, raw source
// included, for each new message (most of a sync pass's store time, growing with the mailbox).
constexpr std::string_view kRekeyByMessageId =
    "SELECT id FROM email_messages WHERE +mailbox_id = ?1 AND +folder = ?2 AND rfc_message_id = ?3 "
    "AND +mail_id IS NOT NULL AND uid_validity <> ?4 AND subject = ?5 AND sender_address = ?6 AND NOT EXISTS "
    "(SELECT 1 FROM email_messages WHERE mailbox_id = ?1 AND folder = ?2 AND uid_validity = ?4 "
    "AND uid = ?7) ORDER BY +received_at DESC LIMIT 1";

// Whether any row of the mailbox's INBOX stands under another UIDVALIDITY, which both lookups
// above require. Almost never (only after a renumbering or a move to another server), so for
// nearly every new mail this one probe replaces two lookups, each of which opened a sorter for
// its ORDER BY. Two ranges of the (mailbox_id, folder, uid_validity, uid) index, so that the
// probe reads a few pages however many rows share the current UIDVALIDITY.
constexpr std::string_view kRekeyPossible =
    "SELECT EXISTS (SELECT 1 FROM email_messages WHERE mailbox_id = ?1 AND folder = ?2 AND "
    "uid_validity < ?3) OR EXISTS (SELECT 1 FROM email_messages WHERE mailbox_id = ?1 AND "
    "folder = ?2 AND uid_validity > ?3)";

constexpr std::string_view kRekey =
    "UPDATE email_messages SET uid_validity = ?2, uid = ?3, registered = 0 WHERE id = ?1";

constexpr std::string_view kInsertMessage =
    "INSERT OR IGNORE INTO email_messages (id, mailbox_id, folder, uid_validity, uid, "
    "rfc_message_id, in_reply_to, references_header, subject, sender_name, sender_address, "
    "to_recipients, cc_recipients, bcc_recipients, reply_to, received_at, body_preview, "
    "body_text, body_html, has_attachments, is_read, size_bytes, raw, created_at, registered, "
    "mail_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, "
    "?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26)";

constexpr std::string_view kInsertAttachment =
    "INSERT INTO email_attachments (id, email_message_id, part_index, filename, content_type, "
    "content_id, is_inline, size_bytes, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";

// The existing row to move to the new numbers, if any.
// `key` is the stable mail id for kRekeyLookup, the Message-ID for kRekeyByMessageId.
Result<std::optional<std::string>> find_rekey_row(
    Db& db, std::string_view lookup, std::string_view mailbox_id, std::string_view key,
    std::uint32_t uid_validity, std::string_view subject, std::string_view sender_address,
    std::uint32_t uid) {
    auto cached = db.prepare_cached(lookup);
    if (!cached) return fail(std::move(cached.error()));
    Stmt& stmt = **cached;
    if (auto bound =
            stmt.bind_all(mailbox_id, kInbox, key, uid_validity, subject, sender_address, uid);
        !bound) {
        return fail(std::move(bound.error()));
    }
    auto step = stmt.step();
    if (!step) return fail(std::move(step.error()));
    std::optional<std::string> found;
    if (*step == Stmt::Step::row) found = stmt.column_text(0);
    stmt.reset();  // ends the read, so the kept statement holds no snapshot open
    return found;
}

// Binds a text or blob without copying it: the bytes must stay as they are until the statement
// has run and been reset. The source, text and HTML of a mail are most of its bytes; copying
// each into the statement only for SQLite to copy it again into the row was a cost per mail.
Result<> bind_borrowed(Db& db, Stmt& stmt, int index, std::string_view bytes, bool blob) {
    // A null data pointer would bind NULL; an empty value must stay an empty value.
    const char* data = bytes.data() != nullptr ? bytes.data() : "";
    const int rc = blob ? sqlite3_bind_blob64(stmt.handle(), index, data, bytes.size(), SQLITE_STATIC)
                        : sqlite3_bind_text64(stmt.handle(), index, data, bytes.size(),
                                              SQLITE_STATIC, SQLITE_UTF8);
    if (rc != SQLITE_OK) return fail(sqlite3_errmsg(db.handle()));
    return {};
}

}  // namespace

Result<bool> inbox_rekey_possible(Db& db, std::string_view mailbox_id, std::uint32_t uid_validity) {
    auto cached = db.prepare_cached(kRekeyPossible);
    if (!cached) return fail(std::move(cached.error()));
    Stmt& stmt = **cached;
    if (auto bound = stmt.bind_all(mailbox_id, kInbox, uid_validity); !bound) {
        return fail(std::move(bound.error()));
    }
    auto step = stmt.step();
    if (!step) return fail(std::move(step.error()));
    const bool possible = *step == Stmt::Step::row && stmt.column_int64(0) != 0;
    stmt.reset();  // ends the read, so the kept statement holds no snapshot open
    return possible;
}

ReadMessage read_fetched_message(const FetchedMessage& message) {
    ReadMessage read;
    read.parsed = parse_message(message.raw);
    const std::string delivery_time =
        message.received_at ? format_mail_id_time(*message.received_at) : "";
    read.mail_id = derive_mail_id(message.raw, delivery_time);
    if (read.parsed) {
        read.preview = make_body_preview(read.parsed->text);
        read.to_json = mail_addresses_json(read.parsed->to);
        read.cc_json = mail_addresses_json(read.parsed->cc);
        read.bcc_json = mail_addresses_json(read.parsed->bcc);
        read.reply_to_json = mail_addresses_json(read.parsed->reply_to);
    }
    if (message.received_at) {
        read.received_at = format_rfc3339_millis(*message.received_at);
    } else if (read.parsed && read.parsed->date) {
        read.received_at = format_rfc3339_millis(*read.parsed->date);
    }
    return read;
}

Result<bool> store_fetched_messages(Db& db, std::string_view mailbox_id, std::uint32_t uid_validity,
                                    const FetchedMessage& message,
                                    const std::optional<std::string>& known_id,
                                    std::optional<bool> rekey_possible) {
    return store_read_message(db, mailbox_id, uid_validity, message, read_fetched_message(message),
                              known_id, rekey_possible);
}

Result<bool> store_read_message(Db& db, std::string_view mailbox_id, std::uint32_t uid_validity,
                                const FetchedMessage& message, const ReadMessage& read,
                                const std::optional<std::string>& known_id,
                                std::optional<bool> rekey_possible) {
    const std::optional<ParsedMessage>& parsed = read.parsed;
    if (!parsed) {
        log_line(fmt::format("[SYNC] 邮箱 {} UID {} 解析失败，只存原文", mailbox_id, message.uid));
    }
    const std::string& mail_id = read.mail_id;
    const std::string_view sender_address =
        parsed && parsed->sender ? std::string_view(parsed->sender->address) : std::string_view();
    const std::string_view subject = parsed ? std::string_view(parsed->subject) : std::string_view();

    std::string id;
    bool registered = known_id.has_value();
    if (known_id) {
        id = *known_id;
    } else {
        if (!rekey_possible) {
            auto asked = inbox_rekey_possible(db, mailbox_id, uid_validity);
            if (!asked) return fail(std::move(asked.error()));
            rekey_possible = *asked;
        }
        const bool possible = *rekey_possible;
        Result<std::optional<std::string>> existing = std::optional<std::string>();
        if (possible) {
            existing = find_rekey_row(db, kRekeyLookup, mailbox_id, mail_id, uid_validity,
                                      subject, sender_address, message.uid);
            if (!existing) return fail(std::move(existing.error()));
        }
        if (possible && !*existing && parsed && parsed->message_id &&
            !parsed->message_id->empty()) {
            existing = find_rekey_row(db, kRekeyByMessageId, mailbox_id, *parsed->message_id,
                                      uid_validity, subject, sender_address, message.uid);
            if (!existing) return fail(std::move(existing.error()));
        }
        if (*existing) {
            // Kept per connection: after a renumbering every message of the mailbox comes
            // through here, and preparing the statement cost more than running it.
            auto rekey = db.prepare_cached(kRekey);
            if (!rekey) return fail(std::move(rekey.error()));
            if (auto bound = (*rekey)->bind_all(**existing, uid_validity, message.uid); !bound) {
                return fail(std::move(bound.error()));
            }
            if (auto ran = (*rekey)->run(); !ran) return fail(std::move(ran.error()));
            return false;
        }
        id = new_uuid_v4();
    }

    std::string created_at = now_rfc3339_millis();
    const std::string& received_at = read.received_at ? *read.received_at : created_at;

    // Kept per connection: preparing these costs about as much as storing a small message.
    auto insert = db.prepare_cached(kInsertMessage);
    if (!insert) return fail(std::move(insert.error()));
    Result<> bound;
    if (parsed) {
        bool has_attachments = false;
        for (const ParsedAttachment& a : parsed->attachments) has_attachments |= !a.is_inline;
        std::optional<std::string> sender_name;
        if (parsed->sender && !parsed->sender->name.empty()) sender_name = parsed->sender->name;
        bound = (*insert)->bind_all(
            id, mailbox_id, kInbox, uid_validity, message.uid, parsed->message_id,
            parsed->in_reply_to, parsed->references, parsed->subject, sender_name, sender_address,
            read.to_json, read.cc_json, read.bcc_json, read.reply_to_json, received_at,
            read.preview, std::nullopt, std::nullopt, has_attachments ? 1 : 0,
            message.seen ? 1 : 0, message.raw.size(), std::nullopt, created_at,
            registered ? 1 : 0, mail_id);
        // The big values borrowed: `read` and `message` outlive the run below.
        if (bound) bound = bind_borrowed(db, **insert, 18, parsed->text, false);
        if (bound && parsed->html) bound = bind_borrowed(db, **insert, 19, *parsed->html, false);
    } else {
        // Kept unparsed: no bodies, no preview, the column defaults for the parsed fields.
        bound = (*insert)->bind_all(id, mailbox_id, kInbox, uid_validity, message.uid, std::nullopt,
                                 std::nullopt, std::nullopt, "", std::nullopt, "", "[]", "[]", "[]",
                                 "[]", received_at, std::nullopt, std::nullopt, std::nullopt, 0,
                                 message.seen ? 1 : 0, message.raw.size(), std::nullopt,
                                 created_at, registered ? 1 : 0, mail_id);
    }
    if (bound) bound = bind_borrowed(db, **insert, 23, message.raw, true);
    if (!bound) return fail(std::move(bound.error()));
    auto ran = (*insert)->run();
    (*insert)->reset();  // lets go of the borrowed bytes before they go
    if (!ran) return fail(std::move(ran.error()));
    if (db.changes() == 0) return false;

    if (parsed && !parsed->attachments.empty()) {
        auto attach = db.prepare_cached(kInsertAttachment);
        if (!attach) return fail(std::move(attach.error()));
        for (const ParsedAttachment& a : parsed->attachments) {
            (*attach)->reset();
            if (auto b =
                    (*attach)->bind_all(new_uuid_v4(), id, a.part_index, a.filename, a.content_type,
                                     a.content_id, a.is_inline ? 1 : 0, a.size, created_at);
                !b) {
                return fail(std::move(b.error()));
            }
            if (auto ran = (*attach)->run(); !ran) return fail(std::move(ran.error()));
        }
    }
    return true;
}

}  // namespace corvane
