// What every phase of a tidy job shares: the outcome of one unit of work, the page of mails a
// phase reads, and the choice of the next phase. A job runs "fetch", then "wait" when fetched mail
// still awaits its first AI pass, then its chosen steps in the one order relabel, analyze, group,
// then "done"; "retry" runs alone and then finishes. Every change of phase clears the cursor.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/tidy/job_store.h"
#include "base/api_result.h"
#include "gateway/query.h"
#include "gateway/request_context.h"

namespace corvane {

// What one unit of a job reports when it does not fail.
struct TidyRunOutcome {
    enum class Kind { continued, finished, paused };
    Kind kind = Kind::continued;
    std::uint64_t count = 0;  // continued: the mails the unit handled
    std::string note;         // paused: why, shown on the page

    static TidyRunOutcome continued_with(std::uint64_t count) { return {Kind::continued, count, {}}; }
    static TidyRunOutcome finished_job() { return {Kind::finished, 0, {}}; }
    static TidyRunOutcome paused_with(std::string note) { return {Kind::paused, 0, std::move(note)}; }
};

// The columns of a page row, in this order.
inline constexpr std::string_view kTidyPageColumns =
    "id,mailbox_id,sender_name,sender_address,subject,ai_summary,body_preview,ai_labels,"
    "labels_edited_at,processing_status,ai_processed_at,handling_state,state_actor_type,received_at";
inline constexpr std::uint64_t kTidyPageSize = 15;

// Moves the job to its next phase and clears its cursor; true when that is a phase to run, false
// when the job is "done".
bool advance_tidy_phase(TidyJob& job);

// At most 15 mails of `filter` in ascending id order, after `cursor` when one is given. A gateway
// failure is the reply of `map_gateway_error`. Blocking (one gateway request).
ApiResult<std::vector<nlohmann::json>> read_tidy_page(const RequestContext& context,
                                                      const GatewayQuery& filter,
                                                      const std::optional<std::string>& cursor);

}  // namespace corvane
