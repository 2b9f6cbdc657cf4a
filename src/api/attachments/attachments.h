// Attachments of stored mails: the local rows of `email_attachments` (metadata only; the bytes
// stay inside the mail's raw source and are found again by part index), their content
// fingerprints, the matching of a local row to the team's row for the same attachment on the
// gateway, and the writes of that gateway row.
//
// Every local statement runs on the caller's own connection (one per request, round or thread)
// and is one statement on one row by id, so concurrent writers need no lock beyond SQLite's: the
// last write wins, and two fills of the same hash write the same value.
//
// The gateway row is shared by every client of the team. Creation relies on the gateway refusing
// a second row for the same attachment (mail, hash and file name); the status writes are plain
// updates by id, made by a caller that holds the row. Nothing here retries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/api_result.h"
#include "base/database.h"
#include "base/error.h"
#include "docs/extract_process.h"
#include "gateway/request_context.h"

namespace corvane {

struct AppState;

// The select list every query of `LocalAttachment` rows uses, with the table alias "a".
inline constexpr std::string_view kAttachmentColumns =
    "a.id, a.email_message_id, a.part_index, a.filename, a.content_type, a.content_id, "
    "a.size_bytes, a.server_id, a.content_hash, a.extracted_text, a.attempts, a.created_at";

struct LocalAttachment {
    std::string id;
    std::string email_message_id;
    // The position among the raw source's attachment parts; none for a stored index below zero,
    // which names no part (a damaged row must not borrow part 0's bytes under its own name).
    std::optional<std::size_t> part_index;
    std::string filename;
    std::string content_type;
    std::optional<std::string> content_id;
    std::int64_t size_bytes = 0;
    std::optional<std::string> server_id;
    std::optional<std::string> content_hash;  // SHA-256 of the bytes, 64 lower-case hex digits
    std::optional<std::string> extracted_text;
    std::int64_t attempts = 0;
    std::string created_at;
};

// One row read with `kAttachmentColumns` at column 0 onwards.
LocalAttachment read_local_attachment(const Stmt& row);

// The mail's attachments that are not inline, in part order.
Result<std::vector<LocalAttachment>> list_local_attachments(Db& db, std::string_view mail_id);

// Fills the missing content hashes from the mail's raw source and returns that source's
// attachment contents (indexed by part index), so a caller that wants an attachment's bytes need
// not parse again. The source is not read when every hash is there and `want_bytes` is false; a
// missing mail row or raw source gives no hashes and an empty list. Database failures give the
// internal error answer (hashes written before stay).
ApiResult<std::vector<std::string>> fill_content_hashes(Db& db, std::string_view mail_id,
                                                        std::vector<LocalAttachment>& attachments,
                                                        bool want_bytes);

Result<std::int64_t> set_extracted_text(Db& db, std::string_view attachment_id,
                                        std::string_view text);

// Stores the gateway row's "id" as the attachment's server id when it is a string and differs.
Result<> link_server_attachment(Db& db, LocalAttachment& attachment,
                                const nlohmann::json& gateway_row);

Result<std::int64_t> reset_attachment_attempts(Db& db, std::string_view attachment_id);
Result<std::int64_t> mark_attachment_processed(Db& db, std::string_view attachment_id);

// The gateway row that stands for the attachment: by stored server id; else by content hash,
// the row with the same file name first, else the first with that hash. `rows` come in creation
// order, so the oldest wins a tie.
const nlohmann::json* match_server_attachment(const LocalAttachment& attachment,
                                              const std::vector<nlohmann::json>& rows);

// The first attachment (in the given order) whose local id, stored server id or matched gateway
// row id is `id`.
std::optional<LocalAttachment> find_local_attachment(std::vector<LocalAttachment> attachments,
                                                     std::string_view id,
                                                     const std::vector<nlohmann::json>& rows);

// The mail an attachment belongs to, as its gateway `email_messages` row names it. For a
// registered mail the local id and the gateway row's id are the same text.
struct EmailRef {
    std::string id;
    std::string organization_id;
    std::string team_id;
    std::string mailbox_id;
    std::string subject;
    std::string sender_address;
};

// Each field from the row's member of the same name when that is a JSON string, else empty.
EmailRef email_ref_from_row(const nlohmann::json& row);

// What the handling of one mail's attachments carries from step to step: the mail, the program's
// state (local paths) and the request context of the round, whose data-table client and token
// every gateway write uses. Built once per mail and lent to each call; the state must outlive it.
struct AttachmentMailContext {
    EmailRef mail;
    const AppState& state;
    RequestContext request;
};

// Creates the team's gateway row for a local attachment, in the states "processing" /
// "processing" with one processing attempt: the created row, or none when the gateway answered
// no row or the row exists already (409, "23505" or "duplicate key": another client was first);
// any other failure is the `map_gateway_error` reply. File name and content id are cut to 500
// characters, the content type to 200 (characters, not bytes).
ApiResult<std::optional<nlohmann::json>> create_gateway_attachment(
    const AttachmentMailContext& context, const LocalAttachment& attachment);

// One PATCH of the gateway row `row_id` with `fields` (select "id"); the changed rows are dropped.
// A failure is the `map_gateway_error` reply.
ApiResult<> patch_gateway_attachment(const RequestContext& context, std::string_view row_id,
                                     const nlohmann::json& fields);

// The three final states a reader leaves a row in. `message` is cut to 2000 characters and
// written as both the extraction error and the analysis reason.
ApiResult<> mark_attachment_failed(const RequestContext& context, std::string_view row_id,
                                   std::string_view message);
// The file needs a password: unsupported / skipped, `reason` as the analysis reason unchanged.
ApiResult<> mark_attachment_password_required(const RequestContext& context,
                                              std::string_view row_id, std::string_view reason);
// No text to read: unsupported / skipped, with the reason for a suspected scan (a PDF without a
// text layer) or for a format without a reader.
ApiResult<> mark_attachment_unsupported(const RequestContext& context, std::string_view row_id,
                                        bool scan_suspected);

// The mail's attachment texts for the AI features: one object per gateway row whose extraction
// completed (the 10 oldest), {"filename","extracted_text","analysis_summary","parsed_by"}. A text
// known locally wins over the row's; a row with neither is read on the spot from the stored mail
// (at most 40,000 characters, then stored locally). Never fails: a failed gateway read gives an
// empty list ("[附件] 初筛读附件文字失败：…"), a failed local step leaves the rows as the gateway
// has them ("[附件] 初筛现读附件文字失败：…"). Blocking; `limits` let tests name the extraction
// program.
std::vector<nlohmann::json> load_attachment_texts(const AppState& state,
                                                  const RequestContext& context,
                                                  std::string_view mail_id,
                                                  const docs::ExtractLimits& limits = {});

}  // namespace corvane
