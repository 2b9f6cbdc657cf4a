// Base64 in the two forms the program speaks: the standard alphabet with "=" padding (MIME
// bodies, SMTP AUTH, data URLs, stored signature images) and the URL-safe alphabet without
// padding (sealed secrets and X25519 keys exchanged with the gateway).
//
// Decoding is strict: only the form's own alphabet, no white space, and the unused low bits of
// the last character must be zero, so every byte string has exactly one accepted text. Pure
// functions; any thread may call them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// Standard alphabet ("+", "/"), padded with "=" to a multiple of four characters.
std::string base64_encode(std::string_view bytes);
// The padded standard form only: length a multiple of four, "=" only as the last one or two
// characters. Nothing for any other text.
std::optional<std::string> base64_decode(std::string_view text);

// URL-safe alphabet ("-", "_"), no padding.
std::string base64url_encode(std::string_view bytes);
// Unpadded URL-safe form only: a "=" anywhere, a length of 4k+1 or non-zero trailing bits
// refuse the text.
std::optional<std::string> base64url_decode(std::string_view text);

}  // namespace corvane
