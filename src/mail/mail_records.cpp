/*
 * Keeps the local mail rows and the gateway's email_messages table in step. Unregistered local
 * rows go to the gateway in chunks, are matched there by provider id or mail id or else inserted,
 * and then take over the gateway's id locally. In the other direction, deletions, purges and
 * restores found on the gateway are applied to the local rows. Mails that an INBOX listing no
 * longer shows are first marked missing on the gateway, and a later step searches the mailbox for
 * them. The local registered flag is set last, after the gateway has answered, so an interrupted
 * registration can simply be repeated.
 */
#include "mail/mail_records.h"

#include <set>
#include <unordered_set>

#include "mail/mail_context.h"
#include "gateway/config.h"
#include "gateway/failures.h"
#include "base/logging.h"
#include "mail/cleaned_body_cache.h"
#include "mail/other_folders.h"
#include "mail/sync_pass.h"
#include "base/sha256.h"
#include "base/unicode.h"

namespace corvane {

namespace {

// 30 days (30 × 86,400 s), counted from deleted_at.
constexpr std::chrono::seconds kBinRetention{2'592'000};
// 31 days, one more than kBinRetention. A deletion older than this is missing from the gateway
// listing, so a local bin row that belongs to it is checked by id at the end of
// follow_remote_deletions.
constexpr std::chrono::seconds kRemoteDeletionWindow{2'678'400};
// Rows per registration round and ids per PATCH: 250 ids go out as 100, 100 and 50.
constexpr std::size_t kRegisterChunk = 100;
// The most mails one resolve_missing_emails call searches for. The others keep their missing mark
// and can come up in a later call.
constexpr std::size_t kMissingCandidates = 20;
// The paging loops take a page with fewer rows than this as the last one, so the gateway has to be
// able to return this many rows at once.
constexpr std::size_t kPage = 1000;
constexpr const char* kNoSubject = "（无主题）";

// A missing key, a null and a value of another type all become "", so a caller that must tell
// absent from empty has to look at the row itself.
std::string text_or_empty(const nlohmann::json& row, const char* key) {
    auto found = row.find(key);
    return found != row.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The third argument turns parse exceptions off: malformed text gives a discarded value, which is
// not an array. That case and valid JSON of another kind, such as {"a":1}, both end as [].
nlohmann::json json_list_column(const std::string& text) {
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    return parsed.is_array() ? parsed : nlohmann::json::array();
}

// One local mail on its way to the gateway. `body` is the JSON that is inserted; the ids beside it
// serve to find the gateway row and to lead its id back to the local row.
struct RegistrationRow {
    std::string local_id;
    std::string provider_message_id;
    std::optional<std::string> mail_id;
    nlohmann::json body;
    // Whether the raw source carries the origin header; `platform_notification` in the body is
    // settled from it once the platform's own senders are known.
    bool origin_header = false;
};

// The loader below reads these columns by position (raw is 15, mail_id is 16), so a change of
// order here must be made there too. The registered test is repeated because the id was listed
// earlier, on another connection.
constexpr const char* kLoadForRegistration =
    "SELECT uid_validity, uid, rfc_message_id, in_reply_to, references_header, subject, "
    "sender_name, sender_address, to_recipients, cc_recipients, bcc_recipients, reply_to, "
    "received_at, has_attachments, is_read, raw, mail_id FROM email_messages WHERE id = ?1 AND "
    "registered = 0";

// Builds the gateway body from one local row. An empty optional is no error: the row was removed
// or registered since its id was listed, and the caller passes over it.
Result<std::optional<RegistrationRow>> load_email_for_registration(Db& db,
                                                                   const RequestContext& context,
                                                                   const std::string& mailbox_id,
                                                                   const std::string& local_id,
                                                                   std::string_view status) {
    auto stmt = db.prepare(kLoadForRegistration);
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto bound = stmt->bind_all(local_id); !bound) return fail(std::move(bound.error()));
    auto step = stmt->step();
    if (!step) return fail(std::move(step.error()));
    if (*step != Stmt::Step::row) return std::optional<RegistrationRow>{};

    RegistrationRow row;
    row.local_id = local_id;
    // UIDVALIDITY and UID joined, since a UID is unique only under its UIDVALIDITY: 17 and 4021
    // give "17:4021". The renumbering step, uid_of_provider_id and mark_inbox_missing all take
    // this form apart or match on it.
    row.provider_message_id = fmt::format("{}:{}", stmt->column_int64(0), stmt->column_int64(1));
    row.mail_id = stmt->column_optional_text(16);
    std::string subject = stmt->column_text(5);
    // A subject of nothing but white space counts as none. The placeholder is also what a
    // renumbered mail's subject is compared with on the gateway, so changing its text would stop
    // such mails from being recognised.
    if (trim_unicode_space(subject).empty()) subject = kNoSubject;
    const std::string sender = stmt->column_text(7);
    auto to = json_list_column(stmt->column_text(8));
    auto cc = json_list_column(stmt->column_text(9));
    // To first, then Cc. The entries are copied here because both lists are moved into their own
    // fields further down.
    nlohmann::json recipients = nlohmann::json::array();
    for (const auto& r : to) recipients.push_back(r);
    for (const auto& r : cc) recipients.push_back(r);
    auto optional_text = [](const std::optional<std::string>& v) -> nlohmann::json {
        return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
    };
    // Either header can name several messages. Of In-Reply-To only the first id is kept, of
    // References the whole list; an empty list is sent as null.
    auto in_reply_to = parse_message_id_list(stmt->column_text(3));
    auto references = parse_message_id_list(stmt->column_text(4));
    const bool has_raw = !stmt->column_is_null(15);

    nlohmann::json& b = row.body;
    b["organization_id"] = context.organization_id;
    b["team_id"] = context.team_id;
    b["mailbox_id"] = mailbox_id;
    b["provider_message_id"] = row.provider_message_id;
    b["thread_id"] = nullptr;
    b["sender_name"] = optional_text(stmt->column_optional_text(6));
    // The gateway row gets the placeholder instead of an empty sender. The renumbering step
    // compares this value, not the local column.
    b["sender_address"] = sender.empty() ? std::string(kPlaceholderSender) : sender;
    b["recipients"] = std::move(recipients);
    b["to_recipients"] = std::move(to);
    b["cc_recipients"] = std::move(cc);
    b["bcc_recipients"] = json_list_column(stmt->column_text(10));
    b["reply_to"] = json_list_column(stmt->column_text(11));
    b["rfc_message_id"] = optional_text(stmt->column_optional_text(2));
    b["in_reply_to"] =
        in_reply_to.empty() ? nlohmann::json(nullptr) : nlohmann::json(in_reply_to[0]);
    b["reference_ids_json"] =
        references.empty() ? nlohmann::json(nullptr) : nlohmann::json(references);
    // Without a raw source there is no header to find, so the mail counts as ordinary. The false
    // below is provisional for mails that do carry the header: register_pending_emails replaces it
    // before the row is sent.
    row.origin_header = has_raw && raw_has_header(stmt->column_bytes(15), "X-Corvane-Origin");
    b["platform_notification"] = false;
    b["subject"] = subject;
    b["received_at"] = stmt->column_text(12);
    b["has_attachments"] = stmt->column_int64(13) != 0;
    b["is_read"] = stmt->column_int64(14) != 0;
    b["processing_status"] = status;
    // Hashed over the subject after the placeholder was put in, but over the sender as stored,
    // before its placeholder. The provider id is part of it, so the same mail under a new
    // UIDVALIDITY has another hash.
    b["content_hash"] = sha256_hex(
        fmt::format("{}:{}:{}:{}", mailbox_id, row.provider_message_id, subject, sender));
    b["mail_id"] = optional_text(row.mail_id);
    return std::optional(std::move(row));
}

// Provider message id to gateway id for the rows of this mailbox that already exist.
tl::expected<std::map<std::string, std::string>, ApiError> lookup_provider_ids(
    const RequestContext& context, const std::string& mailbox_id,
    const std::vector<std::string>& provider_ids, const char* select) {
    GatewayQuery query;
    query.query_param("select", select)
        .query_filter("mailbox_id", "eq", mailbox_id)
        .query_param_number("limit", kPage);
    auto rows = gateway_select_in_chunks(*context.tables, context.access_token, "email_messages",
                                         "provider_message_id", provider_ids, query);
    if (!rows) return tl::unexpected(map_gateway_error(std::move(rows.error())));
    std::map<std::string, std::string> map;
    for (const auto& row : *rows) {
        auto pid = row.find("provider_message_id");
        auto id = row.find("id");
        // A row without both ids as text cannot be mapped and is left out, which for the caller is
        // the same as not found.
        if (pid == row.end() || id == row.end() || !pid->is_string() || !id->is_string()) continue;
        map[pid->get<std::string>()] = id->get<std::string>();
    }
    return map;
}

// Finds or creates a gateway row for each given mail, in three steps: by provider id, by mail id
// under an older UIDVALIDITY, and by insert. A mail may be absent from the answer when no id was
// found for it. An error ends the call, but changes already made on the gateway stay; a repeated
// call finds those rows by their provider id.
tl::expected<std::map<std::string, std::string>, ApiError> register_rows_with_gateway(
    const RequestContext& context, const std::string& mailbox_id,
    const std::vector<RegistrationRow>& rows) {
    std::vector<std::string> provider_ids;
    for (const auto& r : rows) provider_ids.push_back(r.provider_message_id);

    GatewayQuery query;
    query.query_param("select", "id,provider_message_id,mail_id")
        .query_filter("mailbox_id", "eq", mailbox_id)
        .query_param_number("limit", kPage);
    auto existing =
        gateway_select_in_chunks(*context.tables, context.access_token, "email_messages",
                                 "provider_message_id", provider_ids, query);
    if (!existing) return tl::unexpected(map_gateway_error(std::move(existing.error())));
    std::map<std::string, std::string> map;
    for (const auto& found : *existing) {
        const std::string pid = text_or_empty(found, "provider_message_id");
        const std::string id = text_or_empty(found, "id");
        if (!found.contains("provider_message_id") || !found["provider_message_id"].is_string() ||
            !found.contains("id") || !found["id"].is_string()) {
            continue;
        }
        auto local = std::find_if(rows.begin(), rows.end(), [&](const RegistrationRow& r) {
            return r.provider_message_id == pid;
        });
        // Brings the gateway's mail_id up to the local one; a null there reads as "" and so
        // differs. A local row without a mail id leaves the gateway's value alone.
        if (local != rows.end() && local->mail_id &&
            text_or_empty(found, "mail_id") != *local->mail_id) {
            GatewayQuery patch;
            patch.query_filter("id", "eq", id);
            auto patched = gateway_write(*context.tables, context.access_token, "PATCH",
                                         "email_messages", patch, {{"mail_id", *local->mail_id}});
            if (!patched) return tl::unexpected(map_gateway_error(std::move(patched.error())));
        }
        map[pid] = id;
    }

    // A renumbered mailbox: rows registered under an older UIDVALIDITY are found by their
    // stable mail id and moved to the new numbers instead of being registered a second time.
    std::vector<std::string> missing_mail_ids;
    // A row without a mail id cannot be traced across a renumbering and goes straight on to the
    // insert.
    for (const auto& r : rows) {
        if (!map.contains(r.provider_message_id) && r.mail_id)
            missing_mail_ids.push_back(*r.mail_id);
    }
    if (!missing_mail_ids.empty()) {
        GatewayQuery by_mail_id;
        by_mail_id.query_param("select", "id,provider_message_id,mail_id,subject,sender_address")
            .query_filter("mailbox_id", "eq", mailbox_id)
            .query_param_number("limit", kPage);
        auto candidates =
            gateway_select_in_chunks(*context.tables, context.access_token, "email_messages",
                                     "mail_id", missing_mail_ids, by_mail_id);
        if (!candidates) return tl::unexpected(map_gateway_error(std::move(candidates.error())));
        // Gateway ids already taken over in this round. Two local copies of one message can share
        // mail id, subject and sender, and without this both could move the same gateway row.
        std::set<std::string> claimed;
        std::map<std::string, std::string> moved;
        // A missing key reads as null, so absent and null compare equal, while null and "" stay
        // different, unlike with text_or_empty.
        auto member = [](const nlohmann::json& row, const char* key) {
            auto found = row.find(key);
            return found == row.end() ? nlohmann::json(nullptr) : *found;
        };
        for (const auto& r : rows) {
            if (map.contains(r.provider_message_id) || !r.mail_id) continue;
            // The UIDVALIDITY part of the new number: "17" from "17:4021".
            const std::string prefix =
                r.provider_message_id.substr(0, r.provider_message_id.find(':'));
            const nlohmann::json* chosen = nullptr;
            for (const auto& c : *candidates) {
                const auto pid = member(c, "provider_message_id");
                const auto id = member(c, "id");
                // The mail id alone does not decide: subject and sender must agree as well before
                // a gateway row is given another number.
                if (member(c, "mail_id") != nlohmann::json(*r.mail_id) ||
                    member(c, "subject") != member(r.body, "subject") ||
                    member(c, "sender_address") != member(r.body, "sender_address") ||
                    !pid.is_string() || !id.is_string() ||
                    claimed.contains(id.get<std::string>())) {
                    continue;
                }
                const std::string text = pid.get<std::string>();
                const auto colon = text.find(':');
                // A row under the same UIDVALIDITY is another message in the current numbering,
                // for example a second copy, and not this mail's old entry. With prefix "17",
                // "12:88" may be moved but "17:88" may not.
                if (colon != std::string::npos && text.substr(0, colon) == prefix) continue;
                chosen = &c;
                break;
            }
            if (chosen == nullptr) continue;
            const std::string server_id = (*chosen)["id"].get<std::string>();
            const std::string old_pid = (*chosen)["provider_message_id"].get<std::string>();
            // The old number is part of the filter, so the PATCH takes effect only if the row
            // still has the number read above. If another client has moved it meanwhile, no row
            // matches and the empty answer is passed over below.
            GatewayQuery guard;
            guard.query_filter("id", "eq", server_id)
                .query_filter("provider_message_id", "eq", old_pid);
            auto patched =
                gateway_write(*context.tables, context.access_token, "PATCH", "email_messages",
                              guard, {{"provider_message_id", r.provider_message_id}});
            if (!patched) {
                // The new number already belongs to another gateway row. This mail stays unmapped
                // and falls through to the insert, where a duplicate is tolerated and the existing
                // row's id is looked up.
                if (is_duplicate_key_error(patched.error())) continue;
                return tl::unexpected(map_gateway_error(std::move(patched.error())));
            }
            if (patched->empty()) continue;  // the gateway row changed meanwhile
            log_line(fmt::format("[SYNC] 邮箱 {} 重建过索引：{} → {}，沿用服务端邮件 {}",
                                 mailbox_id, old_pid, r.provider_message_id, server_id));
            claimed.insert(server_id);
            moved[r.provider_message_id] = server_id;
        }
        map.insert(moved.begin(), moved.end());
    }

    nlohmann::json inserts = nlohmann::json::array();
    std::vector<std::string> inserted_ids;
    // What neither step has mapped is new to the gateway. The provider ids are kept beside the
    // bodies for the lookup after the insert.
    for (const auto& r : rows) {
        if (map.contains(r.provider_message_id)) continue;
        inserts.push_back(r.body);
        inserted_ids.push_back(r.provider_message_id);
    }
    if (!inserts.empty()) {
        auto posted =
            gateway_insert(*context.tables, context.access_token, "email_messages", inserts);
        if (!posted) {
            // A duplicate means that at least one of the rows exists by now, for instance
            // registered by another device. The rows are then sent one at a time, so that one
            // duplicate does not hold up the others; any other error still ends the call.
            if (!is_duplicate_key_error(posted.error())) {
                return tl::unexpected(map_gateway_error(std::move(posted.error())));
            }
            for (const auto& body : inserts) {
                auto one =
                    gateway_insert(*context.tables, context.access_token, "email_messages", body);
                if (!one && !is_duplicate_key_error(one.error())) {
                    return tl::unexpected(map_gateway_error(std::move(one.error())));
                }
            }
        }
        // The ids are read back rather than taken from the insert's answer, because rows passed
        // over as duplicates were created by someone else and would have no id there.
        auto after =
            lookup_provider_ids(context, mailbox_id, inserted_ids, "id,provider_message_id");
        if (!after) return tl::unexpected(std::move(after.error()));
        for (auto& [pid, id] : *after) map[pid] = id;
    }
    return map;
}

// "17:4021" gives 4021. Text without a colon gives nothing, and the caller skips that row.
std::optional<std::uint32_t> uid_of_provider_id(std::string_view pid) {
    auto colon = pid.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    return read_u32_text(pid.substr(colon + 1));
}

// PATCH of `ids` (100 per request) within the context's space.
tl::expected<void, ApiError> patch_ids(const RequestContext& context,
                                       const std::vector<std::string>& ids,
                                       const nlohmann::json& body) {
    // No ids, no request. When a chunk fails, the chunks before it stay written, so the body
    // should be one that can be sent again.
    for (std::size_t at = 0; at < ids.size(); at += kRegisterChunk) {
        std::vector<std::string> chunk(
            ids.begin() + static_cast<std::ptrdiff_t>(at),
            ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), at + kRegisterChunk)));
        GatewayQuery query = scope_filter(context);
        query.query_in_strings("id", chunk);
        auto written = gateway_write(*context.tables, context.access_token, "PATCH",
                                     "email_messages", query, body);
        if (!written) return tl::unexpected(map_gateway_error(std::move(written.error())));
    }
    return {};
}

}  // namespace

