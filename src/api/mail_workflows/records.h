// Gateway rows of the mail-workflow routes turned into what the page and the gateway writes
// take. Pure functions: they send nothing, keep no state and never fail on odd rows (a missing
// key or a value of another type gives the stated fallback). Safe from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "gateway/request_context.h"

namespace corvane {

// The elements of an array but null, false, numbers equal to 0 and the empty text, copied in
// order (true, other numbers, other texts, arrays and objects stay); none for a non-array.
std::vector<nlohmann::json> collect_truthy_values(const nlohmann::json& value);

// The rows linking a workflow to its channels, one per channel id in list order:
// {"workflow_id","channel_id","organization_id","team_id","created_by"} from the ids and the
// context. No ids, no rows.
std::vector<nlohmann::json> webhook_target_rows(std::string_view workflow_id,
                                                const std::vector<std::string>& channel_ids,
                                                const RequestContext& context);

// The elements of `value` that are non-empty JSON strings, in order, repeats kept; anything else
// (numbers, objects, empty texts) skipped. Not an array: an empty list.
std::vector<std::string> collect_json_strings(const nlohmann::json& value);

// The "key" texts of label rows (the empty text included); rows without a text key are skipped.
std::unordered_set<std::string> collect_label_row_keys(const std::vector<nlohmann::json>& rows);

}  // namespace corvane
