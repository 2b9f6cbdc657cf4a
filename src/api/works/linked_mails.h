// The mails linked to a work follow the page's close or reopen of that work: closing closes the
// linked mails still waiting for handling the same way (done or no action); reopening opens again
// only the mails that were closed together with a work, so a mail a person closed for a reason of
// their own keeps its state. Writes go to the gateway's mail rows only; the local database and the
// mails' handling history are not touched. Blocking (gateway calls).
#pragma once

#include <cstddef>
#include <string_view>

#include "base/api_result.h"
#include "gateway/request_context.h"

namespace corvane {

inline constexpr const char* kWorkDoneMailReason = "随工作关闭：已完成";
inline constexpr const char* kWorkDismissedMailReason = "随工作关闭：不处理";
inline constexpr const char* kWorkReopenedMailReason = "随工作重新打开";

// Moves the first 1000 linked mails of the space's work `work_id` after the work's status became
// `new_status` ("done", "dismissed", else a reopen), 100 mail ids a PATCH (two PATCHes, one per
// closing reason, on a reopen); only live mails in the move's source states change. The number of
// mails changed, or the mapped error of the first failing request (chunks written before stay).
ApiResult<std::size_t> sync_work_emails(const RequestContext& context, std::string_view work_id,
                                        std::string_view new_status);

}  // namespace corvane
