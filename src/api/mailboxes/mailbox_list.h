// The mailboxes page's own requests apart from connecting: the space's mailboxes with their
// signature flags (GET "mailboxes"), removing one with all its local mail (DELETE "mailboxes"
// ?mailboxId=…), and asking for a sync now (POST "mailboxes/sync"). Handlers run on the blocking
// pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "api/http.h"
#include "core/app_state.h"
#include "gateway/request_context.h"

namespace corvane {

// 200 {"mailboxes", "currentTeam", "teams", "canManageTeam", "connectChains"}: at most the 100
// newest mailboxes of the space whose status is one the page knows, each with "has_signature"
// (null when the signatures could not be read).
ApiReply list_mailboxes(const AppState& state, const ApiRequest& request);

// Team admins only. The gateway row goes first, then the local mirror row is marked for removal
// (in a personal space also unlinked local rows of the same address) and the removal of its local
// mail starts in the background (mail/mailbox_removal.h), then the registry entry goes; a
// background thread rebuilds registry and mirror and wakes the sync. In a personal space left
// without a non-pending mailbox the space's labels are cleared too.
// 200 {"success": true, "labelsRemoved": n}.
ApiReply delete_mailbox(const AppState& state, const ApiRequest& request);

// The local half of a removal inside the request, on its own connection: marks the mirror row
// `id` and, when `personal`, every unlinked row (server_linked 0) of `email`, which takes them
// out of every list at once; their mail, attachments, handling events and sent records go in the
// background pass. Errors: the database's.
Result<> mark_local_mailbox_rows(const std::filesystem::path& db_path, std::string_view id,
                                 std::string_view email, bool personal);

// Wakes the sync supervisor; needs neither a gateway nor a space. 200 {"success": true}.
ApiReply trigger_mailbox_sync(const AppState& state, const ApiRequest& request);

// After a removal in a personal space: the labels cleared when no non-pending mailbox is left;
// 0 in every other case, failures included (they are logged).
std::int64_t clear_labels_after_last_mailbox(const RequestContext& context);

// The removal's background thread: refreshes the registry and mirror, logs a failure, and wakes
// the sync in every case.
void refresh_after_mailbox_delete(const AppState& state);

}  // namespace corvane