// A failed read, a missing row and a blank address all give no value; only the failure is logged.
// Registration therefore goes on without the configured address. The result is trimmed and
// lower-cased because is_platform_notification compares it in that form.
std::optional<std::string> fetch_platform_sender(const RequestContext& context,
                                                 std::string_view log_tag) {
    GatewayQuery query;
    query.query_param("select", "from_email").query_filter("singleton_key", "eq", "default");
    auto row = gateway_select_one(*context.tables, context.access_token,
                                  "platform_smtp_configurations", query);
    if (!row) {
        log_line(fmt::format("{} 读取平台发信地址失败：{}", log_tag, format_table_api_error(row.error())));
        return std::nullopt;
    }
    if (!*row) return std::nullopt;
    const std::string address = ascii_lower(trim_unicode_space(text_or_empty(**row, "from_email")));
    if (address.empty()) return std::nullopt;
    return address;
}

// Needs both the origin header and one of the platform's own addresses as sender. Only the mail's
// address is normalised here, so those in `senders` must already be trimmed and in lower case. An
// empty no-reply address is never compared, and a mail without a sender never matches.
bool is_platform_notification(bool has_origin_header, std::string_view sender_address,
                              const PlatformSenders& senders) {
    if (!has_origin_header) return false;
    const std::string sender = ascii_lower(trim_unicode_space(sender_address));
    if (sender.empty()) return false;
    return (!senders.no_reply.empty() && sender == senders.no_reply) ||
           (senders.configured && sender == *senders.configured);
}

