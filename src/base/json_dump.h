// Compact JSON text written into one buffer sized up front. Serialising into a growing string
// copies the text at every doubling; for a request that carries a file as base64 (megabytes of
// text) that is one extra copy of the file on each call. Strings of valid UTF-8 are copied in
// runs between the few bytes that need an escape: the library's writer decodes every byte of a
// string, which for an answer carrying a megabyte of HTML was most of the answer's time.
// Pure; any thread.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

namespace corvane {

// The text `value.dump()` gives (no blanks; invalid UTF-8 in a string written as U+FFFD),
// serialised into a string reserved from a walk over the value's sizes. The ordered form keeps
// its members in their declared order, as its own dump does.
std::string dump_json_compact(const nlohmann::json& value);
std::string dump_json_compact(const nlohmann::ordered_json& value);

// The room that walk reserves: a bound on the text, exact for values without escapes.
std::size_t json_text_size_hint(const nlohmann::json& value);

}  // namespace corvane
