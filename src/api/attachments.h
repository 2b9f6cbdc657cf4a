// Attachments of stored mails: the local rows of `email_attachments` (metadata only; the bytes
// stay inside the mail's raw source and are found again by part index), their content
// fingerprints, and the matching of a local row to the team's row for the same attachment on the
// gateway.
//
// Every statement runs on the caller's own connection (one per request, round or thread) and is
// one statement on one row by id, so concurrent writers need no lock beyond SQLite's: the last
// write wins, and two fills of the same hash write the same value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/api_result.h"
#include "base/database.h"
#include "base/error.h"

namespace corvane {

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

}  // namespace corvane
