// The attachments of a forward: the user's exclusion list, the source mail's attachments cut out
// of its stored raw source (the mailbox is not contacted), the 25 MB check of the encoded mail,
// the descriptions kept with the sent record, and the list handed to SMTP. Blocking only where a
// database is passed; any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/api_result.h"
#include "api/multipart.h"
#include "api/send/assembly.h"
#include "base/database.h"

namespace corvane {

// One mail may take 25 MB once encoded.
inline constexpr std::uint64_t kMaxEncodedMailBytes = 26'214'400;

struct ForwardedAttachment {
    std::string id;
    std::string filename;
    std::string content_type;
    std::optional<std::string> content_id;  // normalised (no angle brackets, lower case)
    std::string data;
};

// The lower-case hyphenated ids named by one value: a JSON array, a JSON array written as text,
// or a text split at white space and ",". Texts in any of the four UUID forms count; anything
// else is ignored.
std::set<std::string> parse_exclude_attachment_ids(const nlohmann::json& value);
// Every "excludeAttachmentIds" field of a form, each read as a text value, into one set.
std::set<std::string> parse_exclude_attachment_ids(const MultipartForm& form);

// The source mail's attachments in part order, less the excluded ones. 409 "附件「…」的内容读不出来，
// 请在附件清单里去掉它再发" naming the first one left whose part the raw source (absent, or without
// that part) cannot give; 500 when the rows cannot be read. The raw source is parsed once.
ApiResult<std::vector<ForwardedAttachment>> collect_forwarded_attachments(
    Db& db, std::string_view mail_id, const std::optional<std::string>& raw,
    const std::set<std::string>& excluded);

// Base64 with a CRLF per started line of 76 characters.
std::uint64_t encoded_size_estimate(std::uint64_t bytes);
// "18.3MB": bytes / 1048576 with one decimal.
std::string format_megabytes(std::uint64_t bytes);

// The 413 refusals of the size checks, or nothing when the mail fits.
std::optional<ApiError> check_forward_size(const std::vector<ForwardedAttachment>& attachments,
                                           std::uint64_t upload_bytes);
std::optional<ApiError> check_forward_size_with_signature(
    const std::vector<ForwardedAttachment>& attachments, std::uint64_t upload_bytes,
    std::uint64_t signature_image_bytes);

std::set<std::string> inline_content_ids(const std::vector<ForwardedAttachment>& attachments);

// The source's attachments ("source": "original", with "attachmentId"), then the uploads
// ("source": "upload"): {"filename", "contentType", "size", "source"[, "attachmentId"]}.
std::vector<nlohmann::json> forward_attachment_summary(
    const std::vector<ForwardedAttachment>& attachments,
    const std::vector<OutgoingAttachment>& uploads);

// The file name without line breaks (first 255 characters); the id is dropped.
OutgoingAttachment outgoing_from_forwarded(ForwardedAttachment attachment);

// What SMTP gets, in order: the source's attachments, the uploads, the signature's images.
std::vector<OutgoingAttachment> forward_outgoing_attachments(
    std::vector<ForwardedAttachment> attachments, std::vector<OutgoingAttachment> uploads,
    const std::vector<OutgoingAttachment>& signature_images);

}  // namespace corvane
