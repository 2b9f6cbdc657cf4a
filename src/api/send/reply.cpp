/*
 * Handles a reply from request to SMTP and back. Both body forms are first reduced to one
 * ReplyRequest, so handle_reply does not care which was sent. It then checks the input, loads the
 * stored mail and its account, works out the recipients, writes a sent record, and only then
 * sends. Each refusal before the insert leaves no sent record behind; a failure after it is a
 * failed send, which is audited against that record.
 */
#include "api/send/reply.h"

#include <fmt/format.h>

#include "api/emails/source.h"
#include "api/mailbox_access/account_refresh.h"
#include "api/multipart.h"
#include "gateway/request_context.h"
#include "api/send/assembly.h"
#include "api/send/sending.h"
#include "base/database.h"
#include "base/json_record.h"
#include "base/unicode.h"
#include "base/utf8_cut.h"
#include "mail/sanitize_html.h"
#include "api/mailbox_access/signature_store.h"
#include "mail/signature_block.h"

namespace corvane {

namespace {

// Both limits are compared with char_count of the trimmed input, the HTML one before sanitising.
constexpr std::size_t kReplyMaxContentChars = 100'000;
constexpr std::size_t kReplyMaxHtmlChars = 300'000;

// The JSON form of the body. A body that does not read as this counts as one without fields.
struct ReplyJson {
    std::optional<std::string> mode;
    std::optional<std::string> content;
    std::optional<std::string> html;
    // Read as any JSON because both a typed string and a list are accepted; address_value_text
    // sorts them out.
    std::optional<nlohmann::json> cc;
    std::optional<nlohmann::json> bcc;
    std::optional<nlohmann::json> signature;

