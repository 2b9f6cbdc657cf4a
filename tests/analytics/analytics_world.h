// Analytics slots of a test's own, with the channel's receiving end kept by the test, so it can
// read back what was sent without a thread draining it.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "analytics/track_event.h"

namespace corvane::test_support {

struct ManualClock {
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point() +
                                                std::chrono::hours(1000);
    MonotonicClock clock() {
        return [this] { return now; };
    }
};

class AnalyticsWorld {
public:
    explicit AnalyticsWorld(std::size_t capacity = kAnalyticsChannelCapacity)
        : channel_(make_bounded_channel<TrackedEvent>(capacity)) {
        shared = std::make_shared<SharedAnalytics>();
        shared->monotonic = clock.clock();
        shared->state.persisted.install_id = "test-0123456789abcdef0123456789abcdef";
        shared->state.session_id = "session-one";
        slots.set_state(shared);
        slots.set_sender(channel_.first);
    }

    // What reached the channel so far, oldest first.
    std::vector<TrackedEvent> sent() {
        std::vector<TrackedEvent> events;
        for (;;) {
            auto received = channel_.second.try_receive();
            if (received.kind != Received<TrackedEvent>::Kind::value) return events;
            events.push_back(std::move(*received.value));
        }
    }
    std::vector<std::string> sent_names() {
        std::vector<std::string> names;
        for (const auto& event : sent()) names.push_back(event.name);
        return names;
    }

    ManualClock clock;
    std::shared_ptr<SharedAnalytics> shared;
    AnalyticsSlots slots;

private:
    std::pair<ChannelSender<TrackedEvent>, ChannelReceiver<TrackedEvent>> channel_;
};

}  // namespace corvane::test_support
