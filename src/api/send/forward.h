// Forwarding a synchronised mail to any addresses from the mailbox that received it: POST
// emails/{id}/forward with a JSON body or a form with files. The mail carries the user's words,
// the signature, the footer, the quoted source with its header block, the source's attachments
// less those struck off, and the uploads. Every local check answers before anything is recorded
// or sent; the send itself goes through the shared sending step. Blocking: runs on the blocking
// pool.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/http.h"
#include "api/send/assembly.h"
#include "core/app_state.h"

namespace corvane {

inline constexpr std::size_t kMaxForwardRecipients = 50;
inline constexpr std::size_t kMaxForwardNameChars = 100;

struct ForwardRecipients {
    std::vector<Recipient> recipients;
    std::vector<std::string> rejected;  // as written, cut to 100 characters
};

// One of to, cc, bcc: a text (split at white space, ",", ";", "，" and "；", or a JSON array
// written as text), or an array of texts and {"name", "address"} objects. Elements without an
// address, and of other types, are dropped silently.
ForwardRecipients parse_forward_recipients(const nlohmann::json& value);

// "转发给 a、b" and, when there are any, "（密送 n 人，带 m 个附件）".
std::string forward_summary(const std::vector<Recipient>& to, const std::vector<Recipient>& cc,
                            std::size_t bcc_count, std::size_t attachment_count);

// 200 {"attachmentCount", "bcc", "cc", "messageId", "subject", "success", "summary", "to"}, or the
// refusal: 400 for bad input, 404 "邮件不存在或无权查看", 409/413 for attachments, 502 for a failed
// send; the errors of the source load, the mail account, the request context and the record
// insert unchanged.
ApiReply handle_forward(const AppState& state, const ApiRequest& request, const std::string& id);

}  // namespace corvane
