// Usage events of the program ("mailbox_connected" and the like) with their properties. For now
// they are only kept in memory, the most recent `kKeptEvents`, for tests to read back; the
// analytics service will send them on. Never fails its caller; safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane {

inline constexpr std::size_t kKeptEvents = 1000;

struct TrackedEvent {
    std::string name;
    nlohmann::json properties;
};

void track_event(std::string_view name, nlohmann::json properties);

// The kept events, oldest first.
std::vector<TrackedEvent> tracked_events();
// Forgets the kept events (tests).
void clear_tracked_events();

}  // namespace corvane
