// The one sending step of every outgoing mail. The attempt is recorded on the gateway
// (`sent_email_messages`, status "sending") before anything is sent; the mail goes out over the
// mailbox's SMTP server while the process-wide count of mails in flight is raised; the row then
// becomes "sent" or "failed". A sent mail gets a handling event on its source mail, every attempt
// an audit entry, and a failure a plain message for the user.
//
// Rows, audit entries and log lines carry the server's error text, which the SMTP client keeps
// free of the password. Blocking (gateway and SMTP): call on the blocking pool.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/api_result.h"
#include "api/send/assembly.h"
#include "gateway/request_context.h"
#include "mail/account_registry.h"
#include "mail/smtp_client.h"

namespace corvane {

inline constexpr std::size_t kSentErrorMaxChars = 1000;
inline constexpr std::size_t kAuditErrorMaxChars = 300;

// What a reply or a forward records of one attempt.
struct SentMailFields {
    std::string mailbox_id;
    std::string mailbox_email;
    std::string source_email_id;
    std::string reply_mode;  // "reply", "reply_all" or "forward"
    std::vector<Recipient> to;
    std::vector<Recipient> cc;
    std::vector<Recipient> bcc;
    std::string subject;
    std::string body_text;  // without signature and footer
    std::optional<std::string> body_html;
    std::vector<nlohmann::json> attachments;  // the caller's descriptions, stored unchanged
    std::string message_id;
    std::optional<std::string> signature_text;
};

// {"address", "name"}.
nlohmann::json serialize_mail_address(const Recipient& recipient);
// The list as sent records and answers hold it: [{"name", "address"}, …] in order.
nlohmann::json recipient_list_json(const std::vector<Recipient>& recipients);
std::vector<std::string> recipient_addresses(const std::vector<Recipient>& recipients);
// Per description {"filename", "size"} (null when missing) and "source" when it has a non-null one.
std::vector<nlohmann::json> summarize_sent_attachments(const std::vector<nlohmann::json>& descriptions);

// The row of the attempt (a new UUID, the context's space and profile, status "sending").
nlohmann::json sent_record_row(const RequestContext& context, const std::string& id,
                               const SentMailFields& fields);

// Inserts the row; its id, or the `map_gateway_error` reply (nothing may be sent then).
ApiResult<std::string> insert_sent_record(const RequestContext& context,
                                          const SentMailFields& fields);

// The SMTP step, replaceable in tests.
using SmtpSender = std::function<Result<void>(const SmtpConnectParams&, const OutgoingMail&,
                                              const std::string&)>;

// Sends and marks the row "sent" (with the Message-ID and the time) or "failed" (the first 1,000
// characters of the error). Nothing when the mail went out, even if the row could not be
// updated; else the whole error text, its causes joined by ": ". The count of mails in flight is
// raised for the send and the row update, and lowered on every way out, an exception included.
std::optional<std::string> send_and_record(const RequestContext& context,
                                           const std::string& record_id,
                                           const MailAccount& account,
                                           const OutgoingMessage& message,
                                           const std::string& message_id,
                                           const SmtpSender& sender = smtp_send_message);

// The user's message for a failed send: "邮件太大，被邮箱服务拒收了，请去掉一些附件后再试" when the
// server refused the size, else the send-failed message of a reply or of a forward. For the
// English page (`lang` "en") the same in English, followed on its own line by the server's own
// refusal when the failure is one.
std::string map_smtp_error(std::string_view error_text, bool is_forward, std::string_view lang = "zh");

// The handling event of a sent mail; a failure is logged and goes no further.
void record_send_event(const RequestContext& context, std::string_view mail_id,
                       std::string_view action_key, std::string_view reason,
                       const nlohmann::json& metadata);

// The audit metadata of an attempt, `extra`'s keys (when an object) over the standard ones.
nlohmann::json send_audit_metadata(const SentMailFields& fields, std::string_view record_id,
                                   const nlohmann::json& extra);
void write_send_audit(const RequestContext& context, std::string_view action,
                      std::string_view source_mail_id, const SentMailFields& fields,
                      std::string_view record_id, const nlohmann::json& extra);

}  // namespace corvane
