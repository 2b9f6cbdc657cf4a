/*
 * Keeps a mail's attachments in step between the local database and the team's gateway table, and
 * supplies their texts for screening. A local row is tied to a gateway row by the stored server
 * id, or by content hash until that link exists, so hashes have to be filled before unlinked rows
 * can match. The status writers each patch a group of columns together, so that extraction and
 * analysis states agree. For screening, texts come from the local database first, then from
 * extraction on the spot out of the stored raw mail, and last from the gateway row itself.
 */
#include "api/attachments/attachments.h"

#include <algorithm>
#include <map>

#include "core/app_state.h"
#include "base/logging.h"
#include "base/sha256.h"
#include "base/time_text.h"
#include "base/unicode.h"
#include "base/utf8_cut.h"
#include "gateway/failures.h"
#include "mail/mime_parse.h"

namespace corvane {
namespace {

// The pointer refers into `row`, so it stays good only while that JSON value lives unchanged. Null
// stands for a missing key, a value that is no string, or a row that is no object.
const std::string* string_field(const nlohmann::json& row, const char* key) {
    if (!row.is_object()) return nullptr;
    auto it = row.find(key);
    if (it == row.end() || !it->is_string()) return nullptr;
    return it->get_ptr<const std::string*>();
}

std::string attachments_text_member(const nlohmann::json& row, const char* key) {
    const std::string* value = string_field(row, key);
    return value != nullptr ? *value : std::string();
}

constexpr std::string_view kGatewayTable = "email_attachments";

// Returns the number of rows changed, so an unknown id is a success with 0 and not an error.
Result<std::int64_t> update_one(Db& db, std::string_view sql, std::string_view id) {
    auto stmt = db.prepare(sql);
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto bound = stmt->bind_all(id); !bound) return fail(std::move(bound.error()));
    if (auto ran = stmt->run(); !ran) return fail(std::move(ran.error()));
    return db.changes();
}

}  // namespace

// Columns are read by position, so the order here must match `kAttachmentColumns`; a column
// inserted in the middle of that list shifts the ones after it.
LocalAttachment read_local_attachment(const Stmt& row) {
    LocalAttachment a;
    a.id = row.column_text(0);
    a.email_message_id = row.column_text(1);
    const std::int64_t index = row.column_int64(2);
    // A negative index leaves `part_index` empty, which later steps take as having no bytes to
    // look up; casting it would give a huge position instead.
    if (index >= 0) a.part_index = static_cast<std::size_t>(index);
    a.filename = row.column_text(3);
    a.content_type = row.column_text(4);
    a.content_id = row.column_optional_text(5);
    a.size_bytes = row.column_int64(6);
    a.server_id = row.column_optional_text(7);
    a.content_hash = row.column_optional_text(8);
    a.extracted_text = row.column_optional_text(9);
    a.attempts = row.column_int64(10);
    a.created_at = row.column_text(11);
    return a;
}

// Inline parts are left out, so a position in this list need not equal the attachment's place in
// the mail. Use `part_index` to find the bytes.
Result<std::vector<LocalAttachment>> list_local_attachments(Db& db, std::string_view mail_id) {
    auto stmt = db.prepare(fmt::format(
        "SELECT {} FROM email_attachments a WHERE a.email_message_id = ?1 AND a.is_inline = 0 "
        "ORDER BY a.part_index",
        kAttachmentColumns));
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto bound = stmt->bind_all(mail_id); !bound) return fail(std::move(bound.error()));
    std::vector<LocalAttachment> out;
    for (;;) {
        auto step = stmt->step();
        if (!step) return fail(std::move(step.error()));
        if (*step == Stmt::Step::done) return out;
        out.push_back(read_local_attachment(*stmt));
    }
}

