// Replacing every occurrence of one text in another. Pure; any thread may call it.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

// Every non-overlapping occurrence of `from` (searched left to right, never inside text already
// put in) replaced by `to`. An empty `from` changes nothing.
void replace_all(std::string& text, std::string_view from, std::string_view to);

}  // namespace corvane
