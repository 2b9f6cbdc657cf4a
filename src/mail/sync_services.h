// What the sync and processing rounds call of the services around them: the mailbox refresh,
// the choice of usable mailboxes, and the six steps of the processing round. The steps belong to
// the attachment, screening, classifier, tidy and works services; until each is built its entry
// here does nothing and returns at once, so the round around it already runs in full.
#pragma once

#include <string>
#include <vector>

#include "api/api_result.h"
#include "mail/account_registry.h"

namespace corvane {

struct AppState;

// The active space's mailboxes with their passwords, fetched from the gateway, put into the
// registry and mirrored locally (api/mailbox_access/account_refresh.cpp). 409
// "已切换空间，稍后重新同步" when the active space changed while the request ran: nothing is
// written then.
ApiResult<std::vector<MailAccountRow>> refresh_mail_accounts(const AppState& state);

// The ids of the rows that are not "paused" and make an account, in list order.
std::vector<std::string> collect_active_mailbox_configs(const std::vector<MailAccountRow>& rows);

// The processing round's steps (no-ops until their services are built).
// The reading of queued attachments (api/attachments/round.h).
void attachment_queue_round(const AppState& state, const std::vector<std::string>& mailbox_ids);
// The screening round (api/screening/round.h); true when it left a backlog.
bool screening_worker_round(const AppState& state, const std::vector<std::string>& mailbox_ids);
void run_tidy_round(const AppState& state);
void run_work_jobs(const AppState& state, const std::vector<std::string>& mailbox_ids);
void refresh_tidy_group_progress(const AppState& state);

}  // namespace corvane
