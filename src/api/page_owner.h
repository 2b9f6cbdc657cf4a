// Whose answers the page may cache: every local API answer names its owner ("x-corvane-owner"),
// and the page cache (app/page_cache.h) keeps rows per owner.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/app_state.h"

namespace corvane {

// The owner key: the signed-in address, "|", and the current space id or "personal".
std::string page_cache_owner(std::string_view email, const std::optional<std::string>& space_id);

// None while nobody is signed in, else `page_cache_owner` of the session's address and the
// remembered current space.
std::optional<std::string> page_cache_owner_key(const AppState& state);

}  // namespace corvane
