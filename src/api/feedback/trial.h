// The pieces the feedback trials use to pick recent mails: reading one email_messages row as a
// trial mail. Pure; any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>

#include "api/feedback/records.h"

namespace corvane {

// A row read leniently: texts that are not texts read as empty (the domain and the state actor
// type as absent), "ai_labels" as its distinct trimmed texts, the two marks set when their column
// is present and not null. `work` is the mail's linked work, as the caller found it.
TrialMail parse_trial_mail(const nlohmann::json& row, std::optional<WorkLink> work);

}  // namespace corvane