// Empties one mail but keeps its row. The attachments and the cleaned body are dropped without a
// look at deleted_at, so callers must pass only mails that are in the bin, as both do here. The
// row's purged_at is set last: if an earlier step fails, the mail still counts as unpurged and a
// later sweep takes it again. Answers 1, or 0 when the row was already purged or is not in the
// bin.
Result<std::size_t> purge_local_email_content(Db& db, const std::string& id, SysTime now) {
    auto drop = db.prepare("DELETE FROM email_attachments WHERE email_message_id = ?1");
    if (!drop) return fail(std::move(drop.error()));
    if (auto ran = drop->bind_all(id).and_then([&] { return drop->run(); }); !ran) {
        return fail(std::move(ran.error()));
    }
    // The cleaned copy of the body goes with the body.
    if (auto dropped = drop_cleaned_body(db, id); !dropped) return fail(std::move(dropped.error()));
    // The row itself remains with its ids, so the mail is still known as deleted. The purged_at
    // test keeps the first purge time when the call is repeated.
    auto clear = db.prepare(
        "UPDATE email_messages SET raw = NULL, body_text = NULL, body_html = NULL, "
        "body_preview = NULL, purged_at = ?2\n         WHERE id = ?1 AND deleted_at IS NOT "
        "NULL AND purged_at IS NULL");
    if (!clear) return fail(std::move(clear.error()));
    if (auto ran = clear->bind_all(id, format_rfc3339_millis(now)).and_then([&] {
            return clear->run();
        });
        !ran) {
        return fail(std::move(ran.error()));
    }
    // This is the count of the last statement, so nothing may write on the connection between the
    // UPDATE and this line.
    return static_cast<std::size_t>(db.changes());
}

