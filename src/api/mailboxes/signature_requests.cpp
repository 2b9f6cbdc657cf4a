/*
 * Reads and changes the signature stored for a mailbox's email address. Each handler resolves the
 * gateway context, then the mailbox, then the stored signature, and returns early with an error
 * reply at the first step that fails. Both writing handlers check the role and the input before
 * looking up the mailbox. A store call takes HTML and image list together, so saving derives the
 * list from the new HTML, while uploading passes the stored HTML back beside the extended list.
 */
#include "api/mailboxes/signature_requests.h"

#include <fmt/format.h>

#include <set>

#include "api/emails/event_writers.h"
#include "api/mailboxes/team_mailbox.h"
#include "api/multipart.h"
#include "gateway/request_context.h"
#include "base/logging.h"
#include "base/unicode.h"
#include "base/utf8_cut.h"
#include "mail/signature.h"

namespace corvane {

namespace {

constexpr const char* kOnlyAdmins = "只有邮箱管理员可以修改签名";
constexpr const char* kSignatureRequestsTooLong = "签名太长了，请删减一些内容";
// A JSON body spells one character in at most 12 bytes (an escaped surrogate pair), so a larger
// body cannot hold an acceptable signature and is refused before it is parsed.
constexpr std::size_t kMaxSignatureBodyBytes = kMaxSignatureInputChars * 12 + 1024;

// A stored row alone does not make a signature "set": HTML without "<img" and without visible text
// reads as unset. An image with no text counts as set.
bool is_set(const std::optional<MailboxSignature>& signature) {
    if (!signature) return false;
    return signature->html.find("<img") != std::string::npos ||
           !signature_plain_text(signature->html).empty();
}

// Compares position by position, so [a, b] and [b, a] differ and a pure reordering is stored. Ids
// stand for the images; their bytes and sizes are not compared.
bool same_image_ids(const std::vector<StoredImage>& a, const std::vector<StoredImage>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].id != b[i].id) return false;
    }
    return true;
}

// The first "keep" field as a JSON array of texts; anything else keeps nothing.
std::set<std::string> kept_image_ids(const MultipartForm& form) {
    std::set<std::string> ids;
    auto field = first_form_field(form, "keep");
    if (!field) return ids;
    // With exceptions switched off, broken JSON comes back as a discarded value, which is no array
    // and so keeps nothing.
    auto value = nlohmann::json::parse(trim_unicode_space(*field), nullptr, false);
    if (!value.is_array()) return ids;
    for (const nlohmann::json& id : value) {
        // One entry that is not text voids the whole list: ["a", 5] gives an empty set, not {"a"}.
        if (!id.is_string()) return {};
        ids.insert(id.get<std::string>());
    }
    return ids;
}

}  // namespace

// The image data goes into the URL as it stands, so `data` must already be base64 text.
nlohmann::json signature_image_json(const StoredImage& image) {
    return {{"id", image.id},
            {"contentType", image.content_type},
            {"width", image.width},
            {"height", image.height},
            {"size", image.size},
            {"dataUrl", fmt::format("data:{};base64,{}", image.content_type, image.data)}};
}

// The canEdit value merely tells the page what to offer; the writing handlers check the role
// themselves.
nlohmann::json signature_json(std::string_view email, const std::optional<MailboxSignature>& signature,
                              bool can_edit) {
    // Created as an array so that a signature without images gives [] and not null.
    nlohmann::json images = nlohmann::json::array();
    if (signature) {
        for (const StoredImage& image : signature->images) images.push_back(signature_image_json(image));
    }
    return {{"email", email},
            {"html", signature ? signature->html : std::string()},
            {"images", std::move(images)},
            {"isSet", is_set(signature)},
            {"updatedAt", signature ? nlohmann::json(signature->updated_at) : nlohmann::json()},
            {"canEdit", can_edit}};
}

// The status stays 502 and the original message is dropped. For example, "保存签名" yields
// "保存签名失败，请稍后再试".
ApiError with_operation_failure_text(std::string_view operation, ApiError error) {
    if (error.status != 502) return error;
    return api_error_with_status(502, fmt::format("{}失败，请稍后再试", operation));
}

void write_signature_audit(const RequestContext& context, std::string_view mailbox_id,
                           const nlohmann::json& changes) {
    // When a save calls this, the signature is already stored, so a failed audit must not turn the
    // reply into an error.
    auto written = insert_returning(
        context, "audit_logs",
        audit_log_row(context, "mailbox.signature_update", "mailbox_connection", mailbox_id, changes));
    if (!written) {
        log_line(fmt::format("[MAILBOX] 写审计失败：{}", format_table_api_error(written.error())));
    }
}

ApiReply get_mailbox_signature(const AppState& state, const ApiRequest&, std::string_view mailbox_id) {
    auto context = gateway_request_context(state);
    if (!context) return std::move(context.error());
    auto mailbox = find_team_mailbox(*context, mailbox_id, kMailboxNotFoundForRead);
    if (!mailbox) return std::move(mailbox.error());
    auto row = fetch_mailbox_signature(*context, mailbox->email);
    if (!row) return with_operation_failure_text("读取签名", std::move(row.error()));
    std::optional<MailboxSignature> signature;
    // The outer result says whether the read worked, the inner optional whether a signature
    // exists; a mailbox without one is a normal 200 with empty values.
    if (*row) signature = std::move((*row)->signature);
    return ApiReply::json(signature_json(mailbox->email, signature, context->role == "team_admin"));
}

