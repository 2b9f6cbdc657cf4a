/*
 * Holds the signed-in tokens in memory and mirrors each change to the credential store, if there
 * is one. Loading fills the tokens once; later changes go through replace_locked, which tells the
 * account callback, swaps the tokens and then saves them. Tokens and the last refresh failure have
 * separate mutexes, taken one after the other and never nested. Saving happens under the tokens
 * lock, so saved entries follow the same order as changes in memory.
 */
#include "session/session_store.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/logging.h"

namespace corvane {

namespace {

// What is written when a saved session cannot be removed: a text that reads as no session.
constexpr const char* kEmptySession = "{}";

// Signing in, signing out or a different email counts as a change; new tokens for the same email
// do not, nor does going from none to none.
bool changes_account(const std::optional<Tokens>& before, const std::optional<Tokens>& after) {
    if (before.has_value() != after.has_value()) return true;
    return before && before->email != after->email;
}

// Saves `tokens` while the caller holds the tokens lock.
bool persist(SessionStore& store, const std::optional<Tokens>& tokens) {
    // Without a credential store the session lives in memory only, and that counts as saved.
    if (!store.persistence) return true;
    if (tokens) {
        auto written = store.persistence->write(store.server_key, tokens_json(*tokens));
        if (written) return true;
        log_line(fmt::format("[SESSION] {}", written.error().full_text()));
        return false;
    }
    auto removed = store.persistence->remove(store.server_key);
    if (removed) return true;
    log_line(fmt::format("[SESSION] {}", removed.error().full_text()));
    // Second try after a failed removal: leaving the old text would bring the session back at the
    // next load. Success here counts as saved.
    auto overwritten = store.persistence->write(store.server_key, kEmptySession);
    if (overwritten) return true;
    log_line(fmt::format("[SESSION] {}", overwritten.error().full_text()));
    return false;
}

// Steps shared by both store forms, with the tokens lock held.
bool replace_locked(SessionStore& store, std::optional<Tokens> tokens) {
    // Called with the tokens lock held and the old tokens still in place, so the callback must not
    // call functions here that take that lock.
    if (store.account_changed && changes_account(store.tokens, tokens)) store.account_changed();
    store.tokens = std::move(tokens);
    // The new tokens are already in effect in memory; false means only that saving them failed.
    return persist(store, store.tokens);
}

void clear_failure(SessionStore& store) {
    std::lock_guard lock(store.failure_mutex);
    store.last_refresh_failure.reset();
}

}  // namespace

const RecordForm<Tokens>& Tokens::json_form() {
    // Built once, on first use. The field names must match the keys tokens_json writes, or a saved
    // session would not load again.
    static const RecordForm<Tokens> form(
        "Tokens", 4,
        {
            field("email", &Tokens::email, read_string, Presence::required),
            field("accessToken", &Tokens::access_token, read_string, Presence::required),
            field("accessExpiresAt", &Tokens::access_expires_at, read_i64, Presence::required),
            field("refreshToken", &Tokens::refresh_token, read_string, Presence::required),
        });
    return form;
}

std::string tokens_json(const Tokens& tokens) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["email"] = tokens.email;
    out["accessToken"] = tokens.access_token;
    out["accessExpiresAt"] = tokens.access_expires_at;
    out["refreshToken"] = tokens.refresh_token;
    // Writes compact text; invalid UTF-8 in a field is replaced with U+FFFD, where the default
    // handler would throw.
    return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<Tokens> parse_tokens(std::string_view text) {
    auto tokens = read_json_text<Tokens>(text);
    // The reason for a failed read is dropped, so damaged saved text gives the same result as no
    // session.
    if (!tokens) return std::nullopt;
    return std::move(*tokens);
}

SessionClock system_session_clock() {
    // Wall time is compared with access_expires_at, which is in Unix seconds; the steady clock
    // stamps refresh failures, so changing the system time does not shift them.
    return SessionClock{[] {
                            return std::chrono::duration_cast<std::chrono::seconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                .count();
                        },
                        [] { return std::chrono::steady_clock::now(); }};
}

SessionStore::SessionStore(std::string server_key, std::shared_ptr<CredentialStore> persistence,
                           SessionClock clock)
    : server_key(std::move(server_key)),
      persistence(std::move(persistence)),
      clock(std::move(clock)) {}

std::shared_ptr<SessionStore> load_session(std::string server_key,
                                           std::shared_ptr<CredentialStore> persistence,
                                           SessionClock clock) {
    auto store = std::make_shared<SessionStore>(std::move(server_key), std::move(persistence),
                                                std::move(clock));
    if (!store->persistence) return store;
    auto saved = store->persistence->read(store->server_key);
    if (!saved) {
        log_line(fmt::format("[SESSION] {}", saved.error().full_text()));
        return store;
    }
    // Needs no lock, as no other thread has the store yet. The assignment bypasses replace_locked,
    // so loading neither calls the account callback nor writes the entry back.
    if (*saved) store->tokens = parse_tokens(**saved);
    return store;
}

bool store_session(SessionStore& store, std::optional<Tokens> tokens) {
    clear_failure(store);
    std::lock_guard lock(store.tokens_mutex);
    return replace_locked(store, std::move(tokens));
}

// Replaces the tokens only if the access token is still the one the caller started from. If a
// refresh began with A and B was stored meanwhile, its result is dropped and false returned. The
// first check keeps such a stale caller from clearing the failure record.
bool store_session_if_current(SessionStore& store, std::string_view expected_access,
                              std::optional<Tokens> tokens) {
    {
        std::lock_guard lock(store.tokens_mutex);
        if (!store.tokens || store.tokens->access_token != expected_access) return false;
    }
    // The failure lock and the tokens lock are never held together; the check is repeated under
    // the tokens lock, so a change in between still wins.
    clear_failure(store);
    std::lock_guard lock(store.tokens_mutex);
    if (!store.tokens || store.tokens->access_token != expected_access) return false;
    // The save result is not passed on: true here means the tokens were replaced in memory, unlike
    // in store_session, where it reports the save.
    replace_locked(store, std::move(tokens));
    return true;
}

bool is_signed_in(SessionStore& store) {
    std::lock_guard lock(store.tokens_mutex);
    return store.tokens.has_value();
}

std::optional<Tokens> session_tokens(SessionStore& store) {
    std::lock_guard lock(store.tokens_mutex);
    return store.tokens;
}

std::optional<std::string> session_email(SessionStore& store) {
    std::lock_guard lock(store.tokens_mutex);
    if (!store.tokens) return std::nullopt;
    return store.tokens->email;
}

std::optional<std::string> session_refresh_token(SessionStore& store) {
    std::lock_guard lock(store.tokens_mutex);
    if (!store.tokens) return std::nullopt;
    return store.tokens->refresh_token;
}

std::optional<std::string> peek_access_token(SessionStore& store) {
    // Never waits for the lock, which may be held during a credential store write. None can
    // therefore mean busy as well as signed out or expired.
    std::unique_lock lock(store.tokens_mutex, std::try_to_lock);
    if (!lock.owns_lock() || !store.tokens) return std::nullopt;
    // The expiry second itself counts as expired: with an expiry of 1000, the token is given at
    // 999 but not at 1000.
    if (store.tokens->access_expires_at <= store.clock.unix_seconds()) return std::nullopt;
    return store.tokens->access_token;
}

std::optional<std::chrono::steady_clock::time_point> last_refresh_failure(SessionStore& store) {
    std::lock_guard lock(store.failure_mutex);
    return store.last_refresh_failure;
}

void record_refresh_failure(SessionStore& store) {
    // The clock is read before locking, so the lock covers only the assignment; a later failure
    // overwrites the earlier time.
    auto now = store.clock.monotonic();
    std::lock_guard lock(store.failure_mutex);
    store.last_refresh_failure = now;
}

}  // namespace corvane
