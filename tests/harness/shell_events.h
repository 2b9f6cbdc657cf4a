// The back end's events to the page as one server-sent-event stream per open page. Each event is
// one message whose data line is compact JSON {"event": name, "payload": value}; a comment line
// ": ping" every 15 seconds keeps idle connections alive. Safe from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::harness {

class ShellEvents {
public:
    // Queues the event for every open stream. Only the last 1,000 events are kept for streams
    // that are slow to read; an older event a stream has not read yet is lost for it.
    void publish(std::string_view event, const nlohmann::json& payload);

    // The sequence number a new stream starts after (it sees only later events).
    std::uint64_t current() const;

    // Blocks until an event after `after` exists, the wait times out, or the hub closes. Gives
    // the next message to send (the event's SSE text, or ": ping\n\n" on time-out) and moves
    // `after` on; none once closed.
    std::optional<std::string> next(std::uint64_t& after, std::chrono::milliseconds wait);

    // Ends every stream; later publishes are dropped.
    void close();

private:
    static constexpr std::size_t kKept = 1000;

    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::string> messages_;  // guarded by lock_; the last one has number last_
    std::uint64_t last_ = 0;            // guarded by lock_
    bool closed_ = false;               // guarded by lock_
};

}  // namespace corvane::harness
