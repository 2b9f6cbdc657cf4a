// The analyse and group steps of a tidy job: both hand a page of mails to a queue other parts of
// the program serve. Analysing gives the mails back to AI screening; grouping puts one work claim
// per mail on the gateway's worker queue and records it locally, so that its progress can be
// followed back (group_progress.h). Also the two small keepers of a job's counters and failed
// list that every phase uses.
//
// Blocking (gateway requests, local writes); called from the processing round, one job at a time.
// Only the given in-memory job changes; the caller saves it.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/tidy/job_store.h"
#include "core/app_state.h"
#include "gateway/request_context.h"

namespace corvane {

// At most this many ids are kept in a job's failed list.
inline constexpr std::size_t kTidyFailedIdsCap = 2000;

// counters[key] = its value (when a non-negative integer, else 0) + amount.
void add_tidy_counter(nlohmann::json& counters, std::string_view key, std::uint64_t amount);

// One more "failed", and the id appended to the failed list unless it is there or full.
void record_tidy_failure(TidyJob& job, std::string_view mail_id);

// Hands the rows' ids (the first 200 string ids) back to AI screening and counts them in
// "queuedAnalysis"; a refusal is logged and fails every id. Never fails.
void queue_tidy_reanalysis(const AppState& state, const RequestContext& context, TidyJob& job,
                           const std::vector<nlohmann::json>& rows);

// Enqueues one "work_claim" per row whose mailbox is usable here (the others count as
// "unavailable") and records a group item for each; answers the number of enqueues tried.
std::uint64_t enqueue_tidy_group_jobs(const AppState& state, const RequestContext& context,
                                      TidyJob& job, const std::vector<nlohmann::json>& rows,
                                      const TidyClock& now = system_tidy_clock());

// Inserts the item, or overwrites the queue id, status and error of the job's item for that mail
// (its created_at stays); the error is cut to 300 characters. Failures are logged, never returned.
void save_tidy_group_item(const AppState& state, std::string_view job_id, std::string_view mail_id,
                          std::optional<std::int64_t> queue_job_id, std::string_view status,
                          const std::optional<std::string>& error,
                          const TidyClock& now = system_tidy_clock());

}  // namespace corvane
