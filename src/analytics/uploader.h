// The analytics thread: the one consumer of the channel. It writes every event into analytics.db
// before anything is sent, follows the server's analytics switch, and uploads the oldest rows in
// batches to the gateway's `analytics-collect`, removing rows only once the server took or
// definitely refused them; network and server failures only delay the next attempt.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "analytics/queue.h"
#include "analytics/state.h"
#include "analytics/track_event.h"
#include "base/database.h"
#include "base/time_text.h"

namespace corvane {

struct GatewayClient;
class SessionStore;

inline constexpr std::size_t kBatchRowsRead = 51;
inline constexpr std::size_t kBatchEvents = 50;
inline constexpr std::size_t kBatchBodyBytes = 261120;  // 255 KiB of row bodies
inline constexpr std::int64_t kEarlyFlushRows = 20;
inline constexpr std::int64_t kRetentionSeconds = 604800;  // 7 days
inline constexpr std::chrono::seconds kLongestDelay{1800};

// What the analytics thread shares with the rest of the program, and the clocks and periods it
// runs on (tests shorten and inject them).
struct UploaderContext {
    std::shared_ptr<const GatewayClient> gateway;  // absent without a configured gateway
    std::shared_ptr<SessionStore> session;
    // Identifies this client to the collection function while nobody is signed in; trimmed, and
    // empty means nothing is sent then. A public identifier: never logged.
    std::string client_key;
    std::chrono::nanoseconds receive_wait = std::chrono::seconds(1);
    std::chrono::seconds state_check_period{30};
    std::chrono::seconds flush_period{30};
    MonotonicClock monotonic = [] { return std::chrono::steady_clock::now(); };
    std::function<SysTime()> wall = [] { return std::chrono::system_clock::now(); };
};

// The result of one upload attempt.
struct SendOutcome {
    enum class Kind { done, nothing, split, drop, retry_after, retry_backoff };
    Kind kind = Kind::nothing;
    std::chrono::seconds delay{0};  // retry_after only
};

// The loop's own variables: when to try next and how many attempts failed in a row.
struct UploadSchedule {
    std::chrono::steady_clock::time_point next_attempt;
    unsigned failures = 0;
};

// The wait after the n-th failure in a row (n counted after it): 1, 2, 4 … 32, then 60 up to the
// 9th, then 1800 s.
std::chrono::seconds backoff_delay(unsigned failures);
// Applies an outcome to the schedule at `now`.
void apply_outcome(UploadSchedule& schedule, const SendOutcome& outcome,
                   std::chrono::steady_clock::time_point now);

// The bodies of the rows parsed back into JSON, in row order; bodies that do not parse are left
// out.
nlohmann::json parse_batch_events(const std::vector<QueueRow>& rows);

// One flush: expire, other accounts, the batch, the request and its reply. None when there is no
// gateway (nothing to act on). Blocking; the analytics thread only.
std::optional<SendOutcome> flush_queue(Db& db, const UploaderContext& context);

// The thread's body: returns once every sending end is gone, closing the connection.
void run_analytics_uploader(ChannelReceiver<TrackedEvent> receiver, Db db,
                            std::shared_ptr<SharedAnalytics> shared, UploaderContext context);

}  // namespace corvane
