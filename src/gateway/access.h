// What the gateway-backed operations of the back end need from the application state: the gateway
// client and the data-table client (present or absent together), the session store, and the two
// hooks into the desktop shell that named-function calls and token refresh use. Shared handles
// only, so copies share everything; any thread may use one.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "gateway/config.h"
#include "gateway/table_client.h"
#include "session/session_store.h"

namespace corvane {

struct GatewayAccess {
    std::shared_ptr<const GatewayClient> gateway;  // absent without a configured gateway
    std::shared_ptr<TableClient> tables;           // present exactly when `gateway` is
    std::shared_ptr<SessionStore> session;
    // The remembered current space id, or none; named-function calls send it as "space_id".
    // May be empty (no space remembered).
    std::function<std::optional<std::string>()> current_space;
    // Runs after the gateway ended the session (it was signed out here): sets the tray's unread
    // count to zero and relabels the tray. May be empty.
    std::function<void()> session_ended;
};

// "没有配置网关：开发时在项目根目录 .env.local 写 CORVANE_GATEWAY_URL、CORVANE_GATEWAY_PROJECT":
// the answer of gateway-backed requests when no gateway is configured (status 503).
inline constexpr const char* kGatewayMissingText =
    "没有配置网关：开发时在项目根目录 .env.local 写 CORVANE_GATEWAY_URL、CORVANE_GATEWAY_PROJECT";

}  // namespace corvane
