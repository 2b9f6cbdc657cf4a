// The choice of the mailboxes the sync and processing rounds work on. What the rounds call of the
// services around them (the registry refresh, the processing round's steps) reaches them as
// hooks put together where the program is (app/background_services.h), so the mail layer needs
// nothing of the local API.
#pragma once

#include <string>
#include <vector>

#include "mail/account_registry.h"

namespace corvane {

// The ids of the rows that are not "paused" and make an account, in list order.
std::vector<std::string> collect_active_mailbox_configs(const std::vector<MailAccountRow>& rows);

}  // namespace corvane
