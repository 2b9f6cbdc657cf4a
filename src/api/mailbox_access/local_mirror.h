// The local mirror of the gateway's mailboxes (table `mailbox_connections` in the local
// database): one row per space and address, carrying the gateway's mailbox id so that local mail
// and sent records hang off the same id as on the gateway. Rows an earlier version connected on
// this machine alone stay unlinked (`server_linked` = 0) until a gateway mailbox of the same
// address in the same space turns up; then they take its id with all their mail (relink).
//
// Written right after a mailbox is saved (`upsert_local_mailbox`) and at every account refresh
// (`reconcile_local_mailboxes`). Never writes the sync columns (`sync_cursor`, `last_synced_at`,
// `last_error`), which belong to the sync pass, and never stores a password. Each operation
// opens its own connection; no lock serialises them, the unique index (space, address) and the
// relink's transaction keep the table consistent. Blocking: call on the blocking pool.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/api_result.h"
#include "core/app_state.h"
#include "base/database.h"
#include "gateway/request_context.h"
#include "mail/account_registry.h"
#include "mail/server_settings.h"

namespace corvane {

struct LocalMailboxRow {
    std::string id;
    std::string email;
    std::string settings;
    bool server_linked = false;
    std::optional<std::string> team_id;
};

struct LocalMailboxMatch {
    std::string id;
    bool server_linked = false;
};

// Every row not marked for removal, oldest first.
Result<std::vector<LocalMailboxRow>> list_local_mailboxes(Db& db);

// The row of `email` in a team space (exactly that team), unlinked before linked, oldest first;
// rows marked for removal are passed by, here and below.
Result<std::optional<LocalMailboxMatch>> query_local_mailbox_for_team(Db& db,
                                                                      std::string_view email,
                                                                      std::string_view team_id);
// The same for the personal space, where rows without a team belong too.
Result<std::optional<LocalMailboxMatch>> query_local_mailbox_for_team_or_unassigned(
    Db& db, std::string_view email, std::string_view team_id);

// Gives the row `old_id` the id `new_id` (linked) and moves its local mail and sent records with
// it, in one transaction with foreign keys switched off around it and always switched back on.
ApiResult<void> relink_local_mailbox(Db& db, std::string_view old_id, std::string_view new_id);

// Inserts a linked row with status 'connected'.
Result<void> insert_local_mailbox(Db& db, std::string_view gateway_id, std::string_view email,
                                  std::string_view settings, std::string_view time,
                                  std::string_view team_id);

// After a save on the gateway: updates the row of that id (moving it to the context's space),
// else relinks an unlinked row of the address in the space, else replaces a linked row of the
// address under another id (its local mail goes with it; the sync fetches it again), else
// inserts.
ApiResult<void> upsert_local_mailbox(const AppState& state, std::string_view gateway_id,
                                     std::string_view email, const ServerSettings& settings,
                                     const RequestContext& context);

// Brings the mirror of the context's space in line with the gateway's rows. Rows of the space
// that the gateway no longer lists are marked for removal (their local mail goes in the
// background, mail/mailbox_removal.h) only when `complete`: a reply whose elements were partly
// unreadable must not delete anything.
ApiResult<void> reconcile_local_mailboxes(const AppState& state,
                                          const std::vector<MailAccountRow>& rows,
                                          const RequestContext& context, bool complete);

}  // namespace corvane
