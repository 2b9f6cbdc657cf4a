// The signed-in user's tokens for the whole process, saved between runs in the keyring entry of
// the configured gateway. Signed in means exactly: the store holds a `Tokens` record, whatever
// its expiry (token refresh renews it on first use).
//
// One store per process, shared by every thread. Three locks: the refresh lock (outermost, held
// across a whole refresh including its network call), the failure lock and the tokens lock (both
// held briefly and never together). `store_session` keeps the tokens lock while it writes the
// keyring, so readers wait for the persisted state.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_record.h"
#include "session/credential_store.h"

namespace corvane {

struct Tokens {
    std::string email;  // trimmed and lower-cased at sign-in
    std::string access_token;
    std::int64_t access_expires_at = 0;  // Unix seconds (UTC)
    std::string refresh_token;

    // Object or array form; all four members required, each at most once.
    static const RecordForm<Tokens>& json_form();
    friend bool operator==(const Tokens&, const Tokens&) = default;
};

// {"email":…,"accessToken":…,"accessExpiresAt":…,"refreshToken":…}: compact, in that order.
std::string tokens_json(const Tokens& tokens);

// The saved text as `Tokens`; none when it does not read as the record.
std::optional<Tokens> parse_tokens(std::string_view text);

// The clocks the session's rules run on; tests pass their own.
struct SessionClock {
    std::function<std::int64_t()> unix_seconds;                        // wall clock, whole seconds
    std::function<std::chrono::steady_clock::time_point()> monotonic;  // refresh back-off
};

SessionClock system_session_clock();

class SessionStore {
public:
    SessionStore(std::string server_key, std::shared_ptr<CredentialStore> persistence,
                 SessionClock clock);

    SessionStore(const SessionStore&) = delete;
    SessionStore& operator=(const SessionStore&) = delete;

    // The workflow base address the session belongs to (the keyring entry's key); empty without
    // a gateway.
    const std::string server_key;
    // Null: tokens live in memory only.
    const std::shared_ptr<CredentialStore> persistence;
    const SessionClock clock;

    // Called while a change of account is being stored (a sign-in, a sign-out, another e-mail),
    // not for a refresh of the same account's tokens. Runs under the tokens lock before the new
    // tokens become visible, so it must not call back into the store. Set once at start-up,
    // before the store is shared.
    std::function<void()> account_changed;

    // Guarded state; use the functions below.
    std::mutex tokens_mutex;
    std::optional<Tokens> tokens;
    std::mutex failure_mutex;
    std::optional<std::chrono::steady_clock::time_point> last_refresh_failure;
    std::mutex refresh_mutex;
};

// A new store. With a keyring: the entry of `server_key` is read; a read error is logged
// ("[SESSION] " and the error with its causes) and the store starts signed out, as it does for a
// missing or unreadable entry (without a log line). Without one: signed out, nothing is read.
std::shared_ptr<SessionStore> load_session(std::string server_key,
                                           std::shared_ptr<CredentialStore> persistence,
                                           SessionClock clock = system_session_clock());

// Replaces the tokens (none = sign out), clears the refresh failure record and saves the change:
// the entry is written, or removed at sign-out. When the removal fails, the entry is overwritten
// with an empty session so the next start is signed out all the same. Failures are logged with
// "[SESSION] "; the tokens in memory are replaced either way. True when the change is saved (or
// there is no keyring); false when the keyring still holds the earlier state.
bool store_session(SessionStore& store, std::optional<Tokens> tokens);

// As `store_session`, but only when the store still holds the access token `expected_access`
// (the one a refresh or a refused call started from): a sign-out or a new sign-in that happened
// meanwhile is never undone by a late answer. True when the tokens were replaced.
bool store_session_if_current(SessionStore& store, std::string_view expected_access,
                              std::optional<Tokens> tokens);

bool is_signed_in(SessionStore& store);
std::optional<Tokens> session_tokens(SessionStore& store);
std::optional<std::string> session_email(SessionStore& store);
std::optional<std::string> session_refresh_token(SessionStore& store);

// The access token when it has not expired yet (expiry strictly later than now), without waiting:
// none at once when another thread holds the tokens lock.
std::optional<std::string> peek_access_token(SessionStore& store);

// The refresh back-off record (failure lock only).
std::optional<std::chrono::steady_clock::time_point> last_refresh_failure(SessionStore& store);
void record_refresh_failure(SessionStore& store);

}  // namespace corvane
