// The analytics thread: the one consumer of the channel. It writes every event into analytics.db
// before anything is sent.
#pragma once

#include <chrono>
#include <memory>

#include "analytics/state.h"
#include "analytics/track_event.h"
#include "base/database.h"

namespace corvane {

struct GatewayClient;
class SessionStore;

// What the analytics thread shares with the rest of the program.
struct UploaderContext {
    std::shared_ptr<const GatewayClient> gateway;  // absent without a configured gateway
    std::shared_ptr<SessionStore> session;
    // The wait for the next event; tests shorten it.
    std::chrono::nanoseconds receive_wait = std::chrono::seconds(1);
};

// The thread's body: returns once every sending end is gone, closing the connection.
void run_analytics_uploader(ChannelReceiver<TrackedEvent> receiver, Db db,
                            std::shared_ptr<SharedAnalytics> shared, UploaderContext context);

}  // namespace corvane
