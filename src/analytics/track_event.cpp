#include "analytics/track_event.h"

#include <deque>
#include <mutex>

namespace corvane {

namespace {

struct Kept {
    std::mutex lock;
    std::deque<TrackedEvent> events;  // guarded by lock
};

Kept& kept() {
    static Kept* instance = new Kept();  // never destroyed: threads may track while exiting
    return *instance;
}

}  // namespace

void track_event(std::string_view name, nlohmann::json properties) {
    Kept& k = kept();
    std::lock_guard guard(k.lock);
    k.events.push_back(TrackedEvent{std::string(name), std::move(properties)});
    while (k.events.size() > kKeptEvents) k.events.pop_front();
}

std::vector<TrackedEvent> tracked_events() {
    Kept& k = kept();
    std::lock_guard guard(k.lock);
    return {k.events.begin(), k.events.end()};
}

void clear_tracked_events() {
    Kept& k = kept();
    std::lock_guard guard(k.lock);
    k.events.clear();
}

}  // namespace corvane
