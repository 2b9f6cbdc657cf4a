/*
 * Joins the session's address and the remembered space into one owner text, so a change of either
 * gives another key.
 */
#include "api/page_owner.h"

#include "api/shell/shell_cache.h"
#include "session/session_store.h"

namespace corvane {

std::string page_cache_owner(std::string_view email, const std::optional<std::string>& space_id) {
    std::string owner(email);
    owner += '|';
    owner += space_id ? *space_id : "personal";
    return owner;
}

std::optional<std::string> page_cache_owner_key(const AppState& state) {
    if (!state.access.session) return std::nullopt;
    auto email = session_email(*state.access.session);
    // A session without an address yields no key, the same as no session.
    if (!email) return std::nullopt;
    return page_cache_owner(*email, load_current_space(state));
}

}  // namespace corvane
