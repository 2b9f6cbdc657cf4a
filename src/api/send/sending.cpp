/*
 * Takes one outgoing mail from its sent record to its audit entry. The id returned by
 * insert_sent_record is the one send_and_record needs to settle that row, so the insert comes
 * first; the error text send_and_record returns is what map_smtp_error turns into the user's
 * message. SentMailFields feeds both the row and the audit metadata, the row with full texts and
 * the audit with summaries. Once the SMTP step has succeeded, a failed row update or handling
 * event is logged and not reported as a failed send.
 */
#include "api/send/sending.h"

#include <fmt/format.h>

#include "api/emails/event_writers.h"
#include "base/logging.h"
#include "base/time_text.h"
#include "base/unicode.h"
#include "base/utf8_cut.h"
#include "base/uuid.h"
#include "gateway/failures.h"
#include "updater/state.h"

namespace corvane {

namespace {

constexpr const char* kSentTable = "sent_email_messages";

nlohmann::json sending_optional_text(const std::optional<std::string>& text) {
    if (!text) return nullptr;
    return *text;
}

}  // namespace

nlohmann::json serialize_mail_address(const Recipient& recipient) {
    return nlohmann::json{{"name", recipient.name}, {"address", recipient.address}};
}

// Goes through the text form of mail_addresses_json so that rows share its shape. The parse throws
// on invalid JSON, so that text has to stay valid.
nlohmann::json recipient_list_json(const std::vector<Recipient>& recipients) {
    return nlohmann::json::parse(mail_addresses_json(recipients));
}

std::vector<std::string> recipient_addresses(const std::vector<Recipient>& recipients) {
    std::vector<std::string> addresses;
    addresses.reserve(recipients.size());
    for (const Recipient& recipient : recipients) addresses.push_back(recipient.address);
    return addresses;
}

std::vector<nlohmann::json> summarize_sent_attachments(
    const std::vector<nlohmann::json>& descriptions) {
    std::vector<nlohmann::json> summaries;
    summaries.reserve(descriptions.size());
    for (const nlohmann::json& description : descriptions) {
        // Gives null for a missing key and for a description that isn't an object, so each
        // description yields one summary and the two lists keep the same length and order.
        auto member = [&](const char* key) -> nlohmann::json {
            if (!description.is_object()) return nullptr;
            auto found = description.find(key);
            return found == description.end() ? nlohmann::json() : *found;
        };
        nlohmann::json summary{{"filename", member("filename")}, {"size", member("size")}};
        if (nlohmann::json source = member("source"); !source.is_null()) summary["source"] = source;
        summaries.push_back(std::move(summary));
    }
    return summaries;
}

nlohmann::json sent_record_row(const RequestContext& context, const std::string& id,
                               const SentMailFields& fields) {
    // The row carries the Message-ID from the start, so a failed attempt keeps it too. The status
    // moves on only in send_and_record; if the process ends before that, the row stays at
    // "sending".
    return nlohmann::json{
        {"id", id},
        {"organization_id", context.organization_id},
        {"team_id", context.team_id},
        {"mailbox_id", fields.mailbox_id},
        {"source_email_message_id", fields.source_email_id},
        {"sent_by", context.profile_id},
        {"reply_mode", fields.reply_mode},
        {"to_recipients", recipient_list_json(fields.to)},
        {"cc_recipients", recipient_list_json(fields.cc)},
        {"bcc_recipients", recipient_list_json(fields.bcc)},
        {"subject", fields.subject},
        {"body_text", fields.body_text},
        {"body_html", sending_optional_text(fields.body_html)},
        {"attachments", fields.attachments},
        {"rfc_message_id", fields.message_id},
        {"signature_text", sending_optional_text(fields.signature_text)},
        {"status", "sending"},
    };
}

ApiResult<std::string> insert_sent_record(const RequestContext& context,
                                          const SentMailFields& fields) {
    std::string id = new_uuid_v4();
    auto inserted = insert_returning(context, kSentTable, sent_record_row(context, id, fields));
    if (!inserted) return refuse(map_gateway_error(std::move(inserted.error())));
    return id;
}

std::optional<std::string> send_and_record(const RequestContext& context,
                                           const std::string& record_id,
                                           const MailAccount& account,
                                           const OutgoingMessage& message,
                                           const std::string& message_id,
                                           const SmtpSender& sender) {
    GatewayQuery row;
    row.query_filter("id", "eq", record_id);
    // It has to be a named local declared before the send: a temporary would be gone at the end of
    // its own statement, before the mail is on its way.
    MailSendGuard in_flight;

    auto sent = sender(smtp_connect_params(account.settings, account.email, account.password),
                       message, message_id);
    if (!sent) {
        // The error is cut only for the row: of 1,400 characters the row gets the first 1,000,
        // while the caller and the log get them all.
        std::string error = sent.error().full_text();
        log_line(fmt::format("[SMTP] 发送失败：{}", error));
        auto marked = update_or_reply(
            context, kSentTable, row,
            {{"status", "failed"}, {"error_message", first_chars(error, kSentErrorMaxChars)}});
        // A failed update doesn't replace the send error; the caller still learns why the mail
        // didn't go out.
        if (!marked) {
            log_line(fmt::format("[SMTP] 发信失败，记发送记录也失败：{}", marked.error().message));
        }
        return error;
    }
    auto marked = update_or_reply(context, kSentTable, row,
                                  {{"status", "sent"},
                                   {"rfc_message_id", message_id},
                                   {"sent_at", now_rfc3339_millis()},
                                   {"error_message", nullptr}});
    // The mail has already gone out, so returning an error here would make the caller report a
    // failed send and could lead to a second copy.
    if (!marked) {
        log_line(fmt::format("[SMTP] 已发出，但发送记录改成功失败：{}", marked.error().message));
    }
    return std::nullopt;
}

namespace {

// The mail server's own words in a failure of the SMTP client ("permanent error (552): 552 …"),
// or nothing when the failure is not a reply of the server.
std::optional<std::string> server_reply_text(std::string_view error_text) {
    for (std::string_view kind : {"permanent error (", "transient error ("}) {
        if (!error_text.starts_with(kind)) continue;
        // In "permanent error (552): 552 too big" the mark is found at position 20, and skipping
        // its three characters leaves "552 too big".
        const auto end = error_text.find("): ");
        if (end == std::string_view::npos) return std::nullopt;
        const std::string text(trim_unicode_space(to_valid_utf8(error_text.substr(end + 3))));
        if (text.empty()) return std::nullopt;
        return text;
    }
    return std::nullopt;
}

}  // namespace

std::string map_smtp_error(std::string_view error_text, bool is_forward, std::string_view lang) {
    const std::string lower = unicode_lower(to_valid_utf8(error_text));
    bool too_big = false;
    for (std::string_view phrase : {"5.3.4", "message size", "message too large", "message too big",
                                    "size limit", "exceeds", "too large", "too big"}) {
        if (lower.find(phrase) != std::string::npos) too_big = true;
    }
    // The code 552 alone isn't proof, since servers also use it for a full mailbox. "552 maximum
    // size reached" counts as too big; "552 mailbox full" gets the general message.
    if (!too_big && lower.find("552") != std::string::npos &&
        lower.find("size") != std::string::npos) {
        too_big = true;
    }
    // Any language but "en" takes the Chinese texts, and these leave out the server's words. Size
    // is tested first, so an oversized forward gets the size message.
    if (lang != "en") {
        if (too_big) return "邮件太大，被邮箱服务拒收了，请去掉一些附件后再试";
        return is_forward ? "邮件转发失败，请检查该邮箱的 SMTP 配置后重试"
                          : "邮件发送失败，请检查该邮箱的 SMTP 配置后重试";
    }
    // The English page: our sentence, then the server's refusal as the server wrote it.
    std::string text = too_big ? "The mail server refused the message as too large. Remove some "
                                 "attachments and try again."
                       : is_forward ? "The message couldn't be forwarded. Check this mailbox's SMTP "
                                      "settings and try again."
                                    : "The message couldn't be sent. Check this mailbox's SMTP settings "
                                      "and try again.";
    if (const auto server = server_reply_text(error_text))
        text += fmt::format("\nThe mail server said: {}", first_chars(*server, 300));
    return text;
}

void record_send_event(const RequestContext& context, std::string_view mail_id,
                       std::string_view action_key, std::string_view reason,
                       const nlohmann::json& metadata) {
    auto written = write_handling_event(context, mail_id, action_key, std::string(reason), metadata);
    if (!written) {
        log_line(fmt::format("[SMTP] 已发出，但写处理记录失败：{}", written.error().message));
    }
}

nlohmann::json send_audit_metadata(const SentMailFields& fields, std::string_view record_id,
                                   const nlohmann::json& extra) {
    // The audit leaves out the body text and records the signature only as present or not.
    nlohmann::json metadata{
        {"sent_email_message_id", record_id},
        {"mailbox", fields.mailbox_email},
        {"subject", fields.subject},
        {"to", recipient_addresses(fields.to)},
        {"cc", recipient_addresses(fields.cc)},
        {"bcc", recipient_addresses(fields.bcc)},
        {"attachments", summarize_sent_attachments(fields.attachments)},
        {"signature", fields.signature_text.has_value()},
    };
    // A forward has no "mode" key at all; "reply" and "reply_all" are written so they can be told
    // apart.
    if (fields.reply_mode != "forward") metadata["mode"] = fields.reply_mode;
    if (extra.is_object()) {
        for (const auto& [key, value] : extra.items()) metadata[key] = value;
    }
    return metadata;
}

void write_send_audit(const RequestContext& context, std::string_view action,
                      std::string_view source_mail_id, const SentMailFields& fields,
                      std::string_view record_id, const nlohmann::json& extra) {
    // The entry is filed under the source mail; the id of the sent record is found in the
    // metadata.
    write_audit_log(context, action, "email_message", source_mail_id,
                    send_audit_metadata(fields, record_id, extra));
}

}  // namespace corvane