    static const RecordForm<ReplyJson>& json_form() {
        using R = ReplyJson;
        // Built on the first call and shared by all later ones.
        static const RecordForm<R> form("ReplyJson", 0,
                                        {
                                            field("mode", &R::mode, read_optional(read_string)),
                                            field("content", &R::content, read_optional(read_string)),
                                            field("html", &R::html, read_optional(read_string)),
                                            field("cc", &R::cc, read_optional(read_any)),
                                            field("bcc", &R::bcc, read_optional(read_any)),
                                            field("signature", &R::signature, read_optional(read_any)),
                                        });
        return form;
    }
};

// What the user sent, in either form.
struct ReplyRequest {
    // These defaults are what an unreadable JSON body yields: a plain reply, no content, signature
    // on.
    bool reply_all = false;
    std::string content;
    std::string html;
    std::string cc;
    std::string bcc;
    bool signature = true;
    MultipartForm form;  // the files point into it
};

// A list stays a list (read later as one); text is what was typed; anything else is empty.
std::string address_value_text(const std::optional<nlohmann::json>& value) {
    if (!value) return {};
    if (value->is_string()) return value->get<std::string>();
    // The list is kept as its JSON text, so cc and bcc have one type for both body forms: a list
    // with one address x becomes the text ["x"].
    if (value->is_array()) return value->dump();
    return {};
}

ReplyRequest reply_from_json_body(std::string_view body) {
    ReplyRequest request;
    auto read = read_json_text<ReplyJson>(body);
    // No error is raised here. The request has neither content nor files, so handle_reply answers
    // it with 400.
    if (!read) return request;
    // Only this exact value selects reply-all; a missing or different mode means a plain reply.
    request.reply_all = read->mode == "reply_all";
    // value_or makes a temporary string that the trimmed view points into, so the copy has to be
    // made within this same statement.
    request.content = std::string(trim_unicode_space(read->content.value_or("")));
    request.html = std::string(trim_unicode_space(read->html.value_or("")));
    request.cc = address_value_text(read->cc);
    request.bcc = address_value_text(read->bcc);
    if (read->signature && signature_turned_off(*read->signature)) request.signature = false;
    return request;
}

ApiResult<ReplyRequest> read_reply_request(const ApiRequest& request) {
    if (!is_multipart_request(request)) return reply_from_json_body(request.body);
    auto form = read_multipart_body(request);
    // Unlike an unreadable JSON body, a form that cannot be read is refused at once with its own
    // error.
    if (!form) return refuse(std::move(form.error()));
    ReplyRequest reply;
    reply.reply_all = trimmed_form_field(*form, "mode") == "reply_all";
    reply.content = trimmed_form_field(*form, "content");
    reply.html = trimmed_form_field(*form, "html");
    reply.cc = trimmed_form_field(*form, "cc");
    reply.bcc = trimmed_form_field(*form, "bcc");
    // Anything but "off" keeps the signature.
    reply.signature = trimmed_form_field(*form, "signature") != "off";
    // Has to come last, since the fields above are read out of the form.
    reply.form = std::move(*form);
    return reply;
}

// Filled by position in read_original: member order, SELECT order and column indexes must change
// together.
struct OriginalMail {
    std::string mailbox_id;
    std::optional<std::string> sender_name;
    std::string sender_address;
    std::string to_recipients;
    std::string cc_recipients;
    std::string reply_to;
    std::optional<std::string> rfc_message_id;
    std::string subject;
};

ApiResult<OriginalMail> read_original(Db& db, const std::string& id) {
    auto stmt = db.prepare(
        "SELECT mailbox_id, sender_name, sender_address, to_recipients, cc_recipients, reply_to, "
        "rfc_message_id, subject\n             FROM email_messages WHERE id = ?1");
    if (!stmt) return refuse(api_internal_error(stmt.error()));
    if (auto bound = stmt->bind_all(id); !bound) return refuse(api_internal_error(bound.error()));
    auto step = stmt->step();
    if (!step) return refuse(api_internal_error(step.error()));
    // The id matches at most the one row that is read; no row means the mail is not stored
    // locally.
    if (*step != Stmt::Step::row) return refuse(api_error_with_status(404, "邮件不存在或无权查看"));
    return OriginalMail{stmt->column_text(0),          stmt->column_optional_text(1),
                        stmt->column_text(2),          stmt->column_text(3),
                        stmt->column_text(4),          stmt->column_text(5),
                        stmt->column_optional_text(6), stmt->column_text(7)};
}

void append(std::vector<Recipient>& list, const std::vector<Recipient>& more) {
    list.insert(list.end(), more.begin(), more.end());
}

}  // namespace

ApiReply handle_reply(const AppState& state, const ApiRequest& http, const std::string& id) {
    auto read = read_reply_request(http);
    if (!read) return read.error();
    const ReplyRequest& request = *read;
    // The pointers lead into the form held by `read`, which therefore has to stay in place until
    // the files have been converted.
    const std::vector<const FormFile*> files = collect_form_files(request.form, "attachments");
    const std::string mode = request.reply_all ? "reply_all" : "reply";

    if (has_invalid_address(request.cc) || has_invalid_address(request.bcc)) {
        return api_error_with_status(400, "抄送或密送中包含无效邮箱地址");
    }
    // Only the plain text and the files count: a request with html but neither of these is
    // refused.
    if (request.content.empty() && files.empty()) {
        return api_error_with_status(400, "回复内容和附件不能同时为空");
    }
    if (char_count(request.content) > kReplyMaxContentChars ||
        char_count(request.html) > kReplyMaxHtmlChars) {
        return api_error_with_status(400, "回复内容不能超过 10 万字符");
    }
    // Looks at the uploaded files alone; the signature's images are added to the total further
    // down, once the account is known.
    if (auto refused = check_upload_limits(files)) return api_error_with_status(400, *refused);
    const std::string sanitized = request.html.empty() ? std::string()
                                                       : sanitize_outgoing_html(request.html);

    // Only success matters here, as the fields needed for the reply are read afterwards by
    // read_original.
    if (auto loaded = load_email_source(state, id, http.lang); !loaded) return loaded.error();
    auto db = open_database(state.db_path ? *state.db_path : std::filesystem::path());
    if (!db) return internal_error_reply(db.error());
    auto original = read_original(*db, id);
    if (!original) return original.error();

    // The account belongs to the mailbox that holds the original, and its address becomes the
    // sender of the reply.
    auto account = get_mail_account(state, original->mailbox_id);
    if (!account) return account.error();
    // Stays empty when the request turned the signature off, so each later use tests it first.
    std::optional<SignatureBlock> signature;
    if (request.signature) signature = build_signature_block(state, account->email);
    // Files that passed the earlier check can fail here: with the 25 MB named in the message, 20
    // MB of files and 6 MB of signature images are refused.
    if (signature && total_upload_bytes(files) + signature->images_size > kMaxUploadTotalBytes) {
        return api_error_with_status(
            400, "加上签名图片后附件总大小超过 25MB，请去掉一些附件，或这封选择“本封不带”签名");
    }

    // The order of the pass calls below decides where a repeated address ends up, because the
    // first list to name it keeps it. Someone in the original Cc who is also typed as Bcc stays in
    // Cc on a reply-all, and is Bcc on a plain reply.
    SeenAddresses seen = own_address_set(unicode_lower(trim_unicode_space(account->email)));
    const std::vector<Recipient> reply_to = recipients_from_json_text(original->reply_to);
    nlohmann::json sender_entry{{"address", original->sender_address}};
    sender_entry["name"] = original->sender_name ? nlohmann::json(*original->sender_name) : nullptr;
    // The sender is wrapped as a one-entry list so that it is read by the same rules as the stored
    // recipient lists.
    const std::vector<Recipient> sender = recipients_from_json(nlohmann::json::array({sender_entry}));
    // Reply-To wins whenever it names anyone, even when that is only the user's own address.
    std::vector<Recipient> to = seen.pass(reply_to.empty() ? sender : reply_to);
    std::vector<Recipient> cc;
    if (request.reply_all) {
        append(to, seen.pass(recipients_from_json_text(original->to_recipients)));
        cc = seen.pass(recipients_from_json_text(original->cc_recipients));
    }
    append(cc, seen.pass(parse_recipient_text(request.cc)));
    std::vector<Recipient> bcc = seen.pass(parse_recipient_text(request.bcc));
    // Tested after the reply-all additions, so a reply-all whose sender was dropped still goes out
    // if the original To names someone else. Typed Cc and Bcc addresses do not make up for an
    // empty To.
    if (to.empty()) return api_error_with_status(409, "原邮件没有可回复的发件人地址");

    const std::string subject = reply_subject(original->subject);
    std::vector<OutgoingAttachment> uploads = to_outgoing_attachments(files);
    // Must be taken before the uploads are moved into the message below.
    std::vector<nlohmann::json> summaries = attachment_summaries(uploads);

    auto context = gateway_request_context(state);
    if (!context) return context.error();
    // One id serves the record, the send, the success audit and the answer, so that they can be
    // matched with each other.
    const std::string message_id = make_message_id(account->email);

    SentMailFields fields;
    fields.mailbox_id = original->mailbox_id;
    fields.mailbox_email = account->email;
    fields.source_email_id = id;
    fields.reply_mode = mode;
    fields.to = to;
    fields.cc = cc;
    fields.bcc = bcc;
    fields.subject = subject;
    // The record keeps the user's words alone; the signature goes into its own field and the
    // assembled body is used only for sending.
    fields.body_text = request.content;
    // Left unset both when no html was sent and when sanitising left nothing of it.
    if (!sanitized.empty()) fields.body_html = sanitized;
    fields.attachments = std::move(summaries);
    fields.message_id = message_id;
    if (signature) fields.signature_text = signature->text;
    // Inserted before sending: if this fails, no mail goes out, and the send that follows has a
    // record to report its outcome on.
    auto record = insert_sent_record(*context, fields);
    if (!record) return record.error();

    ReplyBody body = assemble_reply_body(request.content, sanitized, signature ? &*signature : nullptr);
    ThreadingHeaders threading = reply_threading(original->rfc_message_id);
    OutgoingMessage message;
    message.from = account->email;
    message.to = to;
    message.cc = cc;
    message.bcc = bcc;
    message.subject = subject;
    message.text = std::move(body.text);
    message.html = std::move(body.html);
    message.attachments = chain_attachments(
        std::move(uploads), signature ? signature->attachments : std::vector<OutgoingAttachment>{});
    message.in_reply_to = std::move(threading.in_reply_to);
    message.references = std::move(threading.references);

    // A value here is the error text of a failed send; an empty result means the mail was sent.
    auto failure = send_and_record(*context, *record, *account, message, message_id);
    if (failure) {
        // The audit keeps the start of the raw error, while the user gets the text mapped for
        // their language.
        write_send_audit(*context, "email.reply", id, fields, *record,
                         {{"status", "failed"}, {"error", first_chars(*failure, kAuditErrorMaxChars)}});
        return api_error_with_status(502, map_smtp_error(*failure, false, http.lang));
    }
    // Reached only after a successful send, so a failed reply leaves an audit entry but no event
    // on the mail.
    record_send_event(*context, id, "email_replied", fmt::format("通过 {} 回复", account->email),
                      {{"title", request.reply_all ? "回复全部" : "回复邮件"},
                       {"sent_email_message_id", *record}});
    write_send_audit(*context, "email.reply", id, fields, *record,
                     {{"status", "sent"}, {"message_id", message_id}});
    // The lists are those actually used, after repeats and the user's own address were dropped, so
    // they can be shorter than what was typed.
    return ApiReply::json(nlohmann::json{{"success", true},
                                         {"mode", mode},
                                         {"to", recipient_list_json(to)},
                                         {"cc", recipient_list_json(cc)},
                                         {"bcc", recipient_list_json(bcc)},
                                         {"messageId", message_id}});
}

}  // namespace corvane
