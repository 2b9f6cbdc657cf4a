// The attachment requests of the inbox detail: a mail's attachments with the state of their
// reading and analysis (from the local rows, so it works for every synchronised mail, with the
// team's gateway rows when they can be read), the file itself (cut from the mail's stored source
// each time, inline for pictures and PDFs), the password of an encrypted PDF (used for one
// reading and, when asked, remembered only sealed), and the vision retry of a scanned file.
//
// Blocking handlers: they run on the blocking pool, each with its own database connection; the
// slow AI work after a password or a retry runs on a thread of its own (processing.h). The
// password reaches the extraction program through its pipe only: it is never logged, stored,
// written to a row or answered.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/api_result.h"
#include "api/attachments/attachments.h"
#include "api/http.h"
#include "base/database.h"
#include "docs/extract_process.h"

namespace corvane {

// A mail's gateway attachment rows (first 100, oldest first) in the caller's organization.
ApiResult<std::vector<nlohmann::json>> fetch_server_attachments(const RequestContext& context,
                                                                std::string_view mail_id);

// Everything a request about one attachment needs. The mail context lends the state it was built
// with, which must outlive the target.
struct AttachmentTarget {
    AttachmentMailContext mail_context;
    LocalAttachment local_attachment;
    std::string content_bytes;
    std::optional<nlohmann::json> server_row;
};

// The mail in the context's space, made available locally, and the attachment named by its local
// id, stored gateway id or matched gateway row id. 503 without a gateway client, 404
// "附件不存在或无权访问" for a mail or attachment not found, 410 "附件内容没有保存在这台电脑上" when
// the source lacks the part; the errors of the loads otherwise.
ApiResult<AttachmentTarget> load_attachment_target(const AppState& state,
                                                   const RequestContext& context,
                                                   std::string_view mail_id,
                                                   std::string_view attachment_id);

struct AttachmentSourcePart {
    std::int64_t part_index = 0;
    std::string filename;
    std::string content_type;
    // The mail's raw source, read in place from `row` (a source may be tens of megabytes, and the
    // file is cut from it without a copy): valid while this value and its connection live.
    std::optional<std::string_view> raw;
    std::optional<Stmt> row;
};

// The local attachment of the mail whose id or server id is `attachment_id`, with the mail's raw
// source; none when there is no such row.
Result<std::optional<AttachmentSourcePart>> query_attachment_source_part(
    Db& db, std::string_view attachment_id, std::string_view mail_id);

// GET emails/{id}/attachments: {"attachments": [...]} in part order; the summary this program
// stores when the AI gave none reads in the page's language (`lang` "en" or "zh").
ApiReply list_email_attachments(const AppState& state, const std::string& mail_id,
                                std::string_view lang = "zh");

// POST emails/{id}/attachments: {"queued": true, "remember": R}.
ApiReply submit_attachment_password(const AppState& state, const std::string& mail_id,
                                    std::string_view body);

// GET emails/{id}/attachments/{attachmentId}: the file, inline with "inline=1" for the five
// types a page shows in place.
ApiReply get_attachment_content(const AppState& state, const std::string& mail_id,
                                const std::string& attachment_id, const ApiRequest& request);

// POST emails/{id}/attachments/{attachmentId}/vision: one more try of the vision workflow.
ApiReply retry_attachment_vision(const AppState& state, const std::string& mail_id,
                                 const std::string& attachment_id);

// The limits of the extraction program the attachment requests and the background reading start.
docs::ExtractLimits attachment_extract_limits();

namespace attachment_requests_testing {
// The extraction program the handlers start (empty: the one beside the running program).
void set_extract_limits(docs::ExtractLimits limits);
}  // namespace attachment_requests_testing

}  // namespace corvane
