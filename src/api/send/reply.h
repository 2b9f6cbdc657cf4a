// Answering a synchronised mail from the mailbox that received it: POST emails/{id}/reply with a
// JSON body or a form with files. The recipients come from the stored mail (its Reply-To, else
// its sender; for reply-all also its To and Cc) and from what the user typed, through one seen
// set that drops the user's own address and every repeat. The mail is recorded, sent and
// answered through the shared sending step. Blocking: runs on the blocking pool.
#pragma once

#include <string>

#include "api/http.h"
#include "core/app_state.h"

namespace corvane {

// 200 {"bcc", "cc", "messageId", "mode", "success": true, "to"}, or the refusal: 400 for bad
// input (nothing sent), 404 "邮件不存在或无权查看" without a local row, 409 "原邮件没有可回复的发件人地址",
// 502 from the SMTP error map; the errors of the source load, the mail account, the request
// context and the record insert unchanged.
ApiReply handle_reply(const AppState& state, const ApiRequest& request, const std::string& id);

}  // namespace corvane
