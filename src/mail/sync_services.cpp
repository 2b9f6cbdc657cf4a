#include "mail/sync_services.h"

#include "api/attachments/round.h"
#include "api/screening/round.h"
#include "api/work_jobs.h"

namespace corvane {


std::vector<std::string> collect_active_mailbox_configs(const std::vector<MailAccountRow>& rows) {
    std::vector<std::string> ids;
    for (const MailAccountRow& row : rows) {
        if (row.status != "paused" && mail_account_from_server_row(row)) ids.push_back(row.id);
    }
    return ids;
}

void attachment_queue_round(const AppState& state, const std::vector<std::string>& mailbox_ids) {
    run_attachment_round(state, mailbox_ids);
}
bool screening_worker_round(const AppState& state, const std::vector<std::string>& mailbox_ids) {
    return run_screening_round(state, mailbox_ids);
}
void run_tidy_round(const AppState&) {}
void run_work_jobs(const AppState& state, const std::vector<std::string>& mailbox_ids) {
    run_work_jobs_round(state, mailbox_ids);
}
void refresh_tidy_group_progress(const AppState&) {}

}  // namespace corvane
