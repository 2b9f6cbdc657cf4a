#include "api/team_assign/webhook_targets.h"

#include <algorithm>

namespace corvane {

void keep_generic_unowned_channels(std::vector<nlohmann::json>& rows) {
    std::erase_if(rows, [](const nlohmann::json& row) {
        if (!row.is_object()) return true;
        const auto provider = row.find("provider");
        if (provider == row.end() || *provider != "generic") return true;
        const auto owner = row.find("owner_rule_id");
        return owner != row.end() && !owner->is_null();
    });
}

}  // namespace corvane
