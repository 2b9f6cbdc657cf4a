// Which of a team's alert channels a routing rule (an auto-assign rule or a mail workflow) may
// notify: webhooks to an outside system that no rule owns. Pure; safe from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <vector>

namespace corvane {

// Drops, in place, every row whose "provider" is not exactly the text "generic" or whose
// "owner_rule_id" is present and not null (an empty text counts as an owner); the kept rows keep
// their order.
void keep_generic_unowned_channels(std::vector<nlohmann::json>& rows);

}  // namespace corvane
