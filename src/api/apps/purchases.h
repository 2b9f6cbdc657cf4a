// The app centre's switches: one row per app of the organization in the gateway table
// "organization_app_purchases" ({organization_id, app_id, enabled, purchased_by}), created the
// first time an app is switched on and afterwards only updated. The desktop shell publishes the
// enabled ids as `enabledAppIds`. Blocking (gateway): call it on the blocking pool.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/http.h"
#include "core/app_state.h"
#include "base/api_result.h"
#include "gateway/request_context.h"

namespace corvane {

// The organization's rows (select "app_id,enabled", at most 50); a failure is the reply of
// `map_gateway_error`.
ApiResult<std::vector<nlohmann::json>> load_app_purchase_rows(const RequestContext& context);

// The first row whose "app_id" is a text exactly equal to `app_id`, or none.
const nlohmann::json* find_app_purchase_row(const std::vector<nlohmann::json>& rows,
                                            std::string_view app_id);

// The ids of the rows whose "enabled" is JSON true and whose "app_id" is a text, in byte order,
// repeats kept. A gateway failure is the reply of `map_gateway_error`.
ApiResult<std::vector<std::string>> list_enabled_app_ids(const RequestContext& context);

// GET apps/purchases: {"rows": [{"id", "enabled"}…] in the gateway's order, "legacy": false,
// "migrationRequired": false}; "enabled" is true only for a stored JSON true.
ApiReply list_app_purchases(const AppState& state);

// PATCH apps/purchases {"appId": text, "enabled": boolean}: only the organization's owner or
// admin; 400 for a body of another shape or an app that cannot be switched. A first switch-on of
// an app that makes works starts its backfill (whose failures are only logged).
ApiReply set_app_enabled(const AppState& state, const ApiRequest& request);

}  // namespace corvane
