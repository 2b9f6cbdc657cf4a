// UTF-8 and Unicode helpers for the places that need Unicode rules (ICU behind the scenes).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane {

// Decodes one scalar value at `pos` (advancing it). Invalid or truncated sequences give U+FFFD
// and advance by the maximal subpart, as the WHATWG UTF-8 decoder does.
char32_t utf8_next(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of `cp` to `out`.
void utf8_append(std::string& out, char32_t cp);

// The bytes read as UTF-8 with every invalid sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// Where the run of ASCII bytes (below 0x80) that starts at `pos` ends: `bytes.size()` when it
// runs to the end. Checked a block at a time.
std::size_t ascii_run_end(std::string_view bytes, std::size_t pos);

// Unicode White_Space property.
bool is_unicode_space(char32_t cp);

// Removes Unicode white space at both ends (the text must be valid UTF-8).
std::string_view trim_unicode_space(std::string_view text);

// `trim_unicode_space` that also drops U+FEFF (byte-order marks) at both ends, as the page's
// String.prototype.trim does.
std::string_view trim_space_and_bom(std::string_view text);

// ASCII-only case folding: A-Z become a-z, everything else unchanged.
std::string ascii_lower(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);

// Full Unicode lower-casing (root locale).
std::string unicode_lower(std::string_view text);

}  // namespace corvane
