// Two small inbox requests: marking every inbox mail (or one mailbox's) read for the caller, and
// turning a reference from a link or a notification (a mail workflow run id or a mail id) into a
// mail of the right space, entering that space when the user belongs to it. A reference that
// resolves to nothing the caller may open answers the same not-found form as a broken one.
// Blocking: call from the blocking pool.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "api/http.h"
#include "core/app_state.h"

namespace corvane {

// POST inbox/read-all {"mailboxId"?}: an unreadable body means every mailbox.
// {"marked": n, "success": true}.
ApiReply mark_inbox_read_handler(const AppState& state, const ApiRequest& request);

// A mail row read the same way as a workflow run row: its "id" moved to "email_id".
nlohmann::json rename_id_to_email_id(nlohmann::json row);

// GET open/mail/{reference}: {"emailId", "switched"}; {"emailId": null, "switched": false} when
// the reference names no mail the caller may open.
ApiReply open_mail_link(const AppState& state, std::string_view reference);

}  // namespace corvane
