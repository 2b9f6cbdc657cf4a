/*
 * Turns one forward request into a sent mail and its reply. Both body formats are reduced to one
 * request shape, so the handler does not care which one arrived. Recipient text then becomes
 * checked, lower-cased addresses, and the stored mail supplies the quoted text and the raw source
 * its attachments are cut from. The order of steps matters: refusals over input and size come
 * first, then the sent record is inserted, then the mail goes out, and the outcome is written to
 * the audit and, on success, to the mail's events. The uploaded files are held by pointer into the
 * request, which therefore has to outlive their conversion into outgoing attachments.
 */
#include "api/send/forward.h"

#include <fmt/format.h>

#include <set>

#include "api/emails/source.h"
#include "api/mailbox_access/account_refresh.h"
#include "api/multipart.h"
#include "gateway/request_context.h"
#include "api/send/forward_attachments.h"
#include "api/send/forward_body.h"
#include "api/send/sending.h"
#include "base/database.h"
#include "base/json_record.h"
#include "base/unicode.h"
#include "base/utf8_cut.h"
#include "api/mailbox_access/signature_store.h"
#include "mail/signature_block.h"

namespace corvane {

namespace {

constexpr std::size_t kMaxContentChars = 100'000;
constexpr std::size_t kMaxHtmlChars = 300'000;
constexpr std::size_t kReasonSubjectChars = 200;
constexpr std::size_t kEventTitleChars = 300;

// The JSON form of the body. A body that does not read as this counts as one without fields.
struct ForwardJson {
    // The three recipient fields stay unparsed JSON because each may be a text or an array;
    // parse_forward_recipients sorts that out later for both body formats.
    std::optional<nlohmann::json> to;
    std::optional<nlohmann::json> cc;
    std::optional<nlohmann::json> bcc;
    std::optional<std::string> content;
    std::optional<std::string> html;
    std::optional<nlohmann::json> exclude_attachment_ids;
    std::optional<nlohmann::json> signature;

