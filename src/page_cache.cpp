#include "page_cache.h"

namespace corvane {

std::optional<std::string> page_cache_owner_key(const AppState&) {
    // There is no session store yet, so nobody can be signed in.
    return std::nullopt;
}

}  // namespace corvane
