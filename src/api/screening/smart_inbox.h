// The organization's "smart-inbox" app switch, asked before any AI work that sorts or labels
// mail: one gateway procedure call per organization per minute, held in the data-table client's
// response cache. The cache drops it when this client writes to `organization_app_purchases`.
// Blocking (one gateway request at most); any thread.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "base/api_result.h"
#include "gateway/request_context.h"

namespace corvane {

inline constexpr const char* kSmartInboxAppId = "smart-inbox";
inline constexpr std::chrono::seconds kSmartInboxMemoLifetime{60};

// "organization_app_purchases|<organization>|smart-inbox".
std::string smart_inbox_memo_key(const RequestContext& context);

// The memo (younger than `lifetime`) or the procedure's answer taken as a JSON boolean and
// stored; a failed call is the reply of `map_gateway_error` and stores nothing.
ApiResult<nlohmann::json> fetch_smart_inbox_enabled(const RequestContext& context,
                                                    const std::string& memo_key,
                                                    std::chrono::steady_clock::duration lifetime);

// True only when the procedure answered JSON true (also as {"organization_app_enabled": true}
// or a one-element array of either).
ApiResult<bool> smart_inbox_enabled(const RequestContext& context);

}  // namespace corvane
