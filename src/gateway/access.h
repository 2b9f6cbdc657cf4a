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

// The gateway side of the application state, as start-up builds it: with a gateway, the
// data-table client of its table base and the session store of its workflow base on `keyring`
// (the saved session is loaded); without one, no clients and a session store that keeps nothing.
// A change of account (sign-in, sign-out) clears the response cache, so one account never reads
// another's cached rows. The two hooks are left for the caller to set. Once, at start-up (on the
// start-up thread), before anything else uses the access.
GatewayAccess open_gateway_access(std::optional<GatewayClient> gateway,
                                  std::shared_ptr<CredentialStore> keyring,
                                  SessionClock clock = system_session_clock());

// "没有配置网关：开发时在项目根目录 .env.local 写 CORVANE_GATEWAY_URL、CORVANE_GATEWAY_PROJECT":
// the answer of gateway-backed requests when no gateway is configured (status 503).
inline constexpr const char* kGatewayMissingText =
    "没有配置网关：开发时在项目根目录 .env.local 写 CORVANE_GATEWAY_URL、CORVANE_GATEWAY_PROJECT";

}  // namespace corvane
