// Each member's own read marks on the space's mails, kept on the gateway (`email_read_states`,
// one row per mail and member). Nothing of them is stored locally.
#pragma once

#include <functional>

#include "api/http.h"
#include "core/app_state.h"
#include "base/time_text.h"

namespace corvane {

// PATCH emails with {"id", "isRead", "markAllRead"}: the whole inbox through the procedure
// `mark_inbox_read` ({"success": true}), or one live mail of the space ({"success": true,
// "isRead"}); 400 "缺少邮件 ID" without either, 404 "邮件不存在或无权查看" for an id that names
// no live mail of the space (a non-UUID one before any gateway request). `now` stamps
// `read_at` and `updated_at`. Blocking.
ApiReply set_email_read(const AppState& state, const ApiRequest& request,
                        const std::function<SysTime()>& now);

}  // namespace corvane