// Fills missing hashes both in the database and in `attachments`, and returns the contents of the
// mail's parts, indexed by `part_index`. A mail that is absent or has no raw source gives an empty
// list and no error, leaving the hashes unset.
ApiResult<std::vector<std::string>> fill_content_hashes(Db& db, std::string_view mail_id,
                                                        std::vector<LocalAttachment>& attachments,
                                                        bool want_bytes) {
    bool all_hashed = true;
    for (const LocalAttachment& a : attachments) all_hashed = all_hashed && a.content_hash;
    // The raw mail is not read or parsed when nothing needs it. The empty list returned here says
    // nothing about the mail's parts, so a caller that needs bytes must pass `want_bytes`.
    if (all_hashed && !want_bytes) return std::vector<std::string>{};

    auto stmt = db.prepare("SELECT raw FROM email_messages WHERE id = ?1");
    if (!stmt) return refuse(internal_error_reply(stmt.error()));
    if (auto bound = stmt->bind_all(mail_id); !bound) return refuse(internal_error_reply(bound.error()));
    auto step = stmt->step();
    if (!step) return refuse(internal_error_reply(step.error()));
    std::vector<std::string> contents;
    if (*step == Stmt::Step::row && !stmt->column_is_null(0))
        contents = list_raw_attachments(stmt->column_bytes(0));
    // Ends the read of the message row before the updates below, once the parts have been taken
    // from its column.
    stmt->reset();

    for (LocalAttachment& a : attachments) {
        // An existing hash is kept and not recomputed. An index outside the parsed parts is
        // skipped: with 3 parts, index 2 is hashed and index 3 is not.
        if (a.content_hash || !a.part_index || *a.part_index >= contents.size()) continue;
        std::string hash = sha256_hex(contents[*a.part_index]);
        auto update = db.prepare("UPDATE email_attachments SET content_hash = ?2 WHERE id = ?1");
        if (!update) return refuse(internal_error_reply(update.error()));
        if (auto bound = update->bind_all(a.id, hash); !bound)
            return refuse(internal_error_reply(bound.error()));
        if (auto ran = update->run(); !ran) return refuse(internal_error_reply(ran.error()));
        // Set after the database write has succeeded, so the vector does not claim a hash that was
        // not stored. When a later attachment fails, the earlier ones keep theirs.
        a.content_hash = std::move(hash);
    }
    return contents;
}

// Returns the count of changed rows, which is 0 when the attachment no longer exists locally.
Result<std::int64_t> set_extracted_text(Db& db, std::string_view attachment_id,
                                        std::string_view text) {
    auto stmt = db.prepare("UPDATE email_attachments SET extracted_text = ?2 WHERE id = ?1");
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto bound = stmt->bind_all(attachment_id, text); !bound) return fail(std::move(bound.error()));
    if (auto ran = stmt->run(); !ran) return fail(std::move(ran.error()));
    return db.changes();
}

Result<> link_server_attachment(Db& db, LocalAttachment& attachment,
                                const nlohmann::json& gateway_row) {
    const std::string* id = string_field(gateway_row, "id");
    // Nothing is written when the gateway row has no string id or the link is already right, so
    // repeated calls are cheap. A different id replaces the old link.
    if (id == nullptr || attachment.server_id == *id) return {};
    auto stmt = db.prepare("UPDATE email_attachments SET server_id = ?2 WHERE id = ?1");
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto bound = stmt->bind_all(attachment.id, *id); !bound) return fail(std::move(bound.error()));
    if (auto ran = stmt->run(); !ran) return fail(std::move(ran.error()));
    attachment.server_id = *id;
    return {};
}

// Clears the processed mark together with the counter, because a fresh count alone would leave the
// attachment marked as done.
Result<std::int64_t> reset_attachment_attempts(Db& db, std::string_view attachment_id) {
    return update_one(db, "UPDATE email_attachments SET attempts = 0, processed = 0 WHERE id = ?1",
                      attachment_id);
}

// Also drops any planned retry time, so a finished attachment does not keep one. The attempt
// counter is left as it was.
Result<std::int64_t> mark_attachment_processed(Db& db, std::string_view attachment_id) {
    return update_one(db, "UPDATE email_attachments SET processed = 1, retry_at = NULL WHERE id = ?1",
                      attachment_id);
}

// Returns a pointer into `rows`, which must outlive its use, or null when nothing matches. The
// server id decides first; if it is set but not among `rows`, the hash is tried as well.
const nlohmann::json* match_server_attachment(const LocalAttachment& attachment,
                                              const std::vector<nlohmann::json>& rows) {
    if (attachment.server_id) {
        for (const nlohmann::json& row : rows) {
            const std::string* id = string_field(row, "id");
            if (id != nullptr && *id == *attachment.server_id) return &row;
        }
    }
    if (!attachment.content_hash) return nullptr;
    // Equal bytes can be attached under several names, so the file name breaks the tie. With rows
    // a.pdf and b.pdf of one hash, a local b.pdf gets the second row, while a local c.pdf gets the
    // first.
    const nlohmann::json* first_same_hash = nullptr;
    for (const nlohmann::json& row : rows) {
        const std::string* hash = string_field(row, "content_hash");
        if (hash == nullptr || *hash != *attachment.content_hash) continue;
        const std::string* name = string_field(row, "filename");
        if (name != nullptr && *name == attachment.filename) return &row;
        if (first_same_hash == nullptr) first_same_hash = &row;
    }
    return first_same_hash;
}

