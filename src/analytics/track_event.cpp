/*
 * Takes events from the program and the page, applies the session and once-only rules, and pushes
 * what remains into the channel. The senders all end in `send_analytics_event`, while
 * `track_event` also keeps a copy in a separate in-process list. Functions that need the shared
 * state fetch its pointer from the slots, give up when it is null, and try the lock. Where an
 * event follows a state change, the lock is released before the push.
 */
#include "analytics/track_event.h"

#include <algorithm>
#include <deque>

#include "analytics/queue.h"
#include "base/logging.h"
#include "base/sha256.h"
#include "base/unicode.h"
#include "base/uuid.h"
#include "session/session_store.h"

namespace corvane {

namespace {

constexpr std::size_t kKeptEvents = 1000;
constexpr std::chrono::seconds kSessionIdle{1800};
constexpr std::size_t kMaxLandingBytes = 64;

struct Kept {
    std::mutex lock;
    std::deque<TrackedEvent> events;  // guarded by lock
};

Kept& kept() {
    static Kept* instance = new Kept();  // never destroyed: threads may track while exiting
    return *instance;
}

// Adds first and trims after, so the 1001st event pushes out the oldest. The properties are stored
// as given, null entries included, because `track_event` calls this before it strips them.
void keep(std::string_view name, const nlohmann::json& properties) {
    Kept& k = kept();
    std::lock_guard guard(k.lock);
    k.events.push_back(TrackedEvent{std::string(name), properties, std::chrono::system_clock::now()});
    while (k.events.size() > kKeptEvents) k.events.pop_front();
}

// The page's names mapped onto the program's own.
const char* allowed_page_event(std::string_view name) {
    // Returns a literal, not the caller's text, so the result stays valid after `name` is gone.
    // The match is exact, including case.
    if (name == "billing_page_viewed") return "billing_page_viewed";
    if (name == "feature_used") return "feature_used";
    return nullptr;
}

}  // namespace

bool AnalyticsSlots::set_state(std::shared_ptr<SharedAnalytics> state) {
    std::lock_guard guard(set_lock_);
    if (state_owner_) return false;
    state_owner_ = std::move(state);
    // The owner is filled in before the release store, which pairs with the acquire load in
    // `state()`: a thread that sees the pointer also sees the finished object. As a set owner is
    // never replaced, the raw pointer stays good for as long as the slots live.
    state_.store(state_owner_.get(), std::memory_order_release);
    return true;
}

bool AnalyticsSlots::set_sender(AnalyticsSender sender) {
    std::lock_guard guard(set_lock_);
    if (sender_owner_) return false;
    // The sender moves to the heap so that the address published next stays fixed.
    sender_owner_ = std::make_unique<AnalyticsSender>(std::move(sender));
    sender_.store(sender_owner_.get(), std::memory_order_release);
    return true;
}

std::shared_ptr<SharedAnalytics> AnalyticsSlots::shared_state() const {
    // Copying the shared pointer needs the lock, because `set_state` may be assigning it; the
    // atomic covers only the raw pointer.
    std::lock_guard guard(set_lock_);
    return state_owner_;
}

AnalyticsSlots& analytics_slots() {
    static AnalyticsSlots* slots = new AnalyticsSlots();  // threads may track while exiting
    return *slots;
}

void track_event(std::string_view name, const nlohmann::json& properties, AnalyticsSlots& slots) {
    keep(name, properties);
    nlohmann::json cleaned = nlohmann::json::object();
    // Only the top level is stripped: {"a": null, "b": {"c": null}} becomes {"b": {"c": null}}.
    if (properties.is_object())
        for (const auto& [key, value] : properties.items())
            if (!value.is_null()) cleaned[key] = value;
    send_analytics_event(name, std::move(cleaned), slots);
}

void send_analytics_event(std::string_view name, nlohmann::json properties,
                          AnalyticsSlots& slots) {
    const AnalyticsSender* sender = slots.sender();
    if (sender == nullptr) return;
    const SendStatus status = sender->try_send(
        TrackedEvent{std::string(name), std::move(properties), std::chrono::system_clock::now()});
    if (status != SendStatus::full) return;
    // `fetch_add` returns the count before this drop, so 0 and 100 log the 1st and 101st. Relaxed
    // order is enough, since no other data depends on the counter.
    if (slots.dropped.fetch_add(1, std::memory_order_relaxed) % 100 == 0)
        log_line_try("[ANALYTICS] 通道满了，丢弃事件");
}

void track_session_started(AnalyticsSlots& slots) {
    SharedAnalytics* shared = slots.state();
    if (shared == nullptr) return;
    bool fresh = false;
    {
        auto guard = try_state_lock(*shared);
        // When the state is busy nothing has changed yet, so the next call makes the session
        // decision.
        if (!guard.owns_lock()) return;
        AnalyticsState& state = shared->state;
        const auto now = shared->monotonic();
        fresh = !state.last_activity || now - *state.last_activity >= kSessionIdle;
        // Every call that gets the lock moves the idle window on, fresh or not. Calls at 0, 1000
        // and 2000 s stay in one session; after a gap of exactly 1800 s a new one begins.
        state.last_activity = now;
        if (fresh) {
            state.session_id = new_uuid_v4();
            // A new session may report each feature again.
            state.features_used.clear();
        }
    }
    if (fresh) send_analytics_event(kAppSessionStarted, nlohmann::json::object(), slots);
}

void analytics_track(std::string_view name, const std::optional<nlohmann::json>& properties,
                     AnalyticsSlots& slots) {
    const char* event = allowed_page_event(name);
    if (event == nullptr) return;
    nlohmann::json copied =
        properties && properties->is_object() ? *properties : nlohmann::json::object();
    if (std::string_view(event) == "feature_used") {
        auto feature = copied.find("feature");
        SharedAnalytics* shared = slots.state();
        // Without a usable feature name there is nothing to compare, so the event goes out each
        // time.
        if (feature != copied.end() && feature->is_string() &&
            !feature->get_ref<const std::string&>().empty() && shared != nullptr) {
            auto guard = try_state_lock(*shared);
            // A failed insert means this session already reported the feature. When the lock is
            // busy the event is sent without being recorded, so a repeat is possible but no
            // feature is lost to contention.
            if (guard.owns_lock() &&
                !shared->state.features_used.insert(feature->get<std::string>()).second)
                return;
        }
    }
    send_analytics_event(event, std::move(copied), slots);
}

void record_landing_page(std::string_view landing, AnalyticsSlots& slots) {
    auto normalized = normalize_landing_page(landing);
    if (!normalized) return;
    SharedAnalytics* shared = slots.state();
    if (shared == nullptr) return;
    auto guard = try_state_lock(*shared);
    if (!guard.owns_lock()) return;
    AnalyticsState& state = shared->state;
    // The first landing page wins; later links never overwrite it.
    if (state.persisted.landing_page) return;
    state.persisted.landing_page = std::move(*normalized);
    // Still under the lock, so the record can't change while it is being written out.
    save_analytics_state(state.state_file, state.persisted);
}

nlohmann::json landing_page_properties(AnalyticsSlots& slots) {
    SharedAnalytics* shared = slots.state();
    if (shared == nullptr) return nlohmann::json::object();
    auto guard = try_state_lock(*shared);
    if (!guard.owns_lock() || !shared->state.persisted.landing_page) return nlohmann::json::object();
    return {{"landing_page", *shared->state.persisted.landing_page}};
}

void apply_analytics_switch(bool enabled, AnalyticsSlots& slots) {
    SharedAnalytics* shared = slots.state();
    if (shared == nullptr) return;
    auto guard = try_state_lock(*shared);
    // An empty optional equals neither true nor false, so the first switch value seen is stored
    // even when it is true.
    if (!guard.owns_lock() || shared->state.persisted.enabled_account == enabled) return;
    shared->state.persisted.enabled_account = enabled;
    shared->state.dirty = true;
}

void report_first_sync(std::string_view mailbox_id, std::int64_t messages_created,
                       std::int64_t duration_ms, AnalyticsSlots& slots) {
    SharedAnalytics* shared = slots.state();
    if (shared == nullptr) return;
    {
        auto guard = try_state_lock(*shared);
        if (!guard.owns_lock()) return;
        std::vector<std::string>& synced = shared->state.persisted.synced_mailboxes;
        if (std::find(synced.begin(), synced.end(), mailbox_id) != synced.end()) return;
        // The id is recorded and saved before the event is pushed. The event is therefore sent at
        // most once: if the channel drops it, a later pass finds the id and stays silent.
        synced.emplace_back(mailbox_id);
        save_analytics_state(shared->state.state_file, shared->state.persisted);
    }
    send_analytics_event("first_sync_completed",
                         {{"mailbox_id", mailbox_id},
                          {"messages_created", messages_created},
                          {"duration_ms", duration_ms}},
                         slots);
}

std::optional<std::string> normalize_landing_page(std::string_view text) {
    const std::string_view trimmed = trim_unicode_space(text);
    // The length is measured after trimming, and the empty case must leave here because `front()`
    // below needs a character.
    if (trimmed.empty() || trimmed.size() > kMaxLandingBytes) return std::nullopt;
    const auto letter_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    if (!letter_or_digit(trimmed.front())) return std::nullopt;
    if (!std::all_of(trimmed.begin(), trimmed.end(),
                     [&](char c) { return letter_or_digit(c) || c == '_' || c == '-'; }))
        return std::nullopt;
    return std::string(trimmed);
}

std::string owner_key_of(std::string_view email) {
    // Trimming and lower-casing come before hashing, so spellings that differ only in case or
    // outer white space share one key.
    const std::string lower = unicode_lower(trim_unicode_space(email));
    return sha256_hex(lower).substr(0, 16);
}

std::optional<std::string> analytics_owner_key(SessionStore* session) {
    if (session == nullptr) return std::nullopt;
    auto email = session_email(*session);
    if (!email) return std::nullopt;
    return owner_key_of(*email);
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
