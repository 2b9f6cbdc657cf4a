// Recording usage events: the producing side of usage analytics. Anything in the back end (and
// the page through the `analytics_track` command) hands over a named event with a small JSON
// object of properties; it is stamped with the time and pushed into the bounded channel that the
// analytics thread drains (analytics/uploader.h). None of these functions ever waits or fails:
// the push never blocks, and the state lock is only tried, never waited for.
//
// The process-wide slots are set once by `init_analytics`; until then every event is dropped.
// Each function takes the slots it works on, the process's own by default (tests bring theirs).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analytics/state.h"
#include "base/time_text.h"
#include "runtime/bounded_channel.h"

namespace corvane {

class SessionStore;

// One event on its way to the analytics thread.
struct TrackedEvent {
    std::string name;  // always one of the program's own event names
    nlohmann::json properties;
    SysTime at{};  // when it was tracked
};

inline constexpr std::size_t kAnalyticsChannelCapacity = 1000;

using AnalyticsSender = ChannelSender<TrackedEvent>;

// The shared state and the channel's sending end, each set at most once.
class AnalyticsSlots {
public:
    AnalyticsSlots() = default;
    AnalyticsSlots(const AnalyticsSlots&) = delete;
    AnalyticsSlots& operator=(const AnalyticsSlots&) = delete;

    // False (and nothing changes) when already set.
    bool set_state(std::shared_ptr<SharedAnalytics> state);
    bool set_sender(AnalyticsSender sender);
    // Null until set.
    SharedAnalytics* state() const { return state_.load(std::memory_order_acquire); }
    std::shared_ptr<SharedAnalytics> shared_state() const;
    const AnalyticsSender* sender() const { return sender_.load(std::memory_order_acquire); }

    // Events dropped because the channel was full; never reset.
    std::atomic<std::uint64_t> dropped{0};

private:
    mutable std::mutex set_lock_;
    std::shared_ptr<SharedAnalytics> state_owner_;
    std::unique_ptr<AnalyticsSender> sender_owner_;
    std::atomic<SharedAnalytics*> state_{nullptr};
    std::atomic<const AnalyticsSender*> sender_{nullptr};
};

// The process's slots; they live until the process ends.
AnalyticsSlots& analytics_slots();

// `properties` as an object without its null entries (anything but an object gives {}), then
// `send_analytics_event`. The event is also kept for `tracked_events`.
void track_event(std::string_view name, const nlohmann::json& properties,
                 AnalyticsSlots& slots = analytics_slots());

// Pushes the event with the current time. Without a channel it is dropped silently; a full
// channel drops it and logs "[ANALYTICS] 通道满了，丢弃事件" for the 1st, 101st, 201st … drop.
void send_analytics_event(std::string_view name, nlohmann::json properties,
                          AnalyticsSlots& slots = analytics_slots());

// At start-up and whenever the main window gains the focus: a new usage session (with its
// "app_session_started") when there was no activity yet or the last was 1800 s or more ago.
void track_session_started(AnalyticsSlots& slots = analytics_slots());

// The page's command: only "billing_page_viewed" and "feature_used" (exactly) go on;
// "feature_used" is reported once per session and feature.
void analytics_track(std::string_view name, const std::optional<nlohmann::json>& properties,
                     AnalyticsSlots& slots = analytics_slots());

// A deep link's "landing" value: stored (and analytics.json saved) when valid and none is stored.
void record_landing_page(std::string_view landing, AnalyticsSlots& slots = analytics_slots());

// {"landing_page": the stored landing page}, or {} when none is stored or the state is busy.
nlohmann::json landing_page_properties(AnalyticsSlots& slots = analytics_slots());

// The server's analytics switch as the shell's account carries it: when it differs from the
// stored one, it is stored and marked for the analytics thread to save. Skipped when analytics is
// not set up or its state is busy; never writes the file itself.
void apply_analytics_switch(bool enabled, AnalyticsSlots& slots = analytics_slots());

// The sync pass's report of a mailbox's first successful pass on this installation: the id goes
// into `syncedMailboxes` (analytics.json saved) and "first_sync_completed" is sent, once per
// mailbox. Skipped when analytics is not set up or its state is busy.
void report_first_sync(std::string_view mailbox_id, std::int64_t messages_created,
                       std::int64_t duration_ms, AnalyticsSlots& slots = analytics_slots());

// Unicode white space trimmed; 1 to 64 bytes of a-z, 0-9, "_" and "-", beginning with a letter
// or digit. Anything else gives none (upper case is refused, not folded).
std::optional<std::string> normalize_landing_page(std::string_view text);

// The first 8 bytes of the SHA-256 of the trimmed, lower-cased address, as 16 hexadecimal digits.
std::string owner_key_of(std::string_view email);
// `owner_key_of` the signed-in account's address; none when signed out or without a store.
std::optional<std::string> analytics_owner_key(SessionStore* session);

// The events tracked so far in this process (the most recent 1000, oldest first), for tests.
std::vector<TrackedEvent> tracked_events();
void clear_tracked_events();

}  // namespace corvane
