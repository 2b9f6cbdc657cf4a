// The state of the AI guidance page in one request: the team, what the caller may do, the labels
// the caller may see, the active and draft versions (each with whether it could be published now
// and why not), the count of suggestions waiting, the limits and the fixed vocabularies. Also the
// publish block codes and their texts, which publishing shares.
//
// `get_guidance_page` and `load_guidance_member_names` block (gateway calls): run them on the
// blocking pool. The rest is pure; any thread.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "api/http.h"
#include "core/app_state.h"
#include "base/api_error.h"
#include "gateway/request_context.h"

namespace corvane {

// Profile id → display name, for one request.
using GuidanceMemberNames = std::map<std::string, std::string>;

// 409 with `code` as code and its text; a code outside the table is "not_found".
ApiError guidance_block_error(std::string_view code);

// The page's view of one version row (keys in the page's order; every key always present).
nlohmann::ordered_json guidance_version_view(const nlohmann::json& row, const GuidanceMemberNames& names);

// The names of the versions' creators and publishers; a failed read is logged and gives no names.
GuidanceMemberNames load_guidance_member_names(const RequestContext& context,
                                               const std::vector<const nlohmann::json*>& versions);

// [{"value", "label"}, …] in table order.
nlohmann::ordered_json value_label_list(const std::vector<std::pair<const char*, const char*>>& pairs);
nlohmann::ordered_json action_type_options();
nlohmann::ordered_json importance_options();
nlohmann::ordered_json guidance_limits_json();

// GET ai-guidance: open to everyone of the space; the flags tell what the caller may change.
ApiReply get_guidance_page(const AppState& state);

}  // namespace corvane
