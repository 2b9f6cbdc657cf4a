// The read routes of the labels page: the catalogue in its picking and management shapes
// (GET email-labels), the number of mails per label (GET email-labels/stats) and the newest mails
// of one label (GET email-labels/emails). Each builds its request context and reads the
// catalogue afresh; blocking, run on the blocking pool.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/http.h"
#include "api/labels/catalogue.h"
#include "core/app_state.h"
#include "base/time_text.h"

namespace corvane {

ApiReply list_email_labels(const AppState& state, const ApiRequest& request);

ApiReply email_label_stats(const AppState& state, const ApiRequest& request,
                           const std::function<SysTime()>& now);

ApiReply list_label_emails(const AppState& state, const ApiRequest& request,
                           const std::function<SysTime()>& now);

// The query's "days": a decimal integer with an optional sign; absent, malformed, overflowing or
// not above 0 gives 30, above 365 gives 365.
int stats_days_param(const ApiRequest& request);

// {"label": key, "matchKeys": [key]} of each label the profile may see, in catalogue order.
nlohmann::json visible_label_groups(const std::vector<EmailLabel>& catalogue,
                                    std::string_view profile_id);

// Every key of the catalogue mapped to 0.
nlohmann::json zero_label_counts(const std::vector<EmailLabel>& catalogue);

// `now` minus `days` days as RFC 3339 with milliseconds and "Z".
std::string days_ago_rfc3339(SysTime now, int days);

// The short item of one feed row: {"id","labels","receivedAt","sender","subject"}.
nlohmann::json label_email_item_json(const nlohmann::json& row);

}  // namespace corvane
