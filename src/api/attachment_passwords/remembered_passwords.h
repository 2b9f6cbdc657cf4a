// The remembered passwords of encrypted attachments as the mailboxes page sees them: the list
// (never a password, only where it applies and who remembered it), narrowing one to file names
// holding a keyword, and removing one. Rows live on the gateway only; every request reads them
// fresh. Handlers run on the blocking pool.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/api_result.h"
#include "api/http.h"
#include "core/app_state.h"
#include "gateway/request_context.h"

namespace corvane {

inline constexpr const char* kRememberedPasswordMissing = "没找到这条记住的密码";
inline constexpr std::size_t kMaxFilenameKeywordChars = 100;

// GET "mailboxes/attachment-passwords"[?mailboxId=]: {"canManage", "passwords"}, newest first;
// with a mailbox id, that mailbox's rows and the team-wide ones.
ApiReply list_attachment_passwords(const AppState& state, const ApiRequest& request);
// PATCH with {"id", "filenameKeyword"}: {"success": true}. The body is checked before anything is
// read; an unchanged keyword writes nothing.
ApiReply update_attachment_password(const AppState& state, const ApiRequest& request);
// DELETE ?id=…: {"success": true}, with an audit entry.
ApiReply delete_attachment_password(const AppState& state, const ApiRequest& request);

// One row of the caller's space that the caller may change: 404 for an id that is not a
// 36-character UUID or names no row, 403 "只有团队管理者或记住它的人可以<action>" for a caller who
// is neither a team admin nor its creator, the mapped error when the read fails.
ApiResult<nlohmann::json> find_remembered_password(const RequestContext& context,
                                                   std::string_view id, std::string_view action);

// The rows of `table` whose "id" is one of `ids` ("select" and "limit" 100 added to `extra`, 100
// ids a request), keyed by id. Never fails: a failed read is logged "[MAILBOX] 读取 {} 失败：{}"
// and gives an empty map. No ids, no request.
std::map<std::string, nlohmann::json> load_rows_by_id(const RequestContext& context,
                                                      std::string_view table,
                                                      std::span<const std::string> ids,
                                                      std::string_view select,
                                                      const GatewayQuery& extra);

}  // namespace corvane
