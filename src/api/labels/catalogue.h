// A team's label catalogue as the gateway table "email_labels" holds it: the record, its reader
// with the catalogue's fixed order, a 30-second memo of that reader, the short JSON form of a
// label, and two small JSON readers many handlers share. Blocking readers: call from the
// blocking pool or a background thread.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/api_result.h"
#include "gateway/request_context.h"

namespace corvane {

struct EmailLabel {
    std::string id;
    std::string key;
    std::string name;
    std::string description;
    std::string examples;
    std::string color = "slate";
    bool enabled = true;
    bool allow_overlap = true;
    std::string visibility = "everyone";  // "everyone" or "members"
    std::vector<std::string> visible_profile_ids;
    std::int64_t sort_order = 0;
    std::optional<std::string> parent_key;
};

// True for one of the nine colour names of the palette, compared exactly.
bool is_label_color(std::string_view color);

// One label of a row; texts as stored, anything unexpected read as the field's default. A
// members-only label without listed profiles reads as visible to everyone.
EmailLabel label_from_row(const nlohmann::json& row, std::optional<std::string> parent_key);

// Row id to label key, from the rows whose "id" and "key" are texts (a later row wins).
std::map<std::string, std::string> index_label_keys_by_id(const std::vector<nlohmann::json>& rows);

// The catalogue order: by sort order, then name (bytes); each top-level label followed by its
// children; children whose parent is not top-level last.
std::vector<EmailLabel> labels_from_rows(const std::vector<nlohmann::json>& rows);

// The catalogue of the context's space, disabled labels included (at most 500); a gateway
// failure is the reply of `map_gateway_error`.
ApiResult<std::vector<EmailLabel>> fetch_team_labels(const RequestContext& context);

// The same through the gateway client's response cache ("label|<team>|<profile>", 30 s).
ApiResult<std::vector<EmailLabel>> fetch_team_labels_cached(const RequestContext& context);

// {"color","key","name","parentKey","restricted"}: restricted when visibility is "members".
nlohmann::json label_brief_json(const EmailLabel& label);

// The editor form: {"allowOverlap","color","description","enabled","examples","key","name",
// "parentKey","sortOrder","visibility","visibleProfileIds"}; the row id stays out.
nlohmann::json label_detail_json(const EmailLabel& label);

// `label_detail_json` plus "selfVisible": whether the viewer may see the label.
nlohmann::json label_detail_json_for_viewer(const EmailLabel& label, std::string_view profile_id);

// A fresh key: "c_" and 8 characters of a-z0-9 drawn from the secure random source. Existing
// keys are not consulted; 36^8 keys make a clash within one team's 100 labels negligible.
std::string new_label_key();

// The sort order of a new label: the largest of the catalogue (raised to 0 when negative) plus
// 10; 10 for an empty catalogue.
std::int64_t next_label_sort_order(const std::vector<EmailLabel>& catalogue);

// The first label whose key is `text` exactly, else the first whose name equals it in full
// lower case; none for an empty text.
const EmailLabel* find_label_by_key_or_name(const std::vector<const EmailLabel*>& labels,
                                            std::string_view text);

// Row id to row, from the rows whose "id" is a text (a later row wins).
std::map<std::string, nlohmann::json> index_rows_by_id(const std::vector<nlohmann::json>& rows);

// Each text without its leading "@" characters ("@@x.com" gives "x.com").
std::vector<std::string> strip_leading_at(const std::vector<std::string>& texts);

// The string elements of an array trimmed of Unicode white space, empty ones and repeats left
// out, in first-seen order; any other value gives none.
std::vector<std::string> unique_trimmed_strings(const nlohmann::json& value);

// Unwraps one-element arrays, then takes member `name` of an object; any other value whole.
nlohmann::json take_json_field(const nlohmann::json& value, std::string_view name);

}  // namespace corvane
