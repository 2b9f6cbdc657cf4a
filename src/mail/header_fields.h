// Two small readers of received header text that the registry needs before any MIME parse: the
// message ids of a References or In-Reply-To value, and whether a raw message's header block
// holds a field. Both take any bytes (they are fed outside input) and never fail.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// Message ids of a References or In-Reply-To value: the bracketed ones, else the pieces between
// white space and commas; each without its brackets, repeats dropped, the last 50 kept. Any
// bytes are accepted (invalid UTF-8 reads as replacement characters).
std::vector<std::string> parse_message_id_list(std::string_view text);

// Whether the header block of `raw` (up to the first empty line) holds the field `name` (ASCII
// case ignored) with a value that is not blank; folded lines are unfolded first. Any bytes are
// accepted.
bool raw_has_header(std::string_view raw, std::string_view name);

}  // namespace corvane
