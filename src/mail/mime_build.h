// One outgoing mail made into the bytes of an RFC 5322 message and its SMTP envelope. GMime
// writes the headers (RFC 2047 for text, RFC 2231 for file names, folding) and the transfer
// encodings; the shape of the body tree and what may enter a header are ours.
//
// Nothing that came from outside (a subject or references taken from received mail, display
// names, file names, content ids) can add a header line: CR, LF and NUL are turned into blanks
// before GMime sees a value, message ids are kept only in the form "<...>" without blanks, and Bcc
// recipients go into the envelope only, never into a header.
//
// Pure functions of their inputs; any thread may call them at the same time.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "mail/mime_parse.h"
#include "base/time_text.h"

namespace corvane {

// A mailbox as the SMTP client sends it: an address checked by `to_smtp_mailbox` and a display
// name without line breaks (empty: the bare address is written).
struct SmtpMailbox {
    std::string name;
    std::string address;
};

// Checks the address (local part "@" domain, nothing that could break an SMTP command or a header)
// and trims the display name, dropping it when blank. Fails with "邮箱地址无效：{address}" with the
// address exactly as given.
Result<SmtpMailbox> to_smtp_mailbox(const MailAddress& address);

struct OutgoingAttachment {
    std::string filename;
    std::string content_type;
    std::string data;  // the bytes of the file
    // Present: an inline part that the HTML refers to as "cid:" plus this identifier.
    std::optional<std::string> content_id;
};

struct OutgoingMail {
    std::string from;  // the mailbox's bare address; written without a display name
    std::vector<MailAddress> to;
    std::vector<MailAddress> cc;
    std::vector<MailAddress> bcc;
    std::string subject;
    std::string text;
    std::vector<OutgoingAttachment> attachments;
    std::vector<std::string> references;  // each entry may hold several "<id>" separated by blanks
    std::optional<std::string> html;
    std::optional<std::string> in_reply_to;
};

struct BuiltMessage {
    std::string envelope_from;
    std::vector<std::string> envelope_to;  // To, Cc, then Bcc, in list order
    std::string bytes;                     // CRLF line ends throughout, 7-bit clean
};

// Builds the message with the given Message-ID (used as given; it must look like "<...>" without
// blanks or control characters) and Date. Fails with "邮箱地址无效：{}" for the first unusable
// address (From, then To, Cc, Bcc), "Message-ID 无效：{}" for an unusable id, and "邮件没有收件人"
// when To, Cc and Bcc are all empty.
Result<BuiltMessage> build_outgoing_message(const OutgoingMail& mail, const std::string& message_id,
                                            SysTime date);

// The media type used for an attachment's `content_type`: the text itself (trimmed) when it reads
// as "type/subtype" with optional parameters and no control characters and is not a multipart
// type, else "application/octet-stream".
std::string attachment_media_type(const std::string& content_type);

}  // namespace corvane
