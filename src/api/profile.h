// The signed-in user's name and address ("me/profile"): read from and saved to the gateway table
// `profiles`, shared by every device of the user and shown to team members. A saved name is also
// written into the cached shell data so the next request context shows it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "api/http.h"
#include "app_state.h"

namespace corvane {

inline constexpr std::size_t kProfileNameMaxUnits = 60;

// Control characters, DEL and every white space become one blank between the non-empty pieces;
// nothing remains at either end. `name` must be valid UTF-8.
std::string normalize_profile_name(std::string_view name);

}  // namespace corvane
