// The change feed's watcher: it merges bursts of change events, tells the page which areas may be
// stale ("corvane:changed" with {"works", "notifications", "inbox"}), keeps the tray's unread
// count current, and shows a desktop notification once for each new unread work reminder while
// the window is not in focus. While no event stream is up it polls the gateway every 60 seconds
// (at once when the window gains the focus).
//
// Messages reach the watcher over one channel from any number of senders; the watcher thread is
// its only reader and the only owner of the watcher's state. Time is passed in explicitly, so the
// rules can be driven by a test's own clock; `run_changes_watcher` drives them with the steady
// clock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.h"
#include "program/shell_port.h"

namespace corvane {

using ChangesClock = std::chrono::steady_clock;
using ChangesTime = ChangesClock::time_point;

struct ChangesMessage {
    enum class Kind { subscribed, event, disconnected, wake };
    Kind kind;
    std::string data;  // an event's data
};

// An unbounded channel of many senders and one receiver. `close_senders` is the last sender
// leaving; `close_receiver` the watcher leaving (later sends fail).
class ChangesChannel {
public:
    // False when the receiver is gone.
    bool send(ChangesMessage message);
    // The next message, waiting until `deadline` (none: without a limit). None on time-out, and
    // none with `ended` set once every sender is gone and nothing is queued.
    std::optional<ChangesMessage> receive(std::optional<ChangesTime> deadline, bool& ended);
    void close_senders();
    void close_receiver();

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<ChangesMessage> queue_;
    bool senders_gone_ = false;
    bool receiver_gone_ = false;
};

// One change event's data as the watcher reads it; none unless it is a JSON object whose
// "entity" is "works", "inbox" or "notifications". Members of another type read as empty (false
// for "unread", which counts only as the JSON value true).
struct ChangeEvent {
    std::string entity, op, id, team_id, kind;
    bool unread = false;
};
std::optional<ChangeEvent> parse_change_event(std::string_view data);

// The desktop notification of a reminder row: none for a blank title; the link only when it is
// an in-app path ("/…" but not "//…"), trimmed; the body only when not blank.
std::optional<DesktopNotification> reminder_notification(const nlohmann::json& row);

class ChangesWatcher {
public:
    // Bounds the reminder ids remembered as handled.
    static constexpr std::size_t kNotifiedIds = 200;
    static constexpr std::chrono::seconds kPollEvery{60};
    static constexpr std::chrono::seconds kDebounce{1};

    // The first poll is due at `start`.
    ChangesWatcher(AppState state, ChangesTime start);

    // When the watcher wants to run again without a message; none: only a message wakes it.
    std::optional<ChangesTime> wake_at() const;
    // A message arrived at `now`.
    void handle(const ChangesMessage& message, ChangesTime now);
    // The wait reached `wake_at` without a message.
    void timed_out(ChangesTime now);

    bool live() const { return live_; }

private:
    void take_event(std::string_view data, ChangesTime now);
    void poll_if_due(ChangesTime now);
    void poll();
    void apply();
    void apply_if_due(ChangesTime now);
    void forget_baselines();
    bool pending() const;
    bool notified(const std::string& id) const;

    AppState state_;
    bool live_ = false;
    ChangesTime next_poll_at_;
    std::optional<ChangesTime> apply_at_;
    bool works_changed_ = false, notifications_changed_ = false, inbox_changed_ = false;
    std::vector<std::string> pending_reminder_ids_;
    std::vector<nlohmann::json> pending_reminder_rows_;
    std::string known_organization_id_, known_team_id_;
    std::optional<std::string> works_fingerprint_;
    std::optional<std::vector<std::string>> notification_snapshot_;
    std::deque<std::string> notified_ids_;
};

// The watcher thread's body: until every sender is gone.
void run_changes_watcher(const AppState& state, std::shared_ptr<ChangesChannel> channel);

// The id of the cached shell's active space; none without a cache or an active space.
std::optional<std::string> cached_shell_active_space(const AppState& state);

}  // namespace corvane
