// The relabel step of a tidy job: one page of mails asked again of the ORL classifier, on up to
// four threads, and the answers written into the mails' AI labels on the gateway. Labels a person
// edited are never overwritten: such mails are left alone, and every write carries the condition
// that nobody edited them meanwhile. The classifier staying unreachable for ten mails in a row
// pauses the job.
//
// Blocking (classifier calls, gateway writes); called from the processing round. Only the given
// in-memory job changes (its counters and failed list); the caller saves it.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "api/label_ai/orl_reclassify.h"
#include "api/labels/catalogue.h"
#include "api/tidy/job_store.h"
#include "core/app_state.h"
#include "gateway/request_context.h"

namespace corvane {

// What the job's note says when the classifier could not be reached for ten mails in a row.
inline constexpr std::string_view kTidyOrlPauseNote =
    "连续多封邮件调不通 ORL，已自动暂停，请检查网络或网关后点继续";

// Asks for one page row's labels; may be called from several threads at once.
using TidyClassifier = std::function<OrlReclassifyOutcome(const nlohmann::json& row)>;

// The production classifier: `classify_email_with_orl` with the round's context and catalogue,
// and the local bodies of `rows` (the page) read beforehand on one connection.
TidyClassifier orl_tidy_classifier(const AppState& state, const RequestContext& context,
                                   const std::vector<EmailLabel>& labels,
                                   const std::vector<nlohmann::json>& rows);

// Relabels the page rows (see the file comment) and answers the pause note once ten or more
// answers in a row (across pages, kept in "failedStreak") were unreachable. Counts "skippedManual",
// "checked", "unmatched", "unchanged", "changed" (ids in "changedIds", at most 2,000) and records
// unreachable mails and failed writes as failures. A worker whose call throws leaves its mail
// without an answer, which counts as no result. Never fails.
std::optional<std::string> relabel_tidy_page(const AppState& state, const RequestContext& context,
                                             const std::vector<EmailLabel>& labels, TidyJob& job,
                                             const std::vector<nlohmann::json>& rows);
std::optional<std::string> relabel_tidy_page(const RequestContext& context, TidyJob& job,
                                             const std::vector<nlohmann::json>& rows,
                                             const TidyClassifier& classify);

}  // namespace corvane
