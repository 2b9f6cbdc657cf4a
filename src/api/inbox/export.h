// GET inbox/export: the filtered inbox as a CSV file for audits: at most 2000 rows in the list's
// order, Chinese or English headers by the page's language, cells guarded against spreadsheet
// formulas, a byte-order mark and CR LF lines, and never a file without its audit record.
// Blocking: call from the blocking pool. The pieces below the handler are pure.
#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "api/http.h"
#include "core/app_state.h"
#include "base/time_text.h"

namespace corvane {

using NameMap = std::unordered_map<std::string, std::string>;

// 500 "导出查询结果不全".
ApiError export_results_incomplete();

// The ids `pick` finds in the rows, ascending by bytes, each once.
std::vector<std::string> collect_distinct_ids(
    const std::vector<nlohmann::json>& rows,
    const std::function<std::optional<std::string>(const nlohmann::json&)>& pick);

// id → `name` text ("" when not a text) of the rows with a text id.
void index_names_by_id(NameMap& names, const std::vector<nlohmann::json>& rows);
// id → `display_name` when non-empty, else `email` when a text, else "成员".
void index_member_names_by_id(NameMap& names, const std::vector<nlohmann::json>& rows);
NameMap rule_name_map(const std::vector<nlohmann::json>& rows);
NameMap member_name_map(const std::vector<nlohmann::json>& rows);

// Every query parameter but "limit" and "offset", values cut to 200 characters, names in order.
nlohmann::json export_filters(const std::map<std::string, std::string>& params);

// Appends one CSV line per row.
void export_lines(std::vector<std::string>& lines, const std::vector<nlohmann::json>& rows,
                  const NameMap& rule_names, const NameMap& member_names,
                  std::string_view time_zone, std::string_view lang);

// The file body: byte-order mark, the lines joined by CR LF and a final CR LF.
std::string export_csv_text(const std::vector<std::string>& lines);

ApiReply export_inbox_csv(const AppState& state, const ApiRequest& request,
                          const std::function<SysTime()>& now);

}  // namespace corvane
