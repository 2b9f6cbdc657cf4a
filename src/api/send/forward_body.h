// The text and HTML of a forwarded mail: the user's words, the signature, the "Sent by" footer
// and the quoted source mail under a header block (sender, time, subject, recipients). Pure
// functions of their inputs but for the local time zone (TZ) of the quoted time; any thread.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/send/assembly.h"
#include "mail/signature_block.h"

namespace corvane {

// The source mail of a forward as read from `email_messages`.
struct ForwardSource {
    std::string mailbox_id;
    std::optional<std::string> sender_name;
    std::string sender_address;
    std::string to_recipients;  // JSON text of a recipient list
    std::string cc_recipients;
    std::string subject;
    std::string received_at;  // RFC 3339 text
    std::optional<std::string> body_text;
    std::optional<std::string> body_html;
    std::optional<std::string> raw;  // the RFC 822 source
};

struct ForwardBody {
    std::string body_text;  // recorded: the user's words, then the quote
    std::string body_html;
    std::string send_text;  // sent: with signature and footer
    std::string send_html;
};

inline constexpr std::string_view kForwardSeparator = "---------- 转发的邮件 ----------";

// "{name} <{address}>" per recipient, the bare address when the name is empty.
std::vector<std::string> recipient_display_list(const std::vector<Recipient>& recipients);

// "<div><b>{label}:</b> {value}</div>" per item, both escaped, without separators.
std::string forward_header_html(const std::vector<std::pair<std::string, std::string>>& items);

// "{year}年{month}月{day}日星期{weekday} {HH:MM}" in the local zone; the text unchanged when it is
// not RFC 3339.
std::string forward_time_text(std::string_view received_at);

// `content` and `html` trimmed already; `signature` when one goes along; `inline_content_ids`
// the (normalised) content ids of the source's attachments that go along, which the quoted HTML
// may keep referring to.
ForwardBody build_forward_body(std::string_view content, std::string_view html,
                               const ForwardSource& source, const std::vector<Recipient>& to,
                               const std::vector<Recipient>& cc, const SignatureBlock* signature,
                               const std::set<std::string>& inline_content_ids);

}  // namespace corvane
