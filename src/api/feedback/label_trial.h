// Trying a label plan before it is confirmed: the disputed mail and up to four recent mails that
// carry a rewritten label are classified twice, under the catalogue's descriptions and under the
// plan's, the two runs side by side; the answer is the samples, a one-line conclusion with what
// would move into or leave each label, and how many mails a confirmation would re-sort. Writes
// nothing. Also the same-kind sentence both trials answer.
//
// Blocking: gateway reads and two AI runs, one on a thread of its own. Call from the blocking pool.
#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "api/feedback/records.h"
#include "core/app_state.h"
#include "base/api_result.h"
#include "base/time_text.h"
#include "gateway/request_context.h"

namespace corvane {

// {"conclusion","issue":"label","samples","sameKind"}, or the first failing read's or run's error
// (the "before" run's when both fail).
ApiResult<nlohmann::json> run_label_rule_trial(const AppState& state, const RequestContext& context,
                                               const FeedbackContext& mail, const LabelPlan& plan,
                                               const std::function<SysTime()>& now);

// {"capped","count","sentence"}: how many similar mails a confirmation would judge again
// (`kind` "handling") or re-sort (any other kind), "at least" when the reading was capped.
nlohmann::json same_kind_json(std::string_view kind, std::size_t count, bool capped, std::string_view language);

// Label key to new description, a later rewrite of a key replacing an earlier one.
std::map<std::string, std::string> collect_description_overrides(const std::vector<LabelRewrite>& rewrites);

}  // namespace corvane
