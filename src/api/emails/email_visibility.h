// Whether the user may see one mail: labels with restricted visibility hide the mails that carry
// them from users outside their audience. The router asks before every request on a mail's path.
#pragma once

#include <string_view>

#include "base/api_result.h"

namespace corvane {

struct RequestContext;

// Success when the mail whose id (a UUID) is `mail_id` may be shown in the context's space, else
// 404 "未找到该邮件". Blocking: call it on the blocking pool.
ApiResult<> require_email_visible(const RequestContext& context, std::string_view mail_id);

}  // namespace corvane
