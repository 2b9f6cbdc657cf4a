// The one lookup by which every per-mailbox request turns the mailbox id the page sent into a
// mailbox of the caller's organization and space. A malformed id, a deleted mailbox and another
// space's mailbox all answer the same 404, so the page learns nothing about rows it cannot see.
// Blocking: call on the blocking pool.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/api_result.h"
#include "gateway/request_context.h"

namespace corvane {

inline constexpr const char* kMailboxNotFoundForChange = "邮箱不存在或无权操作";
inline constexpr const char* kMailboxNotFoundForRead = "邮箱不存在或无权访问";

struct TeamMailbox {
    std::string id;         // canonical lower-case hyphenated form of the id the caller passed
    std::string email;      // trimmed, lower-cased; empty when the row has none
    nlohmann::json settings;  // the row's settings as stored; null when absent
};

// 404 `not_found` without a gateway call when `mailbox_id` is no UUID in any standard textual
// form; otherwise one row of `mailbox_connections` in the context's organization and space
// ("select" "id,email,settings"), 404 `not_found` when there is none, the mapped gateway error
// when the read fails. No role is checked here.
ApiResult<TeamMailbox> find_team_mailbox(const RequestContext& context, std::string_view mailbox_id,
                                         std::string_view not_found);

}  // namespace corvane
