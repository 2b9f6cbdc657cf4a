// A gateway world with the program's side of a signed-in session: the gateway client of the
// stand-in, a session store on an in-memory keyring holding the seeded user's tokens, and clocks
// the test moves (so no test waits out the refresh margin or the back-off).
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include "gateway/access.h"
#include "session/session_store.h"
#include "support/gateway_world.h"

namespace corvane::test_support {

struct TestClock {
    std::atomic<std::int64_t> unix{1'750'000'000};
    std::atomic<std::int64_t> steady_ms{3'600'000};

    void advance(std::chrono::seconds by) {
        unix += by.count();
        steady_ms += std::chrono::duration_cast<std::chrono::milliseconds>(by).count();
    }
    SessionClock clock() {
        return SessionClock{[this] { return unix.load(); },
                            [this] {
                                return std::chrono::steady_clock::time_point(
                                    std::chrono::milliseconds(steady_ms.load()));
                            }};
    }
};

class SessionWorld : public GatewayWorld {
protected:
    void SetUp() override {
        GatewayWorld::SetUp();
        gateway = std::make_shared<GatewayClient>(standin->gateway());
        keyring = std::make_shared<MemoryCredentialStore>();
        session = load_session(gateway->workflow_base, keyring, time.clock());
        sign_in_seeded(3600);
        access.gateway = gateway;
        access.tables = new_table_client(gateway->table_base);
        access.session = session;
        access.session_ended = [this] { ++sessions_ended; };
    }

    // The seeded tokens, expiring `seconds_left` from the test clock's now.
    void sign_in_seeded(std::int64_t seconds_left) {
        store_session(*session, Tokens{email, token, time.unix + seconds_left, refresh_token});
    }

    std::size_t refresh_calls() { return standin->requests("*/desktop-session-refresh").size(); }

    TestClock time;
    std::shared_ptr<GatewayClient> gateway;
    std::shared_ptr<MemoryCredentialStore> keyring;
    std::shared_ptr<SessionStore> session;
    GatewayAccess access;
    std::atomic<int> sessions_ended{0};
};

}  // namespace corvane::test_support
