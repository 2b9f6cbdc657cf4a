// Deleting a mail for the whole space, restoring it from the bin (optionally straight into a
// handling state) and purging it. The gateway row is the authority and changes first; the local
// row follows, and a purge clears its content while the row stays as a tombstone. The message on
// the mail server is never touched. The router lets only team managers reach these handlers.
//
// Everything here blocks on the gateway and the database: call it on the blocking pool.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "base/api_result.h"
#include "api/http.h"
#include "core/app_state.h"
#include "base/time_text.h"
#include "gateway/request_context.h"

namespace corvane {

// The mail's row of the context's space with "id,subject,sender_address,deleted_at,purged_at";
// 404 "邮件不存在" when there is none, the mapped gateway error otherwise.
ApiResult<nlohmann::json> fetch_email_deletion_state(const RequestContext& context,
                                                     const std::string& mail_id);

// The audit entry of `action` ("email.delete", "email.restore", "email.purge") with the mail's
// subject and sender from `row`; a failure is logged only.
void audit_email_action(const RequestContext& context, std::string_view action,
                        const nlohmann::json& row);

// DELETE emails/{id}: into the bin on the gateway (guarded on `deleted_at` being null) and here.
// 400 "这封邮件已经删除了" when already in the bin or purged, 400 "这封邮件刚刚已被删除" when another
// delete won meanwhile; 404 "邮件不存在" for an id that is not a UUID, before any request.
ApiReply delete_email(const AppState& state, const std::string& mail_id,
                      const std::function<SysTime()>& now);

// POST emails/{id}/restore with an optional {"moveTo"}: the gateway's restore procedure, the
// local mark cleared, then the move to the target when one was given (a failed move still
// answers 200, with "moved": false). 400 "不支持的去处" for a target outside "done", "triage",
// "reopen", "to_mine", "no_action", before anything else; 404 for a non-UUID id.
ApiReply restore_email(const AppState& state, const ApiRequest& request,
                       const std::string& mail_id, const std::function<SysTime()>& now);

// POST emails/{id}/purge: the gateway's purge procedure, then the local purge (a local row that
// never learned of the deletion is marked first). 404 for a non-UUID id.
ApiReply purge_deleted_email_handler(const AppState& state, const std::string& mail_id,
                                     const std::function<SysTime()>& now);

}  // namespace corvane