ApiReply save_mailbox_signature(const AppState& state, const ApiRequest& request,
                                std::string_view mailbox_id) {
    auto context = gateway_request_context(state);
    if (!context) return std::move(context.error());
    if (context->role != "team_admin") return api_error_with_status(403, kOnlyAdmins);
    // The limit is 100000 * 12 + 1024 = 1201024 bytes. It bounds the parser's work; the exact
    // limit in characters follows once the text is decoded.
    if (request.body.size() > kMaxSignatureBodyBytes)
        return api_error_with_status(400, kSignatureRequestsTooLong);
    auto body = nlohmann::json::parse(request.body, nullptr, false);
    auto html_value = body.is_object() ? body.find("html") : body.end();
    // The object test must come first, because `html_value` may be dereferenced only when it
    // points at a member of a real object.
    if (!body.is_object() || html_value == body.end() || !html_value->is_string()) {
        return api_error_with_status(400, "签名内容格式不对");
    }
    // A reference into `body`, which must therefore stay alive and unchanged until the handler
    // ends.
    const std::string& html = html_value->get_ref<const std::string&>();
    if (char_count(html) > kMaxSignatureInputChars)
        return api_error_with_status(400, kSignatureRequestsTooLong);

    auto mailbox = find_team_mailbox(*context, mailbox_id, kMailboxNotFoundForChange);
    if (!mailbox) return std::move(mailbox.error());
    auto current_row = fetch_mailbox_signature(*context, mailbox->email);
    if (!current_row) return with_operation_failure_text("保存签名", std::move(current_row.error()));
    std::optional<MailboxSignature> current;
    if (*current_row) current = std::move((*current_row)->signature);
    // Gives the reference below something lasting to bind to when no signature is stored, without
    // copying the image list.
    static const std::vector<StoredImage> kNoImages;
    const std::vector<StoredImage>& current_images = current ? current->images : kNoImages;

    std::string cleaned = clean_signature_html(html, current_images);
    // This second limit applies to the cleaned HTML: 60000 characters of input are fine if
    // cleaning leaves at most 20000.
    if (char_count(cleaned) > kMaxSignatureCleanChars)
        return api_error_with_status(400, kSignatureRequestsTooLong);
    // A save cannot bring in new images; it picks from those already stored, which is why an
    // upload has to come first.
    std::vector<StoredImage> images = referenced_signature_images(cleaned, current_images);
    // An unchanged save skips both the store and the audit record, so updatedAt keeps its old
    // value. With no stored signature this branch is not taken, even for empty HTML.
    if (current && current->html == cleaned && same_image_ids(images, current->images)) {
        return ApiReply::json(signature_json(mailbox->email, current, true));
    }
    auto stored = store_mailbox_signature(*context, mailbox->email, cleaned, images);
    if (!stored) return with_operation_failure_text("保存签名", std::move(stored.error()));
    // Runs after the store succeeded, so a refused or failed save leaves no record. Both texts are
    // plain text cut to 2000 characters, and "images" is the number of images now stored.
    write_signature_audit(
        *context, mailbox->id,
        {{"mailbox_email", mailbox->email},
         {"before", first_chars(current ? signature_plain_text(current->html) : std::string(),
                                kSignatureAuditTextChars)},
         {"after", first_chars(signature_plain_text(cleaned), kSignatureAuditTextChars)},
         {"images", images.size()}});
    // Answers from the stored result rather than from `cleaned`, so the page gets the new
    // updatedAt.
    return ApiReply::json(signature_json(mailbox->email, *stored, true));
}

ApiReply upload_signature_image(const AppState& state, const ApiRequest& request,
                                std::string_view mailbox_id) {
    auto context = gateway_request_context(state);
    if (!context) return std::move(context.error());
    if (context->role != "team_admin") return api_error_with_status(403, kOnlyAdmins);
    auto form = read_multipart_body(request);
    if (!form) return std::move(form.error());
    // The pointers lead into `form`, which must outlive `file`. Empty files are already left out,
    // and of several images the first is used.
    std::vector<const FormFile*> files = collect_form_files(*form, "image");
    if (files.empty()) return api_error_with_status(400, "没有收到图片，请重新选择");
    const FormFile& file = *files.front();
    if (file.bytes.size() > kMaxSignatureUploadBytes) return api_error_with_status(400, "图片不能超过 5MB");
    const std::set<std::string> keep = kept_image_ids(*form);
    // Checked before the mailbox lookup, so an unusable image costs no further gateway reads. From
    // here on the sanitized image is used, not the uploaded bytes.
    auto image = sanitize_signature_image(file.bytes);
    if (!image) return api_error_with_status(400, image.error().message);

    auto mailbox = find_team_mailbox(*context, mailbox_id, kMailboxNotFoundForChange);
    if (!mailbox) return std::move(mailbox.error());
    auto current = fetch_mailbox_signature(*context, mailbox->email);
    if (!current) return with_operation_failure_text("上传图片", std::move(current.error()));
    static const std::vector<StoredImage> kNoImages;
    const std::vector<StoredImage>& current_images = *current ? (*current)->signature.images : kNoImages;
    auto added = add_signature_image(current_images, keep, *image);
    if (!added) return api_error_with_status(400, added.error().message);
    // The HTML goes back unchanged, empty if there was none. The new image is stored beside it,
    // and the editor places it in the HTML with a later save.
    const std::string html = *current ? (*current)->signature.html : std::string();
    if (auto stored = store_mailbox_signature(*context, mailbox->email, html, added->images); !stored) {
        return with_operation_failure_text("上传图片", std::move(stored.error()));
    }
    return ApiReply::json({{"image", signature_image_json(added->image)}});
}

}  // namespace corvane