    static const RecordForm<ForwardJson>& json_form() {
        using R = ForwardJson;
        // Built on the first call and kept for the life of the program, so the returned reference
        // stays valid; initialisation of a local static is thread-safe.
        static const RecordForm<R> form(
            "ForwardJson", 0,
            {
                field("to", &R::to, read_optional(read_any)),
                field("cc", &R::cc, read_optional(read_any)),
                field("bcc", &R::bcc, read_optional(read_any)),
                field("content", &R::content, read_optional(read_string)),
                field("html", &R::html, read_optional(read_string)),
                field("excludeAttachmentIds", &R::exclude_attachment_ids, read_optional(read_any)),
                field("signature", &R::signature, read_optional(read_any)),
            });
        return form;
    }
};

// The shape both body formats are brought to. A recipient field left at its default is JSON null,
// which parse_forward_recipients reads as no recipients.
struct ForwardRequest {
    nlohmann::json to;
    nlohmann::json cc;
    nlohmann::json bcc;
    std::string content;
    std::string html;
    std::set<std::string> excluded;
    // The signature is on by default; a request has to turn it off explicitly.
    bool signature = true;
    MultipartForm form;  // the files point into it
};

// An unreadable body is not refused here. It returns an empty request, whose null "to" yields no
// recipients, so handle_forward answers 400 "请填写收件人".
ForwardRequest from_json_body(std::string_view body) {
    ForwardRequest request;
    auto read = read_json_text<ForwardJson>(body);
    if (!read) return request;
    // An absent field becomes JSON null, which is neither array nor string and so parses to an
    // empty list.
    request.to = read->to.value_or(nullptr);
    request.cc = read->cc.value_or(nullptr);
    request.bcc = read->bcc.value_or(nullptr);
    request.content = std::string(trim_unicode_space(read->content.value_or("")));
    request.html = std::string(trim_unicode_space(read->html.value_or("")));
    if (read->exclude_attachment_ids) {
        request.excluded = parse_exclude_attachment_ids(*read->exclude_attachment_ids);
    }
    if (read->signature && signature_turned_off(*read->signature)) request.signature = false;
    return request;
}

// Unlike a JSON body that cannot be read, a multipart body that cannot be read is refused at once
// with the reader's own error.
ApiResult<ForwardRequest> read_forward_request(const ApiRequest& http) {
    if (!is_multipart_request(http)) return from_json_body(http.body);
    auto form = read_multipart_body(http);
    if (!form) return refuse(std::move(form.error()));
    ForwardRequest request;
    request.to = trimmed_form_field(*form, "to");
    request.cc = trimmed_form_field(*form, "cc");
    request.bcc = trimmed_form_field(*form, "bcc");
    request.content = trimmed_form_field(*form, "content");
    request.html = trimmed_form_field(*form, "html");
    // Only the exact text "off", after trimming, turns the signature off; "OFF" or "false" leaves
    // it on.
    request.signature = trimmed_form_field(*form, "signature") != "off";
    request.excluded = parse_exclude_attachment_ids(*form);
    // Moved last, because the reads above still need the form.
    request.form = std::move(*form);
    return request;
}

// White space separates too, so the text form cannot carry display names: "Ann Lee" becomes two
// pieces, each judged as an address. U+FF0C and U+FF1B are the full-width comma and semicolon.
bool is_recipient_separator(char32_t cp) {
    return cp == U',' || cp == U';' || cp == U'\uFF0C' || cp == U'\uFF1B' || is_unicode_space(cp);
}

// Sorts one element into recipients or rejected, or drops it. The address is a view into the
// element, so the element must live until the call returns; the temporary passed by
// parse_forward_recipients does.
void add_recipient(ForwardRecipients& out, const nlohmann::json& element) {
    std::string_view address;
    std::string name;
    if (element.is_string()) {
        address = trim_unicode_space(element.get_ref<const std::string&>());
    } else if (element.is_object()) {
        auto found_name = element.find("name");
        if (found_name != element.end() && found_name->is_string()) {
            name = first_chars(trim_unicode_space(found_name->get_ref<const std::string&>()),
                               kMaxForwardNameChars);
        }
        auto found_address = element.find("address");
        if (found_address != element.end() && found_address->is_string()) {
            address = trim_unicode_space(found_address->get_ref<const std::string&>());
        }
    } else {
        return;
    }
    // Covers a blank text as well as an object whose address is missing, blank or not a string.
    if (address.empty()) return;
    // Lower-casing comes before the check and is what gets stored, so drop_repeats can find
    // repeats by plain string comparison. The rejected list keeps the user's spelling, so the
    // refusal shows what was typed.
    std::string lowered = unicode_lower(address);
    if (is_valid_address(lowered)) {
        out.recipients.push_back(Recipient{std::move(name), std::move(lowered)});
    } else {
        out.rejected.push_back(first_chars(address, kMaxForwardNameChars));
    }
}

// Loads the row that supplies the quoted text, the mailbox to send from and the raw source. The
// column numbers below follow the order of the SELECT list, starting at 0, so the two must change
// together.
ApiResult<ForwardSource> read_forward_source(Db& db, const std::string& id) {
    auto stmt = db.prepare(
        "SELECT mailbox_id, sender_name, sender_address, to_recipients, cc_recipients, subject, "
        "received_at, body_text, body_html, raw FROM email_messages WHERE id = ?1");
    if (!stmt) return refuse(internal_error_reply(stmt.error()));
    if (auto bound = stmt->bind_all(id); !bound) return refuse(internal_error_reply(bound.error()));
    auto step = stmt->step();
    if (!step) return refuse(internal_error_reply(step.error()));
    if (*step != Stmt::Step::row) return refuse(api_error_with_status(404, "邮件不存在或无权查看"));
    ForwardSource source;
    source.mailbox_id = stmt->column_text(0);
    source.sender_name = stmt->column_optional_text(1);
    source.sender_address = stmt->column_text(2);
    source.to_recipients = stmt->column_text(3);
    source.cc_recipients = stmt->column_text(4);
    source.subject = stmt->column_text(5);
    source.received_at = stmt->column_text(6);
    source.body_text = stmt->column_optional_text(7);
    source.body_html = stmt->column_optional_text(8);
    // A NULL raw source stays an empty optional. That only matters when an attachment is kept:
    // collect_forwarded_attachments then refuses with 409.
    if (!stmt->column_is_null(9)) source.raw = std::string(stmt->column_bytes(9));
    return source;
}

// The first occurrence of an address across the lists stays; the sender's own may be a recipient.
void drop_repeats(std::vector<Recipient>& list, std::set<std::string>& seen) {
    // insert reports false for an address already in the set, and that entry is erased. The set is
    // shared between calls, so the order of the calls decides which list wins, and its final size
    // is the number of distinct addresses.
    std::erase_if(list, [&](const Recipient& r) { return !seen.insert(r.address).second; });
}

}  // namespace

ForwardRecipients parse_forward_recipients(const nlohmann::json& value) {
    ForwardRecipients out;
    if (value.is_array()) {
        // Texts inside an array are not split: "a,b" as one element is judged as a single address.
        for (const auto& element : value) add_recipient(out, element);
        return out;
    }
    if (!value.is_string()) return out;
    const std::string_view text = trim_unicode_space(value.get_ref<const std::string&>());
    if (text.empty()) return out;
    // Text that opens with a bracket but is not a valid JSON array falls through to splitting, so
    // "[a b" gives the pieces "[a" and "b".
    if (text.starts_with('[')) {
        if (auto parsed = parse_json_text(text); parsed && parsed->value.is_array()) {
            for (const auto& element : parsed->value) add_recipient(out, element);
            return out;
        }
    }
    for (std::string_view piece : split_at_characters(text, is_recipient_separator)) {
        // Wrapping the piece as a JSON string lets plain text take the same trimming, lower-casing
        // and checking as array elements.
        add_recipient(out, nlohmann::json(std::string(piece)));
    }
    return out;
}

// Bcc recipients appear only as a number, never by address. With to "a", cc "b", two bcc and no
// attachments the result is "转发给 a、b（密送 2 人）"; with both counts zero the brackets are left out.
std::string forward_summary(const std::vector<Recipient>& to, const std::vector<Recipient>& cc,
                            std::size_t bcc_count, std::size_t attachment_count) {
    std::vector<std::string> addresses = recipient_addresses(to);
    for (std::string& address : recipient_addresses(cc)) addresses.push_back(std::move(address));
    std::vector<std::string> notes;
    if (bcc_count > 0) notes.push_back(fmt::format("密送 {} 人", bcc_count));
    if (attachment_count > 0) notes.push_back(fmt::format("带 {} 个附件", attachment_count));
    std::string summary = fmt::format("转发给 {}", fmt::join(addresses, "、"));
    if (!notes.empty()) summary += fmt::format("（{}）", fmt::join(notes, "，"));
    return summary;
}

ApiReply handle_forward(const AppState& state, const ApiRequest& http, const std::string& id) {
    auto read = read_forward_request(http);
    if (!read) return read.error();
    ForwardRequest& request = *read;

    ForwardRecipients to = parse_forward_recipients(request.to);
    ForwardRecipients cc = parse_forward_recipients(request.cc);
    ForwardRecipients bcc = parse_forward_recipients(request.bcc);
    // Bad addresses from all three lists are gathered before refusing, so one reply names them
    // all.
    std::vector<std::string> rejected = to.rejected;
    rejected.insert(rejected.end(), cc.rejected.begin(), cc.rejected.end());
    rejected.insert(rejected.end(), bcc.rejected.begin(), bcc.rejected.end());
    if (!rejected.empty()) {
        return api_error_with_status(400, fmt::format("这些邮箱地址格式不对：{}", fmt::join(rejected, "、")));
    }
    // Repeats go in the order to, cc, bcc, so an address in both "to" and "bcc" stays in "to"
    // only. This comes before the limit, which counts distinct addresses: 60 entries with 20
    // repeats leave 40 and pass the limit of 50.
    std::set<std::string> seen;
    drop_repeats(to.recipients, seen);
    drop_repeats(cc.recipients, seen);
    drop_repeats(bcc.recipients, seen);
    if (to.recipients.empty()) return api_error_with_status(400, "请填写收件人");
    if (seen.size() > kMaxForwardRecipients) {
        return api_error_with_status(400, fmt::format("一次最多转发给 {} 个地址", kMaxForwardRecipients));
    }
    if (char_count(request.content) > kMaxContentChars || char_count(request.html) > kMaxHtmlChars) {
        return api_error_with_status(400, "转发时写的话不能超过 10 万字符");
    }
    // These pointers lead into request.form, so the form must not be moved or changed before
    // to_outgoing_attachments has used them.
    const std::vector<const FormFile*> files = collect_form_files(request.form, "attachments");
    if (auto refused = check_upload_limits(files)) return api_error_with_status(400, *refused);
    const std::uint64_t upload_bytes = total_upload_bytes(files);

    // Only success or failure counts here; the loaded value is discarded. It has to come before
    // read_forward_source, which selects by id alone.
    if (auto loaded = load_email_source(state, id, http.lang); !loaded) return loaded.error();
    auto db = open_database(state.db_path ? *state.db_path : std::filesystem::path());
    if (!db) return internal_error_reply(db.error());
    auto source = read_forward_source(*db, id);
    if (!source) return source.error();
    auto attachments = collect_forwarded_attachments(*db, id, source->raw, request.excluded);
    if (!attachments) return attachments.error();
    // Checked first without the signature, so a mail already too large from its attachments gets
    // the message with the sizes, and the second check fires only when the signature images tip it
    // over.
    if (auto refused = check_forward_size(*attachments, upload_bytes)) return *refused;

    auto account = get_mail_account(state, source->mailbox_id);
    if (!account) return account.error();
    std::optional<SignatureBlock> signature;
    if (request.signature) signature = build_signature_block(state, account->email);
    if (signature) {
        if (auto refused = check_forward_size_with_signature(*attachments, upload_bytes,
                                                             signature->images_size)) {
            return *refused;
        }
    }

    const std::vector<Recipient> quoted_to = recipients_from_json_text(source->to_recipients);
    const std::vector<Recipient> quoted_cc = recipients_from_json_text(source->cc_recipients);
    const std::string subject = forward_subject(source->subject);
    // The content ids are taken while the attachments are still whole; they are moved into the
    // message further down.
    ForwardBody body = build_forward_body(request.content, request.html, *source, quoted_to, quoted_cc,
                                          signature ? &*signature : nullptr,
                                          inline_content_ids(*attachments));
    std::vector<OutgoingAttachment> uploads = to_outgoing_attachments(files);
    std::vector<nlohmann::json> descriptions = forward_attachment_summary(*attachments, uploads);
    // Counts the source's attachments and the uploads; signature images are not included.
    const std::size_t attachment_count = descriptions.size();

    auto context = gateway_request_context(state);
    if (!context) return context.error();
    // Made before the insert because the record, the sending step, the audit and the reply all
    // carry the same id.
    const std::string message_id = make_message_id(account->email);

    SentMailFields fields;
    fields.mailbox_id = source->mailbox_id;
    fields.mailbox_email = account->email;
    fields.source_email_id = id;
    fields.reply_mode = "forward";
    fields.to = to.recipients;
    fields.cc = cc.recipients;
    fields.bcc = bcc.recipients;
    fields.subject = subject;
    fields.body_text = body.body_text;
    fields.body_html = body.body_html;
    fields.attachments = std::move(descriptions);
    fields.message_id = message_id;
    if (signature) fields.signature_text = signature->text;
    // The record exists before the send, so a failed insert means nothing goes out, and
    // send_and_record has a record to work with whatever the outcome.
    auto record = insert_sent_record(*context, fields);
    if (!record) return record.error();

    OutgoingMessage message;
    message.from = account->email;
    message.to = to.recipients;
    message.cc = cc.recipients;
    message.bcc = bcc.recipients;
    message.subject = subject;
    // The message takes the send_text and send_html versions, while the record above took
    // body_text and body_html.
    message.text = std::move(body.send_text);
    message.html = std::move(body.send_html);
    // Last use of the attachments and uploads, so both are moved to avoid copying their data.
    message.attachments = forward_outgoing_attachments(
        std::move(*attachments), std::move(uploads),
        signature ? signature->attachments : std::vector<OutgoingAttachment>{});

    // An empty result means the mail was sent; otherwise it holds the error text. A failure is
    // audited with that text cut short and adds no event to the mail.
    auto failure = send_and_record(*context, *record, *account, message, message_id);
    if (failure) {
        write_send_audit(*context, "email.forward", id, fields, *record,
                         {{"status", "failed"}, {"error", first_chars(*failure, kAuditErrorMaxChars)}});
        return api_error_with_status(502, map_smtp_error(*failure, true, http.lang));
    }
    const std::string summary =
        forward_summary(to.recipients, cc.recipients, bcc.recipients.size(), attachment_count);
    // The event stores the bcc count without the addresses, whereas the reply to the sender lists
    // them. The title is cut to 300 characters; the reply's summary is not cut.
    record_send_event(*context, id, "email_forwarded",
                      fmt::format("通过 {} 转发，主题「{}」", account->email,
                                  first_chars(subject, kReasonSubjectChars)),
                      {{"title", first_chars(summary, kEventTitleChars)},
                       {"sent_email_message_id", *record},
                       {"to", recipient_addresses(to.recipients)},
                       {"cc", recipient_addresses(cc.recipients)},
                       {"bcc_count", bcc.recipients.size()},
                       {"attachment_count", attachment_count}});
    write_send_audit(*context, "email.forward", id, fields, *record,
                     {{"status", "sent"}, {"message_id", message_id}});
    return ApiReply::json(nlohmann::json{{"success", true},
                                         {"to", recipient_list_json(to.recipients)},
                                         {"cc", recipient_list_json(cc.recipients)},
                                         {"bcc", recipient_list_json(bcc.recipients)},
                                         {"subject", subject},
                                         {"attachmentCount", attachment_count},
                                         {"summary", summary},
                                         {"messageId", message_id}});
}

}  // namespace corvane
