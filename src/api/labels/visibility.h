// Who may see which label, and so which mail: a label is visible to a profile when its visibility
// is "everyone" or its visible profile ids hold that profile; a mail is visible when each of its
// label keys names no catalogue label or one visible to the profile (the first catalogue entry of
// a key decides). Pure functions over the catalogue, safe from any thread, and one blocking
// read of a mail's labels for the mail checks.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/api_result.h"
#include "api/labels/catalogue.h"
#include "gateway/request_context.h"

namespace corvane {

bool label_visible_to(const EmailLabel& label, std::string_view profile_id);

// The labels visible to the profile, in catalogue order.
std::vector<const EmailLabel*> labels_visible_to_profile(const std::vector<EmailLabel>& catalogue,
                                                         std::string_view profile_id);

// `label_brief_json` of every visible label, in catalogue order.
nlohmann::json filter_labels_visible_to_profile(const std::vector<EmailLabel>& catalogue,
                                                std::string_view profile_id);

// One display text per key: the name of the first catalogue label with that key when the
// profile may see it, "（你看不到的分类）" when not, the key itself when no label has it.
std::vector<std::string> visible_label_name(const std::vector<EmailLabel>& catalogue,
                                            const std::vector<std::string>& keys,
                                            std::string_view profile_id);

// True when the mail whose "ai_labels" is `ai_labels` is visible to the profile.
bool labels_visible_to(const std::vector<EmailLabel>& catalogue, const nlohmann::json& ai_labels,
                       std::string_view profile_id);

// Without members-only labels: none. Otherwise the two alternative feed filters
// ("label_viewers_text.is", "null") and ("label_viewers_text.like", "%,<id>,%"), the profile id
// cleaned of '%', ',', '\' and '_'. A row meets exactly one of them or neither.
std::optional<std::vector<std::pair<std::string, std::string>>> label_visibility_filter(
    const std::vector<EmailLabel>& catalogue, std::string_view profile_id);

// Whether the member may see the mail: true at once when no label is members-only or the id is
// not a UUID; otherwise the mail's labels are read (no row: true). Blocking: the one gateway
// function of this file.
ApiResult<bool> load_email_labels_for_visibility(const RequestContext& context,
                                                 const std::vector<EmailLabel>& catalogue,
                                                 std::string_view mail_id);

}  // namespace corvane
