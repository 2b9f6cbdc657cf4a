// Random identifiers in the one textual form the system stores and sends: the hyphenated
// 8-4-4-4-12 form of 36 characters.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// A random (version 4, RFC 4122 variant) UUID in lower case, e.g.
// "1b4e28ba-2fa1-41d2-883f-0016d3cca427". 122 bits drawn from OpenSSL's CSPRNG (in batches kept
// per thread, dropped in a forked child); safe from any thread.
// Throws `Panic` only if the random source is unusable, which a working system never sees.
std::string new_uuid_v4();

// True when `text` is exactly the hyphenated form: 36 characters, hyphens at positions 8, 13, 18
// and 23, hexadecimal digits of either case everywhere else. Version and variant are not checked.
bool is_uuid(std::string_view text);

// The canonical lower-case hyphenated form of a UUID written in any of its standard textual
// forms: 32 hexadecimal digits, the hyphenated form, either of them in braces, or the URN form
// "urn:uuid:" plus the hyphenated form (prefix in any case). Nothing for any other text.
std::optional<std::string> parse_uuid(std::string_view text);

}  // namespace corvane
