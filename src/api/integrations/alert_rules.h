// The team's alert rules as the integrations page reads them (GET alerts/rules): who owns which
// kind of mail. Read-only here; the rules are edited on the web. Blocking: the blocking pool.
#pragma once

#include "api/http.h"
#include "core/app_state.h"

namespace corvane {

// {"rules": the team's first 500 rules by priority and age, each with "webhookTargets" and
// "privateWebhooks" set to [], "canManageTeam": true}; team admins only. A gateway without the
// `assign_mode` column is read again without it.
ApiReply list_alert_rules(const AppState& state);

}  // namespace corvane