// Purges what has been in the bin for more than 30 days, for either registered or unregistered
// rows. The first failure ends the sweep; mails purged before it stay purged unless the caller
// holds a transaction.
Result<std::size_t> purge_expired_deleted_emails(Db& db, SweepRows rows, SysTime now) {
    // With now at noon on 31 March the cutoff is noon on 1 March. SQL compares the two as text,
    // which follows time order only while deleted_at is written in this same format. A mail
    // deleted exactly at the cutoff is kept.
    const std::string cutoff = format_rfc3339_millis(now - kBinRetention);
    // The ids are collected and the SELECT closed before anything is purged, so the purge does not
    // alter rows that an open query is still walking through.
    std::vector<std::string> ids;
    {
        auto stmt = db.prepare(
            "SELECT id FROM email_messages WHERE deleted_at IS NOT NULL AND purged_at IS NULL AND "
            "deleted_at < ?1 AND registered = ?2");
        if (!stmt) return fail(std::move(stmt.error()));
        if (auto bound = stmt->bind_all(cutoff, rows == SweepRows::registered ? 1 : 0); !bound) {
            return fail(std::move(bound.error()));
        }
        for (;;) {
            auto step = stmt->step();
            if (!step) return fail(std::move(step.error()));
            if (*step == Stmt::Step::done) break;
            ids.push_back(stmt->column_text(0));
        }
    }
    std::size_t purged = 0;
    for (const std::string& id : ids) {
        auto done = purge_local_email_content(db, id, now);
        if (!done) return fail(std::move(done.error()));
        purged += *done;
    }
    return purged;
}

