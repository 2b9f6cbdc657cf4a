// Small row filters the inbox reads and the mail handlers share.
#pragma once

#include <nlohmann/json.hpp>
#include <vector>

namespace corvane {

// The rows, in order, whose "alert_id" is missing or JSON null: mails tied to an alert are
// handled through the alert, never as part of their conversation.
std::vector<nlohmann::json> retain_rows_without_alert_id(std::vector<nlohmann::json> rows);

}  // namespace corvane
