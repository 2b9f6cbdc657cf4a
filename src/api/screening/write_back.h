// Writing a screening's result to the mail's gateway row without overriding a person: the
// handling state changes only while the mail still waits in triage (a compare-and-set on
// handling_state), the AI labels only while nobody edited the labels by hand. Also the rows that
// ask for a mail to be screened again, and the example keys such a request named. Blocking.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/api_result.h"
#include "api/screening/context.h"
#include "api/screening/decision.h"
#include "api/screening/screening_answer.h"
#include "base/time_text.h"
#include "gateway/request_context.h"

namespace corvane {

// The AI columns (processing_status "completed", ai_error null, ai_processed_at `processed_at`),
// ai_labels unless the mail's labels were edited, ai_work only with `write_work`.
nlohmann::json screening_ai_body(const ScreeningInput& input, const ScreeningResult& result,
                                 const ScreeningDecision& decision,
                                 const std::optional<std::string>& guidance_version_id,
                                 bool write_work, std::string_view processed_at);

// One guarded PATCH (id and handling_state "triaging") of the AI columns with the decision's
// state columns (handling_state left out when the decision keeps triaging); when it changes no
// row, a second PATCH of the AI columns alone. Gateway failures are mapped.
ApiResult<> write_screening_result(const RequestContext& context, const ScreeningInput& input,
                                   const ScreeningResult& result, const ScreeningDecision& decision,
                                   const std::optional<std::string>& guidance_version_id,
                                   bool write_work,
                                   const std::function<SysTime()>& now = [] {
                                       return std::chrono::system_clock::now();
                                   });

// The guidance example keys of the mail's latest "ai_rescreen" event, unless the mail was
// screened at or after that event; none on any failure, missing row or key. Never fails.
std::optional<std::vector<std::string>> load_rescreen_example_keys(const RequestContext& context,
                                                                   const std::string& mail_id);

// One "ai_rescreen" handling event row per mail id, in order.
std::vector<nlohmann::json> build_rescreen_events(const RequestContext& context,
                                                  const std::vector<std::string>& mail_ids,
                                                  const std::optional<std::string>& reason,
                                                  const nlohmann::json& metadata);

}  // namespace corvane
