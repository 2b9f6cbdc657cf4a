/*
 * Erases from its own copy of the list the object rows with a non-null "alert_id"; non-object rows
 * stay.
 */
#include "api/inbox/rows.h"

#include <algorithm>

namespace corvane {

std::vector<nlohmann::json> retain_rows_without_alert_id(std::vector<nlohmann::json> rows) {
    std::erase_if(rows, [](const nlohmann::json& row) {
        if (!row.is_object()) return false;
        auto it = row.find("alert_id");
        return it != row.end() && !it->is_null();
    });
    return rows;
}

}  // namespace corvane
