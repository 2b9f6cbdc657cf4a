// The page cache's owner: whose cached responses the page may show.
#pragma once

#include <optional>
#include <string>

#include "app_state.h"

namespace corvane {

// None while nobody is signed in, else the signed-in e-mail, "|" and the current space id.
std::optional<std::string> page_cache_owner_key(const AppState& state);

}  // namespace corvane