// Accepts a local id, a stored server id, or the id of a gateway row that matches by hash but is
// not linked yet. The list is taken by value so that the hit can be moved out of it.
std::optional<LocalAttachment> find_local_attachment(std::vector<LocalAttachment> attachments,
                                                     std::string_view id,
                                                     const std::vector<nlohmann::json>& rows) {
    for (LocalAttachment& a : attachments) {
        if (a.id == id || a.server_id == id) return std::move(a);
        const nlohmann::json* row = match_server_attachment(a, rows);
        const std::string* row_id = row ? string_field(*row, "id") : nullptr;
        if (row_id != nullptr && *row_id == id) return std::move(a);
    }
    return std::nullopt;
}

// Fields that are missing or no strings become empty strings, so the result alone does not show
// whether the row had them.
EmailRef email_ref_from_row(const nlohmann::json& row) {
    return EmailRef{
        attachments_text_member(row, "id"),      attachments_text_member(row, "organization_id"),
        attachments_text_member(row, "team_id"), attachments_text_member(row, "mailbox_id"),
        attachments_text_member(row, "subject"), attachments_text_member(row, "sender_address")};
}

// The row is inserted already in "processing" with one attempt counted, so it shows work under way
// from its first moment. None means this call has no row to continue with: either the insert hit a
// duplicate key or the gateway returned no row.
ApiResult<std::optional<nlohmann::json>> create_gateway_attachment(
    const AttachmentMailContext& context, const LocalAttachment& attachment) {
    const EmailRef& mail = context.mail;
    const nlohmann::json body = {
        {"organization_id", mail.organization_id},
        {"team_id", mail.team_id},
        {"mailbox_id", mail.mailbox_id},
        {"email_message_id", mail.id},
        {"filename", first_chars(attachment.filename, 500)},
        {"content_type", first_chars(attachment.content_type, 200)},
        {"content_disposition", "attachment"},
        {"content_id", attachment.content_id ? nlohmann::json(first_chars(*attachment.content_id, 500))
                                             : nlohmann::json(nullptr)},
        {"size_bytes", attachment.size_bytes},
        {"content_hash", attachment.content_hash ? nlohmann::json(*attachment.content_hash)
                                                 : nlohmann::json(nullptr)},
        {"storage_type", "database"},
        {"extraction_status", "processing"},
        {"analysis_status", "processing"},
        {"processing_attempts", 1},
    };
    auto created = insert_returning(context.request, kGatewayTable, body);
    if (!created) {
        // A duplicate key means that a matching row exists already, for instance because another
        // client inserted it first, so it is an ordinary outcome and not an error.
        if (is_duplicate_key_error(created.error())) return std::optional<nlohmann::json>();
        return refuse(map_gateway_error(std::move(created.error())));
    }
    if (created->empty()) return std::optional<nlohmann::json>();
    return std::optional<nlohmann::json>(std::move(created->front()));
}

// Success means the request went through, not that a row changed: an id that matches nothing also
// succeeds, because the returned rows are not examined.
ApiResult<> patch_gateway_attachment(const RequestContext& context, std::string_view row_id,
                                     const nlohmann::json& fields) {
    GatewayQuery query;
    query.query_param("select", "id").query_filter("id", "eq", row_id);
    auto changed = update_or_reply(context, kGatewayTable, query, fields);
    if (!changed) return refuse(std::move(changed.error()));
    return {};
}

// The same text, at most 2000 characters, goes to both the extraction error and the analysis
// reason. The password flag is cleared so that an earlier lock finding does not stay beside the
// failure.
ApiResult<> mark_attachment_failed(const RequestContext& context, std::string_view row_id,
                                   std::string_view message) {
    const std::string cut = first_chars(message, 2000);
    return patch_gateway_attachment(context, row_id,
                                    {{"extraction_status", "failed"},
                                     {"analysis_status", "failed"},
                                     {"extraction_error", cut},
                                     {"analysis_reason", cut},
                                     {"password_required", false},
                                     {"updated_at", now_rfc3339_millis()}});
}

