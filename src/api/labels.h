// The space's label catalogue as the mail handlers need it: reading it from the gateway and
// deciding which mails a member may see. A label restricted to named members ("members"
// visibility) hides every mail that carries it from everybody else.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/api_result.h"
#include "gateway/request_context.h"

namespace corvane {

// One entry of the catalogue, as `label_from_row` reads a gateway row.
struct EmailLabel {
    std::string id;
    std::string key;
    std::string name;
    std::string description;
    std::string examples;
    std::string color = "slate";
    bool enabled = true;
    bool allow_overlap = true;
    std::string visibility = "everyone";  // "members" only with at least one listed profile
    std::vector<std::string> visible_profile_ids;
    std::int64_t sort_order = 0;
    std::optional<std::string> parent_key;
};

// The distinct, non-empty, trimmed texts of a JSON array of texts, in first-seen order; empty
// for anything that is not an array.
std::vector<std::string> unique_trimmed_strings(const nlohmann::json& value);

// One catalogue entry from a gateway row: texts exactly as stored; an unknown colour reads as
// "slate"; `enabled` true unless a JSON boolean says otherwise; `allow_overlap` false only for
// JSON false; "members" only with a non-empty profile list.
EmailLabel label_from_row(const nlohmann::json& row, std::optional<std::string> parent_key);

// The rows in order, each child's parent key resolved from its `parent_id`.
std::vector<EmailLabel> labels_from_rows(std::span<const nlohmann::json> rows);

// The catalogue of the context's space (at most 500 labels, by `sort_order`); a failure is the
// reply of `map_gateway_error`. Blocking.
ApiResult<std::vector<EmailLabel>> fetch_team_labels(const RequestContext& context);

// True when every label key of the mail that the catalogue holds is visible to the profile (the
// first entry of a key decides); keys the catalogue lacks, a mail without keys and an empty
// catalogue count as visible.
bool labels_visible_to(std::span<const EmailLabel> catalogue, const nlohmann::json& ai_labels,
                       std::string_view profile_id);

// Whether the member may see the mail: true at once when no label is members-only or the id is
// not a UUID; otherwise the mail's labels are read (no row: true). Blocking.
ApiResult<bool> load_email_labels_for_visibility(const RequestContext& context,
                                                 std::span<const EmailLabel> catalogue,
                                                 std::string_view mail_id);

}  // namespace corvane
