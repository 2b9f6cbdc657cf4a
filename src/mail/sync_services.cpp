/*
 * Filters rows down to ids, testing for the paused status first; duplicate rows would give
 * duplicate ids.
 */
#include "mail/sync_services.h"

namespace corvane {

std::vector<std::string> collect_active_mailbox_configs(const std::vector<MailAccountRow>& rows) {
    std::vector<std::string> ids;
    for (const MailAccountRow& row : rows) {
        if (row.status != "paused" && mail_account_from_server_row(row)) ids.push_back(row.id);
    }
    return ids;
}

}  // namespace corvane
