// Turning the AI service's label answers into catalogue keys: its texts (keys or names, in any
// case, repeated, too many) become at most three keys that obey the catalogue's rules, a label it
// proposes can be added, and a mail's labels are written as one line for its timeline.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/api_result.h"
#include "api/labels/catalogue.h"
#include "gateway/request_context.h"

namespace corvane {

// At most 3 keys of enabled labels: each text matched (trimmed) to a key exactly, else to a name
// in full lower case; a parent listed with its child goes; a label that does not allow overlap,
// first in list order, stands alone.
std::vector<std::string> normalize_ai_labels(const std::vector<std::string>& texts,
                                             const std::vector<EmailLabel>& catalogue);

// The first key (in list order) of a label that does not allow overlap, alone, enabled or not;
// otherwise the list unchanged.
std::vector<std::string> enforce_label_overlap(const std::vector<std::string>& keys,
                                               const std::vector<EmailLabel>& catalogue);

// The key of the first label whose name equals `name` in full lower case (no trimming).
std::optional<std::string> find_label_key_by_name(std::string_view name,
                                                  const std::vector<EmailLabel>& catalogue);

// Adds the AI's proposed label to the team's catalogue: the key of an existing label of that
// name (any case) without writing, none when the catalogue holds 100 labels, else the key of the
// new row. A duplicate refused by the gateway answers the key a fresh read finds. Name and
// description are written as given. Blocking.
ApiResult<std::optional<std::string>> insert_email_label(const RequestContext& context,
                                                         const std::string& team_id,
                                                         const std::string& name,
                                                         const std::string& description);

// The mail's labels as display texts joined by "、"; "无" without labels.
std::string label_names_text(const std::vector<EmailLabel>& catalogue,
                             const nlohmann::json& ai_labels, std::string_view profile_id);

}  // namespace corvane
