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
#include <string_view>

namespace corvane {

// The text `value.dump()` gives (no blanks; invalid UTF-8 in a string written as U+FFFD),
// serialised into a string reserved from a walk over the value's sizes. The ordered form keeps
// its members in their declared order, as its own dump does.
std::string dump_json_compact(const nlohmann::json& value);
std::string dump_json_compact(const nlohmann::ordered_json& value);

// The same text appended to `out`; a text alone as a JSON string.
void append_json_compact(std::string& out, const nlohmann::json& value);
void append_json_compact(std::string& out, const nlohmann::ordered_json& value);
void append_json_string(std::string& out, std::string_view text);

// A value that stands for JSON text already written: `dump_json_compact` of an ordered value
// writes its bytes where the value stands, as they are (the caller answers for their being one
// JSON value). A part of an answer that was written straight from its source is not built as a
// tree only to be written out again.
nlohmann::ordered_json written_json(std::string_view text);

// The room that walk reserves: a bound on the text, exact for values without escapes.
std::size_t json_text_size_hint(const nlohmann::json& value);

}  // namespace corvane
