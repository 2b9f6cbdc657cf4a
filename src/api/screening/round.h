// The screening round: the second step of the background processing round. It looks at the
// newest pending mails of the given mailboxes, queues a job for each mail without one (or marks
// it "ignored" while the smart-inbox app is off), picks at most 20 due jobs and runs them on at
// most 4 threads of its own. A job is claimed on the gateway with a conditional PATCH, so two
// desktops of a team never screen one mail at the same time; then it completes, is retried after
// 60 s, fails for good, or pauses the round when the AI service is busy.
//
// Runs on a blocking-pool thread and returns only after its threads have ended. The worker
// threads are plain threads, never pool tasks: the pool must not wait on its own tasks. A crash
// in a worker is carried to the round's thread and thrown there, where the processing round
// catches and logs it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/api_result.h"
#include "api/screening/context.h"
#include "api/screening/one_mail.h"
#include "core/app_state.h"

namespace corvane {

inline constexpr std::size_t kScreeningMailsPerRound = 50;
inline constexpr std::size_t kScreeningJobsPerRead = 50;
inline constexpr std::size_t kScreeningBatch = 20;
inline constexpr std::size_t kScreeningThreads = 4;
inline constexpr std::chrono::seconds kScreeningLookAhead{30};
inline constexpr std::chrono::seconds kScreeningStaleClaim{600};
inline constexpr std::chrono::seconds kScreeningRetryDelay{60};
inline constexpr std::int64_t kScreeningAttempts = 3;
inline constexpr std::size_t kScreeningErrorChars = 2000;

struct DueAiJob {
    std::string email_message_id;
    std::int64_t job_id = 0;
    std::int64_t attempts = 0;
    bool was_processing = false;  // a stale or never-started claim is taken over
    // The started_at text the round saw on a taken-over job; none when it was null or missing
    // (then the claim asks for null: a null never compares as older than anything).
    std::optional<std::string> seen_started_at;
};

// The jobs of `job_rows` that are due at `now`, in the order of `mail_ids` (the first row of each
// mail counts): "pending" with available_at missing, unreadable or at most 30 s ahead; or
// "processing" with started_at missing, unreadable or more than 600 s old.
std::vector<DueAiJob> select_due_jobs(const std::vector<std::string>& mail_ids,
                                      const std::vector<nlohmann::json>& job_rows, SysTime now);

// True when more jobs were due than one batch, nothing paused the round and at least one mail was
// screened: the processing round then runs again at once. Never fails: a failure is logged
// "[AI] 初筛这一轮没跑成：…" and answers false.
bool run_screening_round(const AppState& state, const std::vector<std::string>& mailbox_ids,
                         const ScreeningClock& now = [] { return std::chrono::system_clock::now(); });

// The error's message cut to its first 2000 characters, as last_error, ai_error and the failure
// line keep it.
std::string screening_error_text(const ApiError& error);

// One job: claim, screen, record. True: screened and completed. False: the claim was lost, or a
// failed attempt was recorded. An error pauses the round: the AI service is rate-limited (the job
// is released with its attempts as before), or a write of the job or the mail failed.
ApiResult<bool> run_ai_job(const ScreeningContext& context, const AppState& state,
                           const DueAiJob& job, const ScreeningClock& now);

}  // namespace corvane
