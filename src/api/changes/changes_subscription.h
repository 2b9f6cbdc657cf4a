// The change feed's subscription: keeps the gateway's event stream open and forwards what arrives
// to the watcher's channel (`Subscribed` when a stream opened, `Event` with each event's data,
// `Disconnected` when an attempt ended). A refused or broken attempt is retried after a back-off
// of 2 seconds doubling to 60, back to 2 after a stream that stayed up a minute; without a session
// it looks again every 5 seconds without a log line. A stream is cut after the request limit
// (30 minutes) and opened again, so the gateway's side never holds one forever.
//
// Time comes from the timing given, so a test drives the back-off and the cut with its own
// clock and sleeper; the feed gives it the steady clock and a sleep that ends when it stops.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "api/changes/changes.h"
#include "core/app_state.h"

namespace corvane {

struct ChangesSubscriptionTiming {
    std::function<ChangesTime()> now = [] { return ChangesClock::now(); };
    // Waits `period`; false when the feed is stopping, which ends the thread.
    std::function<bool(std::chrono::milliseconds period)> sleep;
    // True once the feed is stopping: an open request ends at once.
    std::function<bool()> stopping = [] { return false; };
    std::chrono::seconds request_limit{1800};
    std::chrono::seconds connect_limit{15};
};

// The thread's body. Returns at once without a gateway client or session store; otherwise when
// the watcher is gone (a send fails) or `timing.sleep` says the feed stops.
void run_changes_subscription(const AppState& state, const std::string& url,
                              std::shared_ptr<ChangesChannel> channel,
                              const ChangesSubscriptionTiming& timing);

}  // namespace corvane
