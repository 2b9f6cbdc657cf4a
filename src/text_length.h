// Lengths and cuts of UTF-8 text counted the way limits are stated: in Unicode scalar values or
// in UTF-16 code units. Invalid UTF-8 counts as U+FFFD per maximal subpart, as `utf8_next` reads
// it. Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace corvane {

// The longest prefix of `text` holding at most `max_scalars` scalar values; never splits one.
std::string_view cut_to_scalars(std::string_view text, std::size_t max_scalars);

// Length in UTF-16 code units: 2 for a scalar value outside the Basic Multilingual Plane, else 1.
std::size_t utf16_length(std::string_view text);

}  // namespace corvane