// Gives local rows their gateway ids and marks them registered, in one transaction. Each pair is
// local id, then gateway id. The answer counts the rows marked, which is less than the number of
// pairs when an id was taken or a local row has gone.
Result<std::size_t> remap_local_email_id(
    Db& db, const std::vector<std::pair<std::string, std::string>>& pairs) {
    if (pairs.empty()) return std::size_t{0};
    // The row and the rows that point at it change ids one after the other, so the references
    // are not checked in between; nothing else writes on this connection meanwhile.
    if (auto off = db.exec("PRAGMA foreign_keys = OFF"); !off) return fail(std::move(off.error()));
    auto body = [&]() -> Result<std::size_t> {
        // Immediate: the remap reads before it writes, and a deferred transaction whose snapshot
        // another connection overtook would fail at its first write instead of waiting.
        auto transaction = begin_immediate(db);
        if (!transaction) return fail(std::move(transaction.error()));
        std::size_t count = 0;
        for (const auto& [local, server] : pairs) {
            // A row that already has the gateway's id needs only the mark. The check for a taken
            // id would find the row itself and skip it.
            if (local != server) {
                auto taken = db.query_exists(
                    "SELECT EXISTS (SELECT 1 FROM email_messages WHERE id = ?1)", server);
                if (!taken) return fail(std::move(taken.error()));
                // Moving the row would put two mails under one id. Only this pair is passed over:
                // its row stays unregistered, and a later registration call picks it up again.
                if (*taken) {
                    log_line(fmt::format("[SYNC] 服务端邮件 {} 在本机已有另一封，{} 先不登记",
                                         server, local));
                    continue;
                }
                // With foreign keys off, SQLite neither cascades the new id nor reports a
                // reference left behind. A new table that points at a mail must therefore be added
                // to this list.
                for (const char* sql :
                     {"UPDATE email_messages SET id = ?2 WHERE id = ?1",
                      "UPDATE email_attachments SET email_message_id = ?2 WHERE email_message_id = "
                      "?1",
                      "UPDATE email_handling_events SET email_message_id = ?2 WHERE "
                      "email_message_id = ?1",
                      "UPDATE sent_email_messages SET source_email_message_id = ?2 WHERE "
                      "source_email_message_id = ?1",
                      "UPDATE email_clean_bodies SET email_message_id = ?2 WHERE "
                      "email_message_id = ?1"}) {
                    auto stmt = db.prepare(sql);
                    if (!stmt) return fail(std::move(stmt.error()));
                    if (auto ran =
                            stmt->bind_all(local, server).and_then([&] { return stmt->run(); });
                        !ran) {
                        return fail(std::move(ran.error()));
                    }
                }
            }
            // Looked up by the gateway id, since the row has just taken it. If the local row was
            // deleted meanwhile, nothing matches and the pair adds 0 to the count.
            auto mark = db.prepare("UPDATE email_messages SET registered = 1 WHERE id = ?1");
            if (!mark) return fail(std::move(mark.error()));
            if (auto ran = mark->bind_all(server).and_then([&] { return mark->run(); }); !ran) {
                return fail(std::move(ran.error()));
            }
            count += static_cast<std::size_t>(db.changes());
        }
        if (auto committed = transaction->commit(); !committed) {
            return fail(std::move(committed.error()));
        }
        return count;
    };
    // The result is held until the checks are on again, so a failed remap does not leave the
    // connection without them. An error from switching them on replaces the result.
    auto result = body();
    if (auto on = db.exec("PRAGMA foreign_keys = ON"); !on) return fail(std::move(on.error()));
    return result;
}

