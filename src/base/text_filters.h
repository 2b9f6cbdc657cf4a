// Small pure filters that decide what is matched or shown: catalogue labels found by an example
// line, attachments listed for an attached e-mail, page-marker lines of extracted document text,
// the app ids the desktop shell knows, and the configured deep-link schemes.
// No input or output, no state, no locks; any thread may call them.
//
// "White space" throughout is the Unicode White_Space property.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// Runs of white space replaced by one blank (U+0020), white space at both ends removed. Bytes that
// are not valid UTF-8 are kept as they are (they are not white space).
std::string collapse_white_space(std::string_view text);

// Whether a catalogue label matches a target text through one of its example lines. `target` must
// already be collapsed with `collapse_white_space`. A disabled label never matches. `examples` is
// split at line feeds (one carriage return before a line feed is removed; a final line feed adds
// no empty line); each line is collapsed and compared byte for byte, letter case included.
bool match_row_flag(bool enabled, std::string_view examples, std::string_view collapsed_target);

// Whether one attachment part of an attached e-mail is listed: always when it has a file name;
// without one, unless its Content-Disposition type is "inline" (ASCII case ignored). A part with
// no Content-Disposition header (`disposition_type` absent) is listed.
bool is_listed_attachment(bool has_file_name, std::optional<std::string_view> disposition_type);

// Whether a line of extracted document text is kept. Dropped are page markers: after trimming,
// at least four bytes, "--" at both ends, and between them exactly three white-space separated
// words "<digits> of <digits>" (ASCII digits), such as "-- 3 of 12 --" or "--3 of 12--".
bool strip_dash_markers(std::string_view line);

// The ids among `ids` that the desktop shell knows ("bills", "trips", "smart-inbox"), in input
// order.
std::vector<std::string> known_app_ids(const std::vector<std::string>& ids);

// The "app_id" text of every row that is an object whose "enabled" is JSON true and whose
// "app_id" is a JSON string, in input order, repeats kept. Every other row is skipped.
std::vector<std::string> collect_enabled_app_ids(const std::vector<nlohmann::json>& rows);

// The deep-link schemes in the shell's plug-in settings: every string element of
// plugins["deep-link"]["desktop"]["schemes"], fully Unicode lower-cased, in order. Empty when any
// step is missing or "schemes" is not an array; non-string elements are skipped.
std::vector<std::string> configured_link_schemes(const nlohmann::json& plugins);

// A copy of `text` with every occurrence of the three characters removed, nothing else changed
// (search texts and label keys lose the gateway's pattern characters this way).
std::string strip_chars(std::string_view text, char a, char b, char c);

}  // namespace corvane
