// Cutting UTF-8 text by characters (Unicode scalar values), not bytes: for the texts the system
// keeps "the first N characters" of. Pure; safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane {

// The first `count` characters of `text`; invalid bytes are read as U+FFFD (as `utf8_next`).
std::string first_chars(std::string_view text, std::size_t count);

// The number of characters of `text`, invalid sequences counted as `utf8_next` reads them.
std::size_t char_count(std::string_view text);

// The length in UTF-16 code units, as limits stated for the page count it: 2 for a character
// outside the Basic Multilingual Plane, 1 for every other (invalid sequences as `utf8_next`).
std::size_t utf16_length(std::string_view text);

// The longest prefix of whole characters within `units` UTF-16 code units: a character outside
// the Basic Multilingual Plane that would straddle the limit is left out whole, never halved.
// The bytes are kept as they are (invalid sequences pass through with the characters around them).
std::string first_utf16_units(std::string_view text, std::size_t units);

// Orders two texts by their UTF-16 code units, as the page's script sorts texts: a character
// outside the Basic Multilingual Plane sorts by its surrogates (0xD800..0xDFFF) and so before
// U+E000..U+FFFF, unlike byte or code point order. Negative, zero or positive as a < b, a == b,
// a > b (invalid sequences are read as `utf8_next` reads them).
int compare_utf16(std::string_view a, std::string_view b);

// `compare_utf16(a, b) < 0`, for sorts.
inline bool utf16_less(std::string_view a, std::string_view b) { return compare_utf16(a, b) < 0; }

}  // namespace corvane
