// The one rule that keeps credentials out of the diary and out of crash records: wherever a text
// shows a bearer token or the value of a key that names a secret ("password", "…token",
// "secret", "authorization", "x-mail-session", "api_key"), the value is replaced by "***". Both
// log writers apply it to every message, and crash records apply it to each of their texts (the
// log tail included), so a secret that slipped into a message or a panic text is never stored.
// Pure; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

inline constexpr std::string_view kMaskedSecret = "***";

// The text with every secret value masked, or none when it shows no secret (then nothing was
// allocated: the log writers call this on every line, also on crash paths). Recognised forms,
// key names compared without regard to ASCII case:
//   Bearer <value>                       ("Authorization: Bearer …", "bearer …")
//   "<key>": "<value>"  and  "<key>":<value>   (JSON, also with escaped quotes)
//   <key>=<value>                        (query strings, form bodies, settings lines)
//   <key>: <value>                       (header lines)
// where <key> ends with one of the secret names above. A value ends at its closing quote, or
// unquoted at a blank, "&", ",", ";", "}", "]", ")" or a line end.
std::optional<std::string> mask_secrets_if_any(std::string_view text);

// `mask_secrets_if_any`, or the text unchanged.
std::string mask_secrets(std::string_view text);

}  // namespace corvane