// Registers a mailbox's unregistered, unpurged mails, oldest first: list the ids, then for each
// 100 load, send and remap. Without a filter it takes them all; a filter with no UIDs takes none.
// When a later chunk fails the call answers the error, but the earlier chunks stay registered, and
// the next call continues with what is left.
ApiResult<std::size_t> register_pending_emails(const MailContext& mail, const std::string& mailbox_id,
                                               std::string_view processing_status,
                                               const std::optional<RegistrationFilter>& filter) {
    std::unordered_set<std::uint32_t> wanted_uids;
    if (filter) wanted_uids.insert(filter->uids.begin(), filter->uids.end());
    const std::filesystem::path db_path = mail.db_path ? *mail.db_path : std::filesystem::path();
    std::vector<std::string> ids;
    {
        auto db = open_database(db_path);
        if (!db) return refuse(internal_error_reply(db.error()));
        // Left to itself SQLite walks the mailbox's received_at index to save the sort, reading
        // every row of the mailbox (raw sources included) to find the few unregistered ones.
        auto stmt = db->prepare(
            "SELECT id, uid_validity, uid FROM email_messages INDEXED BY "
            "email_messages_unregistered WHERE mailbox_id = ?1 AND registered = 0 AND purged_at "
            "IS NULL ORDER BY received_at");
        if (!stmt) return refuse(api_internal_error(stmt.error()));
        if (auto bound = stmt->bind_all(mailbox_id); !bound) {
            return refuse(api_internal_error(bound.error()));
        }
        for (;;) {
            auto step = stmt->step();
            if (!step) return refuse(api_internal_error(step.error()));
            if (*step == Stmt::Step::done) break;
            // The UID counts only together with its UIDVALIDITY: a filter for 17 with UID 5 takes
            // the row 17:5 and not 12:5.
            if (filter && (stmt->column_int64(1) != filter->uid_validity ||
                           !wanted_uids.contains(static_cast<std::uint32_t>(stmt->column_int64(2))))) {
                continue;
            }
            ids.push_back(stmt->column_text(0));
        }
    }
    // Tested before the request context is asked for, so a mailbox with nothing to register
    // answers 0 even when no context can be had.
    if (ids.empty()) return std::size_t{0};

    auto context = mail_request_context(mail);
    if (!context) return refuse(std::move(context.error()));

    // Read once per call, and only when some mail carries the origin header.
    PlatformSenders senders{platform_no_reply_address(), std::nullopt};
    // Set after a failed read too, so the failure is logged once and not repeated for each mail of
    // the call.
    bool senders_read = false;

    std::size_t total = 0;
    for (std::size_t at = 0; at < ids.size(); at += kRegisterChunk) {
        // The connection used for loading is closed at the end of the inner block, so none is held
        // open during the gateway requests that follow.
        std::vector<RegistrationRow> rows;
        {
            auto db = open_database(db_path);
            if (!db) return refuse(internal_error_reply(db.error()));
            for (std::size_t i = at; i < std::min(ids.size(), at + kRegisterChunk); ++i) {
                auto row = load_email_for_registration(*db, *context, mailbox_id, ids[i],
                                                       processing_status);
                if (!row) return refuse(api_internal_error(row.error()));
                if (*row) rows.push_back(std::move(**row));
            }
        }
        if (rows.empty()) continue;
        for (RegistrationRow& row : rows) {
            if (!row.origin_header) continue;
            if (!senders_read) {
                senders.configured = fetch_platform_sender(*context);
                senders_read = true;
            }
            row.body["platform_notification"] = is_platform_notification(
                true, text_or_empty(row.body, "sender_address"), senders);
        }
        auto map = register_rows_with_gateway(*context, mailbox_id, rows);
        if (!map) return refuse(std::move(map.error()));
        std::vector<std::pair<std::string, std::string>> pairs;
        // A mail for which the gateway gave no id is left out and stays unregistered, to be tried
        // again by a later call.
        for (const auto& r : rows) {
            auto found = map->find(r.provider_message_id);
            if (found != map->end()) pairs.emplace_back(r.local_id, found->second);
        }
        // The local ids change only after the gateway has its rows. If this step fails, the next
        // call finds those rows by provider id and finishes the remap instead of inserting the
        // mails again.
        auto db = open_database(db_path);
        if (!db) return refuse(internal_error_reply(db.error()));
        auto remapped = remap_local_email_id(*db, pairs);
        if (!remapped) return refuse(api_internal_error(remapped.error()));
        total += *remapped;
    }
    return total;
}

// Compares the gateway's rows under one UIDVALIDITY with the UIDs the server listed, and answers
// how many were marked and how many cleared. With 3, 5 and 9 listed, the row for UID 4 is marked,
// an earlier mark on UID 5 is cleared, and UID 11 is left alone.
ApiResult<std::pair<std::size_t, std::size_t>> mark_inbox_missing(
    const MailContext& mail, const std::string& mailbox_id, std::uint32_t uid_validity,
    const std::vector<std::uint32_t>& uids) {
    // An empty listing proves nothing here and marks no mail. It also has no maximum, so this must
    // come before max_element is dereferenced.
    if (uids.empty()) return std::pair<std::size_t, std::size_t>{0, 0};
    // Rows above the highest listed UID are not judged: such a mail may have arrived after the
    // listing was made.
    const std::uint32_t highest = *std::max_element(uids.begin(), uids.end());
    const std::unordered_set<std::uint32_t> listed(uids.begin(), uids.end());
    auto context = mail_request_context(mail);
    if (!context) return refuse(std::move(context.error()));

    // The ids are only gathered while paging, so a page that fails leaves the marks as they were.
    std::vector<std::string> mark, clear;
    for (std::size_t offset = 0;; offset += kPage) {
        // The "17:%" pattern keeps rows of an older numbering out, whose UIDs say nothing about
        // this listing. The order by id keeps the offsets steady from page to page.
        GatewayQuery query = scope_filter(*context);
        query.query_param("select", "id,provider_message_id,mailbox_missing_at")
            .query_filter("mailbox_id", "eq", mailbox_id)
            .query_filter("provider_message_id", "like", fmt::format("{}:%", uid_validity))
            .query_order("id.asc")
            .query_param_number("limit", kPage)
            .query_param_number("offset", offset);
        auto rows =
            gateway_select(*context->tables, context->access_token, "email_messages", query);
        if (!rows) return refuse(map_gateway_error(std::move(rows.error())));
        for (const auto& row : *rows) {
            if (!row.contains("id") || !row["id"].is_string()) continue;
            auto uid = uid_of_provider_id(text_or_empty(row, "provider_message_id"));
            if (!uid) continue;
            const bool missing =
                row.contains("mailbox_missing_at") && !row["mailbox_missing_at"].is_null();
            // Only changes are collected: a mail already marked keeps its first missing time, and
            // a listed mail without a mark needs no request.
            if (listed.contains(*uid)) {
                if (missing) clear.push_back(row["id"].get<std::string>());
            } else if (!missing && *uid <= highest) {
                mark.push_back(row["id"].get<std::string>());
            }
        }
        if (rows->size() < kPage) break;
    }
    const std::string now = now_rfc3339_millis();
    if (auto done = patch_ids(*context, mark, {{"mailbox_missing_at", now}}); !done) {
        return refuse(std::move(done.error()));
    }
    // A mail that is listed again is neither missing nor gone, so both times are removed together.
    // Otherwise resolve_missing_emails would pass over it if it went missing once more.
    if (auto done = patch_ids(*context, clear,
                              {{"mailbox_missing_at", nullptr}, {"mailbox_gone_at", nullptr}});
        !done) {
        return refuse(std::move(done.error()));
    }
    return std::pair{mark.size(), clear.size()};
}