// A locked file is stored as unsupported with its analysis skipped, and the flag tells it from
// other unsupported files. The null removes an error left by an earlier attempt.
ApiResult<> mark_attachment_password_required(const RequestContext& context,
                                              std::string_view row_id, std::string_view reason) {
    return patch_gateway_attachment(context, row_id,
                                    {{"extraction_status", "unsupported"},
                                     {"analysis_status", "skipped"},
                                     {"password_required", true},
                                     {"extraction_error", nullptr},
                                     {"analysis_reason", reason},
                                     {"updated_at", now_rfc3339_millis()}});
}

ApiResult<> mark_attachment_unsupported(const RequestContext& context, std::string_view row_id,
                                        bool scan_suspected) {
    // Taken once so that `processed_at` and `updated_at` hold the same instant.
    const std::string now = now_rfc3339_millis();
    // Besides setting the states, this clears the password flag and the stored password. The
    // reason shown and `scan_suspected` come from the same argument, so they cannot disagree.
    return patch_gateway_attachment(
        context, row_id,
        {{"extraction_status", "unsupported"},
         {"analysis_status", "skipped"},
         {"analysis_reason", scan_suspected ? "没有文字层（可能是扫描件）" : "当前格式无法提取文本"},
         {"password_required", false},
         {"encrypted_password", nullptr},
         {"scan_suspected", scan_suspected},
         {"processed_at", now},
         {"updated_at", now}});
}

namespace {

// The first bounds how many attachments one screening loads, the second how many characters of
// text extracted on the spot are kept for each.
constexpr std::size_t kMostAttachmentTexts = 10;
constexpr std::size_t kMostSpotTextChars = 40'000;

using TextsById = std::map<std::string, std::string, std::less<>>;

// The local texts of the mail's attachments that know their gateway row; nothing (and no log)
// when the database cannot be read: the on-the-spot step tries again and reports.
TextsById read_local_texts(const AppState& state, std::string_view mail_id) {
    TextsById texts;
    if (!state.db_path) return texts;
    auto db = open_database(*state.db_path);
    if (!db) return texts;
    // A text without a server id is left out, since the map is keyed by gateway row and could not
    // be matched to one.
    auto stmt = db->prepare(
        "SELECT server_id, extracted_text FROM email_attachments WHERE email_message_id = ?1 "
        "AND server_id IS NOT NULL AND extracted_text IS NOT NULL");
    if (!stmt || !stmt->bind_all(mail_id)) return texts;
    while (true) {
        auto step = stmt->step();
        // A failed step discards the texts read so far, so the caller gets either the full set or
        // none.
        if (!step) return {};
        if (*step != Stmt::Step::row) break;
        texts.emplace(stmt->column_text(0), stmt->column_text(1));
    }
    return texts;
}

// Text of nothing but white space counts as missing, so such a row still goes to extraction.
bool has_server_text(const nlohmann::json& row) {
    const std::string* text = string_field(row, "extracted_text");
    return text != nullptr && !trim_unicode_space(*text).empty();
}

// Reads the missing rows' texts from the stored mail and stores each one locally; the texts by
// gateway row id, or the first failing local step's error.
ApiResult<TextsById> extract_missing_texts(const AppState& state, std::string_view mail_id,
                                           const std::vector<const nlohmann::json*>& missing,
                                           const docs::ExtractLimits& limits) {
    if (!state.db_path) return refuse(internal_error_reply("没有本地数据库"));
    auto db = open_database(*state.db_path);
    if (!db) return refuse(internal_error_reply(db.error()));
    auto attachments = list_local_attachments(*db, mail_id);
    if (!attachments) return refuse(internal_error_reply(attachments.error()));
    TextsById texts;
    if (attachments->empty()) return texts;
    // The bytes are requested explicitly: with all hashes present the call would otherwise return
    // an empty list, and the rows below would be skipped. It also fills the hashes that matching
    // relies on for unlinked attachments.
    auto parts = fill_content_hashes(*db, mail_id, *attachments, true);
    if (!parts) return refuse(std::move(parts.error()));
    for (const nlohmann::json* row : missing) {
        // Wrapping the one row in a list reuses the common matching rule in the other direction,
        // to find the local attachment that belongs to this gateway row. The first that matches is
        // taken.
        const std::vector<nlohmann::json> one{*row};
        auto local = std::find_if(attachments->begin(), attachments->end(), [&](const auto& a) {
            return match_server_attachment(a, one) != nullptr;
        });
        if (local == attachments->end()) continue;
        if (!local->part_index || *local->part_index >= parts->size()) continue;
        const auto outcome = docs::extract_attachment_text(
            local->filename, local->content_type, (*parts)[*local->part_index], std::nullopt, limits);
        // A locked, unreadable or textless file is passed over without an error, so one such
        // attachment does not cost the others their text.
        if (outcome.kind != docs::ExtractionKind::Text) continue;
        // The cut comes after normalizing, so the limit applies to the text that is stored: 50,000
        // normalized characters are kept as the first 40,000.
        std::string text = first_chars(
            docs::normalize_extracted_text(local->filename, local->content_type, outcome.text),
            kMostSpotTextChars);
        if (text.empty()) continue;
        // The link is stored along with the text because the local lookup requires a server id;
        // without it the next screening would extract this file again.
        if (auto linked = link_server_attachment(*db, *local, *row); !linked)
            return refuse(internal_error_reply(linked.error()));
        if (auto stored = set_extracted_text(*db, local->id, text); !stored)
            return refuse(internal_error_reply(stored.error()));
        local->extracted_text = text;
        texts.insert_or_assign(attachments_text_member(*row, "id"), std::move(text));
    }
    return texts;
}

nlohmann::json attachments_member_or_null(const nlohmann::json& row, const char* key) {
    auto it = row.find(key);
    return it == row.end() ? nlohmann::json(nullptr) : *it;
}

}  // namespace

