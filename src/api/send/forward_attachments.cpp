/*
 * Works out which of a mail's attachments go along with a forward, and turns them into the forms
 * the record and the outgoing message need. Exclusion ids are read first and decide which rows are
 * kept; the bytes of the kept ones are cut from the raw source by part index. The size checks,
 * content ids and descriptions all read those collected attachments, so they have to run before
 * the final step, which moves the data into the outgoing list.
 */
#include "api/send/forward_attachments.h"

#include <fmt/format.h>

#include "base/json_record.h"
#include "base/unicode.h"
#include "base/uuid.h"
#include "mail/mime_parse.h"
#include "mail/sanitize_html.h"

namespace corvane {

namespace {

bool is_id_separator(char32_t cp) { return cp == U',' || is_unicode_space(cp); }

// Lower-cased and put through parse_uuid so the result can be compared directly with the stored
// ids. A text that is not a UUID is skipped without an error, so it excludes nothing.
void add_exclusion(std::set<std::string>& ids, const nlohmann::json& element) {
    if (!element.is_string()) return;
    if (auto id = parse_uuid(unicode_lower(trim_unicode_space(element.get_ref<const std::string&>())))) {
        ids.insert(std::move(*id));
    }
}

std::uint64_t data_bytes(const std::vector<ForwardedAttachment>& attachments) {
    std::uint64_t total = 0;
    for (const auto& attachment : attachments) total += attachment.data.size();
    return total;
}

// Rounds up without computing n + d - 1, which could overflow for very large n: 4 / 3 gives 1 with
// remainder 1, so 2.
std::uint64_t ceil_div(std::uint64_t n, std::uint64_t d) { return n / d + (n % d != 0 ? 1 : 0); }

}  // namespace

std::set<std::string> parse_exclude_attachment_ids(const nlohmann::json& value) {
    std::set<std::string> ids;
    if (value.is_array()) {
        for (const auto& element : value) add_exclusion(ids, element);
        return ids;
    }
    if (!value.is_string()) return ids;
    const std::string_view text = trim_unicode_space(value.get_ref<const std::string&>());
    if (text.empty()) return ids;
    // Text that is not JSON, or is JSON but not an array, falls through to splitting at commas and
    // white space.
    if (auto parsed = parse_json_text(text); parsed && parsed->value.is_array()) {
        for (const auto& element : parsed->value) add_exclusion(ids, element);
        return ids;
    }
    for (std::string_view piece : split_at_characters(text, is_id_separator)) {
        add_exclusion(ids, nlohmann::json(std::string(piece)));
    }
    return ids;
}

std::set<std::string> parse_exclude_attachment_ids(const MultipartForm& form) {
    std::set<std::string> ids;
    for (const auto& [name, text] : form.fields) {
        if (name != "excludeAttachmentIds") continue;
        // The field text is wrapped as a JSON string, not parsed, which sends it down the text
        // path of the other overload. An id named in several fields ends up in the set once.
        ids.merge(parse_exclude_attachment_ids(nlohmann::json(text)));
    }
    return ids;
}

// Walks the rows in part order and pairs each kept one with its bytes. One unreadable attachment
// refuses the whole forward, so the mail never goes out silently lacking a file the user expected.
ApiResult<std::vector<ForwardedAttachment>> collect_forwarded_attachments(
    Db& db, std::string_view mail_id, const std::optional<std::string>& raw,
    const std::set<std::string>& excluded) {
    auto stmt = db.prepare(
        "SELECT id, part_index, filename, content_type, content_id FROM email_attachments "
        "WHERE email_message_id = ?1 ORDER BY part_index");
    if (!stmt) return refuse(internal_error_reply(stmt.error()));
    if (auto bound = stmt->bind_all(mail_id); !bound) return refuse(internal_error_reply(bound.error()));

    std::vector<ForwardedAttachment> kept;
    // Every part comes out of one parse of the source: one parse per attachment would read a
    // large mail as many times as it has attachments.
    std::optional<std::vector<std::string>> parts;
    while (true) {
        auto step = stmt->step();
        if (!step) return refuse(internal_error_reply(step.error()));
        if (*step != Stmt::Step::row) break;
        std::string id = stmt->column_text(0);
        // Skipped before the source is touched, so striking off an unreadable attachment really
        // does let the forward through, and a mail with every attachment excluded is not parsed at
        // all.
        if (excluded.contains(id)) continue;
        const std::int64_t part_index = stmt->column_int64(1);
        std::string filename = stmt->column_text(2);
        if (raw && !parts) parts = list_raw_attachments(*raw);
        // No parts means there was no raw source. The negative test comes before the cast to
        // unsigned; with 3 parts, indexes 0 to 2 are accepted.
        if (!parts || part_index < 0 || static_cast<std::uint64_t>(part_index) >= parts->size()) {
            return refuse(api_error_with_status(
                409, fmt::format("附件「{}」的内容读不出来，请在附件清单里去掉它再发", filename)));
        }
        ForwardedAttachment attachment;
        attachment.id = std::move(id);
        attachment.filename = std::move(filename);
        attachment.content_type = stmt->column_text(3);
        if (auto content_id = stmt->column_optional_text(4)) {
            // Content ids are kept in the bracket-free form, which is what inline_content_ids
            // later passes on to the body builder.
            attachment.content_id = strip_angle_brackets(*content_id);
        }
        // The bytes are moved out to avoid a second copy of a large part, so each part can be
        // handed out once; this relies on each row having its own part index.
        attachment.data = std::move((*parts)[static_cast<std::size_t>(part_index)]);
        kept.push_back(std::move(attachment));
    }
    return kept;
}

// Base64 turns every started group of 3 bytes into 4 characters, and each started line adds 2 for
// its CRLF. For 1000 bytes: 334 groups make 1336 characters on 18 lines, so 1336 + 36 = 1372.
// Under the 26,214,400 limit this leaves room for about 18.3MB of unencoded data.
std::uint64_t encoded_size_estimate(std::uint64_t bytes) {
    const std::uint64_t base64 = 4 * ceil_div(bytes, 3);
    return base64 + 2 * ceil_div(base64, 76);
}

// For messages only. The checks compare exact bytes, since 26,214,400 and 26,214,401 both print as
// "25.0MB".
std::string format_megabytes(std::uint64_t bytes) {
    return fmt::format("{:.1f}MB", static_cast<double>(bytes) / 1048576.0);
}

std::optional<ApiError> check_forward_size(const std::vector<ForwardedAttachment>& attachments,
                                           std::uint64_t upload_bytes) {
    // Sums the raw sizes first and encodes the total as one block. A result exactly at the limit
    // still passes.
    const std::uint64_t total = data_bytes(attachments) + upload_bytes;
    const std::uint64_t encoded = encoded_size_estimate(total);
    if (encoded <= kMaxEncodedMailBytes) return std::nullopt;
    return api_error_with_status(
        413, fmt::format("附件合计 {}，发出时编码后约 {}，超过单封邮件 25MB 的上限，请去掉一些附件再发",
                         format_megabytes(total), format_megabytes(encoded)));
}

// The same sum plus the signature images. handle_forward calls it after check_forward_size has
// passed, so a refusal here means the images made the difference, which is why the message also
// offers leaving the signature out.
std::optional<ApiError> check_forward_size_with_signature(
    const std::vector<ForwardedAttachment>& attachments, std::uint64_t upload_bytes,
    std::uint64_t signature_image_bytes) {
    const std::uint64_t total = data_bytes(attachments) + upload_bytes + signature_image_bytes;
    if (encoded_size_estimate(total) <= kMaxEncodedMailBytes) return std::nullopt;
    return api_error_with_status(
        413, "加上签名图片后超过单封邮件 25MB 的上限，请去掉一些附件，或这封选择“本封不带”签名");
}

std::set<std::string> inline_content_ids(const std::vector<ForwardedAttachment>& attachments) {
    std::set<std::string> ids;
    for (const auto& attachment : attachments) {
        // Attachments without a content id cannot be referred to from the HTML, so they are left
        // out.
        if (attachment.content_id) ids.insert(*attachment.content_id);
    }
    return ids;
}

// Reads the size from the data itself, so it has to run before forward_outgoing_attachments moves
// that data away.
std::vector<nlohmann::json> forward_attachment_summary(
    const std::vector<ForwardedAttachment>& attachments,
    const std::vector<OutgoingAttachment>& uploads) {
    std::vector<nlohmann::json> out;
    out.reserve(attachments.size() + uploads.size());
    for (const auto& attachment : attachments) {
        out.push_back({{"filename", attachment.filename},
                       {"contentType", attachment.content_type},
                       {"size", attachment.data.size()},
                       {"source", "original"},
                       {"attachmentId", attachment.id}});
    }
    for (const auto& upload : uploads) {
        nlohmann::json description = attachment_summary(upload);
        description["source"] = "upload";
        out.push_back(std::move(description));
    }
    return out;
}

// Taken by value so type, data and content id can be moved out. The name goes through
// outgoing_file_name, so it may differ from the stored name that forward_attachment_summary
// records.
OutgoingAttachment outgoing_from_forwarded(ForwardedAttachment attachment) {
    return OutgoingAttachment{outgoing_file_name(attachment.filename),
                              std::move(attachment.content_type), std::move(attachment.data),
                              std::move(attachment.content_id)};
}

std::vector<OutgoingAttachment> forward_outgoing_attachments(
    std::vector<ForwardedAttachment> attachments, std::vector<OutgoingAttachment> uploads,
    const std::vector<OutgoingAttachment>& signature_images) {
    std::vector<OutgoingAttachment> out;
    out.reserve(attachments.size() + uploads.size() + signature_images.size());
    for (auto& attachment : attachments) out.push_back(outgoing_from_forwarded(std::move(attachment)));
    for (auto& upload : uploads) out.push_back(std::move(upload));
    // The signature images are copied, since they arrive by const reference and still belong to
    // the caller's signature block.
    out.insert(out.end(), signature_images.begin(), signature_images.end());
    return out;
}

}  // namespace corvane
