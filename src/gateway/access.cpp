/*
 * Wires the gateway clients and the session store together, or leaves the clients null when no
 * gateway is configured.
 */
#include "gateway/access.h"

namespace corvane {

GatewayAccess open_gateway_access(std::optional<GatewayClient> gateway,
                                  std::shared_ptr<CredentialStore> keyring, SessionClock clock) {
    GatewayAccess access;
    if (!gateway) {
        access.session = load_session("", nullptr, std::move(clock));
        return access;
    }
    access.tables = new_table_client(gateway->table_base);
    // Empties `gateway`, so the table client is built before it.
    access.gateway = std::make_shared<const GatewayClient>(std::move(*gateway));
    access.session =
        load_session(access.gateway->workflow_base, std::move(keyring), std::move(clock));
    // Captures the table handle itself, not the local `access`, which ends with this function.
    access.session->account_changed = [tables = access.tables] {
        clear_response_cache(tables->cache);
    };
    return access;
}

}  // namespace corvane