// Gives one entry per completed gateway row, oldest first and at most ten. It reports no error to
// the caller: a failed gateway read yields an empty list, and failed extraction leaves the rows
// with what is already known, each with a log line.
std::vector<nlohmann::json> load_attachment_texts(const AppState& state,
                                                  const RequestContext& context,
                                                  std::string_view mail_id,
                                                  const docs::ExtractLimits& limits) {
    GatewayQuery query;
    query.query_param("select", "id,filename,content_hash,extracted_text,analysis_summary,parsed_by")
        .query_filter("email_message_id", "eq", mail_id)
        .query_filter("extraction_status", "eq", "completed")
        .query_order("created_at.asc")
        .query_param_number("limit", kMostAttachmentTexts);
    auto rows = select_or_reply(context, kGatewayTable, query);
    if (!rows) {
        log_line("[附件] 初筛读附件文字失败：" + rows.error().message);
        return {};
    }

    TextsById local = read_local_texts(state, mail_id);
    // These pointers refer into `rows`, which must not be changed or moved until the extraction is
    // done.
    std::vector<const nlohmann::json*> missing;
    for (const auto& row : *rows) {
        const std::string* id = string_field(row, "id");
        // Extraction is kept for rows with no text on either side, since it means opening the raw
        // mail and parsing files. A row without an id is left out because its result could not be
        // keyed.
        if (id != nullptr && !local.contains(*id) && !has_server_text(row)) missing.push_back(&row);
    }
    if (!missing.empty()) {
        auto made = extract_missing_texts(state, mail_id, missing, limits);
        if (made) {
            // Merging keeps entries already present, and the new ones belong to rows that had
            // none, so nothing is overwritten.
            local.merge(*made);
        } else {
            // After an error, texts extracted earlier in this call are absent from its answer, but
            // those already stored locally can be found by the next call.
            log_line("[附件] 初筛现读附件文字失败：" + made.error().message);
        }
    }

    std::vector<nlohmann::json> texts;
    texts.reserve(rows->size());
    for (const auto& row : *rows) {
        const std::string* id = string_field(row, "id");
        // The local text wins over the gateway's when both exist. A row with neither still gets
        // its entry, so its file name and summary reach the caller even without text.
        auto known = id != nullptr ? local.find(*id) : local.end();
        texts.push_back({{"filename", attachments_member_or_null(row, "filename")},
                         {"extracted_text",
                          known != local.end() ? nlohmann::json(known->second)
                                               : attachments_member_or_null(row, "extracted_text")},
                         {"analysis_summary", attachments_member_or_null(row, "analysis_summary")},
                         {"parsed_by", attachments_member_or_null(row, "parsed_by")}});
    }
    return texts;
}

}  // namespace corvane
