// The installation's analytics identity and the run's usage state: the file "analytics.json"
// beside the mail database, and the in-memory `AnalyticsState` behind one lock that every part of
// usage analytics shares.
//
// The lock is the only lock of analytics. Code on the analytics thread waits for it; every other
// caller (tracking, the shell's switch, the sync pass) only tries it and skips its analytics work
// when it is busy, so the program never waits on usage analytics.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace corvane {

// What analytics.json keeps across runs.
struct Persisted {
    std::string install_id;                   // "installId"
    std::optional<std::string> landing_page;  // "landingPage"
    std::vector<std::string> synced_mailboxes;  // "syncedMailboxes", each id once
    std::optional<bool> enabled_account;      // "enabledAccount": the server's switch as last seen

    friend bool operator==(const Persisted&, const Persisted&) = default;
};

// Reads the file's text strictly: one JSON object with `installId` (text) and `syncedMailboxes`
// (array of texts), optional `landingPage` (text or null) and `enabledAccount` (boolean or null);
// other members are ignored. Fails for anything else, a member written twice, or anything but
// white space after the object. A mailbox id listed twice is kept once.
Result<Persisted> parse_analytics_json(std::string_view text);

// The compact form, the four keys always present in the order above, null for absent values.
std::string analytics_json(const Persisted& persisted);

// Replaces the file with `analytics_json`; a failure is logged "[ANALYTICS] 保存本机标识失败：…"
// and nothing else happens. Called under the state lock (or before the state exists).
void save_analytics_state(const std::filesystem::path& file, const Persisted& persisted);

// "inst_" (the release identifiers "Corvane" and "com.quillnest", exactly) or "test-" (any other),
// followed by the 32 hexadecimal digits of a new random UUID: 37 characters.
std::string new_install_id(std::string_view app_identifier);

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

struct AnalyticsState {
    std::filesystem::path state_file;
    Persisted persisted;
    std::string session_id;  // the usage session; memory only
    std::optional<std::chrono::steady_clock::time_point> last_activity;
    std::set<std::string> features_used;  // reported in this session
    bool dirty = false;  // `enabled_account` changed; the analytics thread writes the file
};

// The state with its lock and the clock its session rule reads.
struct SharedAnalytics {
    std::mutex lock;
    AnalyticsState state;  // guarded by lock
    MonotonicClock monotonic = [] { return std::chrono::steady_clock::now(); };
};

// Takes the state lock only when it is free at this moment.
inline std::unique_lock<std::mutex> try_state_lock(SharedAnalytics& shared) {
    return std::unique_lock<std::mutex>(shared.lock, std::try_to_lock);
}

}  // namespace corvane