// Searches for up to 20 missing mails that have no local row and answers how many were found and
// how many are gone. Newly received mails come first.
ApiResult<std::pair<std::size_t, std::size_t>> resolve_missing_emails(const MailContext& mail,
                                                                      const MailAccount& account) {
    auto context = mail_request_context(mail);
    if (!context) return refuse(std::move(context.error()));
    const std::filesystem::path db_path = mail.db_path ? *mail.db_path : std::filesystem::path();
    auto db = open_database(db_path);
    if (!db) return refuse(internal_error_reply(db.error()));

    std::vector<MissingMailRef> candidates;
    // Mails that exist locally take none of the 20 places, so one page may not fill them. The loop
    // goes on until the places are full or the listing ends.
    for (std::size_t offset = 0; candidates.size() < kMissingCandidates; offset += kPage) {
        GatewayQuery query = scope_filter(*context);
        query
            .query_param("select",
                         "id,provider_message_id,rfc_message_id,mail_id,subject,sender_address")
            .query_filter("mailbox_id", "eq", account.id)
            .query_filter("mailbox_missing_at", "is", "not.null")
            .query_filter("mailbox_gone_at", "is", "null")
            .query_order("received_at.desc")
            .query_param_number("limit", kPage)
            .query_param_number("offset", offset);
        auto rows =
            gateway_select(*context->tables, context->access_token, "email_messages", query);
        if (!rows) return refuse(map_gateway_error(std::move(rows.error())));
        for (const auto& row : *rows) {
            if (candidates.size() >= kMissingCandidates) break;
            // Filled by position: the texts have one type, so two in the wrong order would still
            // compile.
            MissingMailRef ref{text_or_empty(row, "id"),
                               text_or_empty(row, "provider_message_id"),
                               text_or_empty(row, "rfc_message_id"),
                               text_or_empty(row, "mail_id"),
                               text_or_empty(row, "subject"),
                               text_or_empty(row, "sender_address"),
                               true};
            auto local = db->query_exists(
                "SELECT EXISTS (SELECT 1 FROM email_messages WHERE id = ?1)", ref.id);
            if (!local) return refuse(api_internal_error(local.error()));
            if (!*local) candidates.push_back(std::move(ref));
        }
        if (rows->size() < kPage) break;
    }
    // Nothing to look for, so the mailbox is not contacted.
    if (candidates.empty()) return std::pair<std::size_t, std::size_t>{0, 0};

    auto flags = recover_from_other_folders(db_path, account, candidates);
    if (!flags) {
        return refuse(api_error_with_status(
            502, fmt::format("在邮箱里找邮件失败：{}", flags.error().full_text())));
    }
    std::vector<std::string> gone;
    // The flags are read by index, one for each candidate in the same order.
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (!(*flags)[i]) gone.push_back(candidates[i].id);
    }
    // This time takes the mail out of the listing above, so it is not searched for again until
    // mark_inbox_missing clears it. After a failed search nothing gets this far, so no mail is
    // called gone without having been looked for.
    if (auto done = patch_ids(*context, gone, {{"mailbox_gone_at", now_rfc3339_millis()}}); !done) {
        return refuse(std::move(done.error()));
    }
    return std::pair{candidates.size() - gone.size(), gone.size()};
}

