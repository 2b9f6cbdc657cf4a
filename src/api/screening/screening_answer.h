// Reading the screening workflow's answer: the AI hands back a JSON object, or a text that holds
// one (in a code fence, with raw line breaks inside strings, with prose around it). The reader
// finds the object, then takes every field on its own: a field of the wrong type, outside its
// vocabulary or past its limit falls back to its default instead of failing the answer. Only an
// answer with no readable object fails. Also the lookup of labels a team taught by example.
// Pure; any thread may call these. All cuts count Unicode scalar values and keep the first ones.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/api_result.h"
#include "api/labels/catalogue.h"

namespace corvane {

inline constexpr const char* kInvalidAiJson = "AI 未返回有效 JSON";

// A label the AI proposes for the catalogue: a name of 1 to 20 characters without commas, and a
// description of at most 500 characters (possibly empty).
struct ProposedLabel {
    std::string name;
    std::string description;
};

struct ScreeningResult {
    std::string importance = "medium";           // urgent, high, medium or low
    double importance_score = 0.5;               // 0 to 1
    std::optional<std::string> action_type;      // reply_required, action_required, fyi, noise
    std::vector<std::string> labels;             // catalogue keys, at most 3
    std::string summary;                         // at most 2000 characters
    std::string reason;                          // at most 2000 characters
    std::optional<std::string> enforcement;      // removal, update_block, fine, funds, throttle, none
    std::optional<std::string> enforce_deadline; // "YYYY-MM-DD"
    std::optional<nlohmann::json> work;          // {"title","nextStep","dueDate"}, each text or null
    std::optional<ProposedLabel> new_label;
};

// The object of an answer: an object as it is; a text through the fence, strict parse, repair and
// brace steps (at most three parses). Anything else, or a text with no object in it, is 502
// "AI 未返回有效 JSON".
ApiResult<nlohmann::json> read_answer_object(const nlohmann::json& data);

// `data` is the workflow's data value; `source_text` the text the mail was judged on (empty when
// a stored result is read again); `interception_host` the lower-case host of the hosted mail
// service whose interception notices are recognised (empty: only the fixed phrases count). The
// three-argument form reads that host from its setting. A source text that is an interception
// notice gives low importance, score 0.15, noise, no work and no proposed label.
ApiResult<ScreeningResult> parse_screening_result(const nlohmann::json& data,
                                                  std::string_view source_text,
                                                  const std::vector<EmailLabel>& catalogue,
                                                  std::string_view interception_host);
ApiResult<ScreeningResult> parse_screening_result(const nlohmann::json& data,
                                                  std::string_view source_text,
                                                  const std::vector<EmailLabel>& catalogue);

// Whether the source text is a system interception notice: one of the three fixed phrases, or
// (when `host` is not empty) the host in the lower-cased text.
bool is_interception_notice(std::string_view source_text, std::string_view host);

// Member `first` when present and not null, else member `second`; null pointer when neither is
// there (or `object` is no object).
const nlohmann::json* json_either_key(const nlohmann::json& object, std::string_view first,
                                      std::string_view second);

// A string with its white-space runs made one blank, trimmed, cut to `max_chars`; none when the
// value is no string or nothing is left.
std::optional<std::string> json_text_field(const nlohmann::json* value, std::size_t max_chars);

// A string of exactly ten characters "DDDD-DD-DD" that is a real calendar date (leap years
// counted), returned unchanged; none otherwise.
std::optional<std::string> parse_ai_date(const nlohmann::json* value);

// The string elements of an array, each trimmed, empty ones and non-strings skipped, in order;
// empty for anything that is not an array.
std::vector<std::string> json_string_items(const nlohmann::json* value);

// At most 3 keys of enabled labels one of whose example lines equals `text`, both compared with
// white-space runs made one blank, trimmed and lower-cased; a parent listed with its child goes,
// and a label that does not allow overlap, first in catalogue order, stands alone.
std::vector<std::string> find_labels_by_example(std::string_view text,
                                                const std::vector<EmailLabel>& catalogue);

}  // namespace corvane