// Carries the bin over from the gateway in two passes: recent deletions and purges are applied
// first, then local bin rows that the listing did not show are checked by id and restored if the
// gateway has them undeleted. A failure keeps the changes made so far, and repeating the call is
// harmless because each UPDATE tests the row's present state.
ApiResult<std::size_t> follow_remote_deletions(const MailContext& mail,
                                               const std::vector<std::string>& mailbox_ids,
                                               SysTime now) {
    if (mailbox_ids.empty()) return std::size_t{0};
    auto context = mail_request_context(mail);
    if (!context) return refuse(std::move(context.error()));
    const std::string since = format_rfc3339_millis(now - kRemoteDeletionWindow);

    std::vector<nlohmann::json> deletions;
    // The offset is the number of rows collected so far: 1000 after the first full page, 2000
    // after the second. The second sort key, id, settles the order of mails deleted at the same
    // moment.
    for (;;) {
        GatewayQuery query = scope_filter(*context);
        query.query_param("select", "id,deleted_at,purged_at")
            .query_in_strings("mailbox_id", mailbox_ids)
            .query_filter("deleted_at", "gte", since)
            .query_order("deleted_at.desc,id.asc")
            .query_param_number("limit", kPage)
            .query_param_number("offset", deletions.size());
        auto page = gateway_select(*context->tables, context->access_token, "email_messages", query);
        if (!page) return refuse(map_gateway_error(std::move(page.error())));
        const std::size_t got = page->size();
        for (auto& row : *page) deletions.push_back(std::move(row));
        if (got < kPage) break;
    }

    auto db = open_database(mail.db_path ? *mail.db_path : std::filesystem::path());
    if (!db) return refuse(internal_error_reply(db.error()));
    // Thousands of one-row statements, each its own commit: in WAL mode NORMAL makes a commit
    // write only the log. A power cut can undo the last of them, and the next round repeats them.
    if (auto normal = db->exec("PRAGMA synchronous = NORMAL"); !normal) {
        return refuse(api_internal_error(normal.error()));
    }
    // Counts updates, not mails: one that is both put in the bin and purged in this call adds 2.
    std::size_t changed = 0;
    std::unordered_set<std::string> seen;
    for (const auto& row : deletions) {
        const std::string id = text_or_empty(row, "id");
        // Noted before the time is parsed. A row whose deleted_at cannot be read is still one the
        // gateway lists as deleted, and must not become a candidate for restoring.
        seen.insert(id);
        auto deleted_at = row.contains("deleted_at") ? json_timestamp(row["deleted_at"]) : std::nullopt;
        if (!deleted_at) continue;
        // A mail already in the local bin keeps its own deletion time. A new one gets the
        // gateway's time in the millisecond format that the sweep's text comparison expects.
        auto mark = db->prepare_cached(
            "UPDATE email_messages SET deleted_at = ?2 WHERE id = ?1 AND registered = 1 AND "
            "deleted_at IS NULL");
        if (!mark) return refuse(api_internal_error(mark.error()));
        if (auto ran = (*mark)->bind_all(id, format_rfc3339_millis(*deleted_at)).and_then([&] {
                return (*mark)->run();
            });
            !ran) {
            return refuse(api_internal_error(ran.error()));
        }
        changed += static_cast<std::size_t>(db->changes());
        // Reached even when the mark changed nothing: a mail already in the local bin may have
        // been purged on the gateway since.
        if (!row.contains("purged_at") || row["purged_at"].is_null()) continue;
        // Only a registered row in the bin: an unregistered one with the same id is not this mail.
        auto in_bin = db->query_exists(
            "SELECT EXISTS (SELECT 1 FROM email_messages WHERE id = ?1 AND registered = 1 AND "
            "deleted_at IS NOT NULL)",
            id);
        if (!in_bin) return refuse(api_internal_error(in_bin.error()));
        if (!*in_bin) continue;
        auto purged = purge_local_email_content(*db, id, now);
        if (!purged) return refuse(api_internal_error(purged.error()));
        changed += *purged;
    }

    // Local bin rows outside the listing were either restored on the gateway or deleted there more
    // than 31 days ago; the query by id below tells which. The unary plus keeps SQLite from using
    // an index on mailbox_id and does not change the rows found.
    std::string sql =
        "SELECT id FROM email_messages\n             WHERE registered = 1 AND deleted_at IS NOT "
        "NULL AND purged_at IS NULL AND +mailbox_id IN (";
    // Three mailboxes give "?,?,?". The list is not empty here, since that case returned at the
    // top, and the ids are bound below with positions starting at 1.
    for (std::size_t i = 0; i < mailbox_ids.size(); ++i) sql += i == 0 ? "?" : ",?";
    sql += ")";
    std::vector<std::string> candidates;
    {
        auto stmt = db->prepare(sql);
        if (!stmt) return refuse(api_internal_error(stmt.error()));
        for (std::size_t i = 0; i < mailbox_ids.size(); ++i) {
            if (auto bound = stmt->bind(static_cast<int>(i + 1), mailbox_ids[i]); !bound) {
                return refuse(api_internal_error(bound.error()));
            }
        }
        for (;;) {
            auto step = stmt->step();
            if (!step) return refuse(api_internal_error(step.error()));
            if (*step == Stmt::Step::done) break;
            std::string id = stmt->column_text(0);
            if (!seen.contains(id)) candidates.push_back(std::move(id));
        }
    }
    if (candidates.empty()) return changed;

    GatewayQuery by_id;
    // At most one row comes back for each id, so this limit leaves room for every candidate.
    by_id.query_param("select", "id,deleted_at").query_param_number("limit", candidates.size());
    auto rows = gateway_get_by_ids(*context, "email_messages", "id", candidates, by_id);
    if (!rows) return refuse(std::move(rows.error()));
    // Only a row the gateway returns as undeleted is restored. A candidate it does not return
    // stays in the bin.
    for (const auto& row : *rows) {
        if (row.contains("deleted_at") && !row["deleted_at"].is_null()) continue;
        // A purged mail stays in the bin, because its content has been removed and there would be
        // only an empty row to bring back.
        auto restore = db->prepare_cached(
            "UPDATE email_messages SET deleted_at = NULL WHERE id = ?1 AND purged_at IS NULL");
        if (!restore) return refuse(api_internal_error(restore.error()));
        if (auto ran = (*restore)->bind_all(text_or_empty(row, "id")).and_then([&] {
                return (*restore)->run();
            });
            !ran) {
            return refuse(api_internal_error(ran.error()));
        }
        changed += static_cast<std::size_t>(db->changes());
    }
    return changed;
}

// Takes the time once, so the listing window and the purge times of one call rest on the same
// instant.
ApiResult<std::size_t> follow_remote_deletions(const MailContext& mail,
                                               const std::vector<std::string>& mailbox_ids) {
    return follow_remote_deletions(mail, mailbox_ids, std::chrono::system_clock::now());
}

}  // namespace corvane
