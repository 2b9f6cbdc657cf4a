/*
 * Drains a batch of the team's screening queue. run_screening_round collects the due jobs, loads
 * the team context once, cuts the list to a batch and lets several workers take jobs from it
 * through a shared index. Each job is claimed by a conditional update, screened, and its end
 * recorded, so clients sharing the queue do not screen one job on the same claim. Workers share a
 * RoundState, whose pause flag stops them from taking further jobs. A true return tells the caller
 * that more work is waiting and is worth starting at once.
 */
#include "api/screening/round.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <atomic>
#include <mutex>
#include <thread>

#include "gateway/request_context.h"
#include "api/screening/queue.h"
#include "api/screening/smart_inbox.h"
#include "api/shell/shell.h"
#include "base/json_fields.h"
#include "base/logging.h"
#include "base/time_text.h"
#include "base/utf8_cut.h"
#include "runtime/named_thread.h"

namespace corvane {

namespace {

// These are the fields that the due selection and the mending read; one left out here would look
// missing there.
constexpr const char* kJobColumns =
    "id,email_message_id,status,attempts,available_at,started_at,last_error";

// Zero stands for a missing or unreadable number, so a job without a usable attempts value counts
// as never tried.
std::int64_t int64_member(const nlohmann::json& row, const char* key) {
    const nlohmann::json& value = json_member(row, key);
    if (value.is_number_integer()) {
        // An unsigned value above the signed maximum would turn negative in the conversion, so it
        // counts as unreadable.
        if (value.is_number_unsigned() &&
            value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            return 0;
        return value.get<std::int64_t>();
    }
    return 0;
}

// A time that reads as RFC 3339, or none for anything else (missing, null, no text, unreadable).
std::optional<SysTime> time_member(const nlohmann::json& row, const char* key) {
    // Callers treat none as no obstacle: an unreadable started_at counts as a stale claim, an
    // unreadable available_at as already due.
    const nlohmann::json& value = json_member(row, key);
    if (!value.is_string()) return std::nullopt;
    return parse_rfc3339(value.get_ref<const std::string&>());
}

// The result points into `rows` and is valid only while that vector is unchanged; null means the
// mail has no job.
const nlohmann::json* first_job_of(const std::vector<nlohmann::json>& rows,
                                   const std::string& mail_id) {
    for (const auto& row : rows)
        if (json_member(row, "email_message_id") == mail_id) return &row;
    return nullptr;
}

ApiResult<std::vector<nlohmann::json>> read_jobs(const RequestContext& request,
                                                 const std::vector<std::string>& mail_ids) {
    GatewayQuery query;
    query.query_param("select", kJobColumns).query_param_number("limit", kScreeningJobsPerRead);
    return gateway_get_by_ids(request, "email_ai_jobs", "email_message_id", mail_ids, query);
}

// Mails that stay pending while their job already ended can never become due again, and would
// hold places among the newest pending mails for good: a completed job (the mail was handed back
// after it ended) is reset and screened now; a failed job's mail takes the job's failure.
ApiResult<std::vector<DueAiJob>> mend_ended_jobs(const RequestContext& request,
                                                 const std::vector<std::string>& mail_ids,
                                                 const std::vector<nlohmann::json>& jobs) {
    std::vector<DueAiJob> reset;
    for (const auto& mail_id : mail_ids) {
        const nlohmann::json* job = first_job_of(jobs, mail_id);
        // A mail without a job is left alone here; collect_due_jobs has already dealt with it.
        if (job == nullptr) continue;
        const nlohmann::json& status = json_member(*job, "status");
        const auto job_id = ai_job_id(*job);
        if (status == "completed" && job_id) {
            if (auto done = reset_ai_jobs(request, {std::to_string(*job_id)}); !done)
                return refuse(std::move(done.error()));
            // The entry mirrors the row just reset: zero attempts and not processing, so
            // run_ai_job claims it as a pending job.
            reset.push_back(DueAiJob{mail_id, *job_id, 0, false, std::nullopt});
        } else if (status == "failed") {
            const nlohmann::json& last_error = json_member(*job, "last_error");
            GatewayQuery query;
            // The pending filter keeps a status that someone changed since the read from being
            // overwritten.
            query.query_filter("id", "eq", mail_id)
                .query_filter("processing_status", "eq", "pending");
            nlohmann::json body{
                {"processing_status", "failed"},
                {"ai_error", last_error.is_string()
                                 ? nlohmann::json(first_chars(last_error.get<std::string>(),
                                                              kScreeningErrorChars))
                                 : nlohmann::json(nullptr)}};
            if (auto marked = update_or_reply(request, "email_messages", query, body); !marked)
                return refuse(std::move(marked.error()));
        }
    }
    return reset;
}

// The due list of one round, or the error that fails it.
ApiResult<std::vector<DueAiJob>> collect_due_jobs(const RequestContext& request,
                                                  const std::vector<std::string>& mailbox_ids,
                                                  const ScreeningClock& now) {
    // Newest mails come first, and that order carries through mail_ids to the final batch. Pending
    // mails beyond the limit wait until newer ones have left the list.
    GatewayQuery mails;
    mails.query_param("select", "id,organization_id")
        .query_filter("organization_id", "eq", request.organization_id)
        .query_filter("team_id", "eq", request.team_id)
        .query_in_strings("mailbox_id", mailbox_ids)
        .query_filter("processing_status", "eq", "pending")
        .query_filter("deleted_at", "is", "null")
        .query_order("received_at.desc")
        .query_param_number("limit", kScreeningMailsPerRound);
    auto rows = select_or_reply(request, "email_messages", mails);
    if (!rows) return refuse(std::move(rows.error()));
    std::vector<std::string> mail_ids;
    for (const auto& row : *rows)
        if (json_member(row, "id").is_string()) mail_ids.push_back(row["id"].get<std::string>());
    // Nothing pending means no job read at all, and no filter over an empty id list.
    if (mail_ids.empty()) return std::vector<DueAiJob>{};

    auto jobs = read_jobs(request, mail_ids);
    if (!jobs) return refuse(std::move(jobs.error()));

    std::vector<std::string> without_job;
    for (const auto& id : mail_ids)
        if (first_job_of(*jobs, id) == nullptr) without_job.push_back(id);
    if (!without_job.empty()) {
        // Asked only when some mail lacks a job, which spares the call in other rounds. Switching
        // the inbox off stops new jobs only; mails that already have one are still screened.
        auto enabled = smart_inbox_enabled(request);
        if (!enabled) return refuse(std::move(enabled.error()));
        if (!*enabled) {
            // Both extra filters are needed: the mail must still be pending and must never have
            // been processed by the AI. A mail processed before is therefore not marked ignored
            // here.
            GatewayQuery ignore;
            ignore.query_in_strings("id", without_job)
                .query_filter("processing_status", "eq", "pending")
                .query_filter("ai_processed_at", "is", "null");
            auto marked = update_or_reply(request, "email_messages", ignore,
                                          nlohmann::json{{"processing_status", "ignored"}});
            if (!marked) return refuse(std::move(marked.error()));
        } else {
            if (auto queued = queue_ai_jobs(request, without_job); !queued)
                return refuse(std::move(queued.error()));
            // The jobs are read again because the new rows' ids are needed for claiming, and
            // another client may have queued some of them first.
            jobs = read_jobs(request, mail_ids);
            if (!jobs) return refuse(std::move(jobs.error()));
        }
    }

    // Selected from the rows as read before mending. Completed and failed jobs are skipped there,
    // so a job that mending resets cannot appear in both lists.
    std::vector<DueAiJob> due = select_due_jobs(mail_ids, *jobs, now());
    auto mended = mend_ended_jobs(request, mail_ids, *jobs);
    if (!mended) return refuse(std::move(mended.error()));
    if (!mended->empty()) {
        // Keep mail order: the reset jobs take their mails' places among the due ones.
        std::vector<DueAiJob> merged;
        // With mails A, B, C, due jobs for A and C and a reset job for B, the merged list is A, B,
        // C. Appending B instead could push it out of the batch behind older mails.
        for (const auto& id : mail_ids) {
            for (auto* list : {&due, &*mended})
                for (auto& job : *list)
                    if (job.email_message_id == id) merged.push_back(std::move(job));
        }
        due = std::move(merged);
    }
    return due;
}

// Shared by reference among the workers and owned by run_screening_round, which joins them before
// it goes away. The batch is filled before the first worker starts and keeps its size; the rest is
// atomic or, for `crash`, written under its lock.
struct RoundState {
    std::vector<DueAiJob> batch;
    std::atomic<std::size_t> next{0};
    // Stops workers from taking another job; a job already running is carried through to its end.
    std::atomic<bool> paused{false};
    // Counts jobs screened and recorded as completed, not lost claims or recorded failures.
    std::atomic<std::size_t> screened{0};
    std::mutex crash_lock;
    std::exception_ptr crash;
};

void run_screening_worker(RoundState& round, const ScreeningContext& context,
                          const AppState& state, const ScreeningClock& now) {
    try {
        while (!round.paused.load()) {
            // The atomic step gives each index to one worker. With three jobs and two workers the
            // indexes drawn are 0 to 4, and 3 and 4 end the two loops.
            const std::size_t index = round.next.fetch_add(1);
            if (index >= round.batch.size()) return;
            auto outcome = run_ai_job(context, state, round.batch[index], now);
            if (outcome) {
                // False means the claim was lost or a failure was recorded on the job; either way
                // the worker goes on to the next job.
                if (*outcome) round.screened.fetch_add(1);
            } else if (!round.paused.exchange(true)) {
                // The exchange returns the old flag, so when several workers fail together only
                // the first to pause the round writes the line.
                log_line(fmt::format("[AI] 初筛暂停到下一轮：{}", outcome.error().message));
            }
        }
    } catch (...) {
        // The thread's edge: the round's thread rethrows it, so the processing round logs it as
        // the screening's crash. No other job is taken meanwhile.
        round.paused.store(true);
        std::lock_guard hold(round.crash_lock);
        // The first exception is kept; later ones are dropped, since the round can rethrow just
        // one.
        if (!round.crash) round.crash = std::current_exception();
    }
}

}  // namespace

std::vector<DueAiJob> select_due_jobs(const std::vector<std::string>& mail_ids,
                                      const std::vector<nlohmann::json>& job_rows, SysTime now) {
    // A claim that started exactly at this limit still counts as live; only an older one may be
    // taken over.
    const SysTime stale_limit = now - kScreeningStaleClaim;
    // A job becoming available exactly at this limit is still taken, so one due in a moment need
    // not wait for another round.
    const SysTime due_limit = now + kScreeningLookAhead;
    std::vector<DueAiJob> due;
    for (const auto& mail_id : mail_ids) {
        const nlohmann::json* row = first_job_of(job_rows, mail_id);
        if (row == nullptr) continue;
        const nlohmann::json& status = json_member(*row, "status");
        DueAiJob job{mail_id, ai_job_id(*row).value_or(0), int64_member(*row, "attempts"), false,
                     std::nullopt};
        if (status == "processing") {
            const auto started = time_member(*row, "started_at");
            // A live claim belongs to whoever is screening the mail now. Without a readable start
            // time the claim counts as stale.
            if (started && *started >= stale_limit) continue;
            job.was_processing = true;
            // Kept as the exact text, even if it is no readable time, because the claim may have
            // to match it literally.
            if (json_member(*row, "started_at").is_string())
                job.seen_started_at = (*row)["started_at"].get<std::string>();
        } else if (status == "pending") {
            const auto available = time_member(*row, "available_at");
            if (available && *available > due_limit) continue;
        } else {
            continue;
        }
        due.push_back(std::move(job));
    }
    return due;
}

std::string screening_error_text(const ApiError& error) {
    return first_chars(error.message, kScreeningErrorChars);
}

// Returns true for a completed job, false for a lost claim or a failure recorded for later, and an
// error when the round should pause. The order is claim, screen, record.
ApiResult<bool> run_ai_job(const ScreeningContext& context, const AppState& state,
                           const DueAiJob& job, const ScreeningClock& now) {
    const RequestContext& request = *context.request;
    const std::string job_id = std::to_string(job.job_id);
    // One instant serves both as the new started_at and as the base for judging the old claim
    // stale.
    const SysTime claimed_at = now();
    const std::string claimed_text = format_rfc3339_millis(claimed_at);

    GatewayQuery claim;
    claim.query_filter("id", "eq", job_id);
    if (!job.was_processing) {
        // If another client claimed the job since it was listed, its status is no longer pending
        // and the update matches no row.
        claim.query_filter("status", "eq", "pending");
    } else {
        claim.query_filter("status", "eq", "processing");
        // Each branch makes sure the old claim is still the one that was seen or is still stale. A
        // missing start must still be missing, a readable one must still lie before the stale
        // limit, and an unreadable one must equal the text seen. A client that renewed the claim
        // meanwhile has a recent started_at and keeps the job.
        if (!job.seen_started_at)
            claim.query_filter("started_at", "is", "null");
        else if (parse_rfc3339(*job.seen_started_at))
            claim.query_filter_owned("started_at", "lt",
                                     format_rfc3339_millis(claimed_at - kScreeningStaleClaim));
        else
            claim.query_filter("started_at", "eq", *job.seen_started_at);
    }
    // The attempt is counted at the claim, not at the end, so a client that stops midway has still
    // used one.
    auto claimed = update_or_reply(request, "email_ai_jobs", claim,
                                   nlohmann::json{{"status", "processing"},
                                                  {"attempts", job.attempts + 1},
                                                  {"started_at", claimed_text},
                                                  {"last_error", nullptr},
                                                  {"updated_at", claimed_text}});
    if (!claimed) return refuse(std::move(claimed.error()));
    // No row came back, so the claim was lost and the mail must not be screened here.
    if (claimed->empty()) return false;

    auto screened = screen_one_mail(context, state, job.email_message_id, claimed_text, now);
    // Read again after the screening, which may take long, so that the retry delay runs from the
    // end and not from the claim.
    const SysTime ended_at = now();
    const std::string ended_text = format_rfc3339_millis(ended_at);
    GatewayQuery this_job;
    this_job.query_filter("id", "eq", job_id);

    if (screened) {
        auto done = update_or_reply(request, "email_ai_jobs", this_job,
                                    nlohmann::json{{"status", "completed"},
                                                   {"completed_at", ended_text},
                                                   {"last_error", nullptr},
                                                   {"updated_at", ended_text}});
        // The job then stays in processing and can be claimed again once it has gone stale.
        if (!done) return refuse(std::move(done.error()));
        return true;
    }

    const ApiError& error = screened.error();
    // A rate limit says nothing about this mail, so the attempt is given back: 2 attempts became 3
    // at the claim and return to 2. available_at is left alone, and the returned error pauses the
    // other workers.
    if (error.code == "AI_RATE_LIMITED") {
        auto released = update_or_reply(request, "email_ai_jobs", this_job,
                                        nlohmann::json{{"status", "pending"},
                                                       {"attempts", job.attempts},
                                                       {"last_error", nullptr},
                                                       {"updated_at", ended_text}});
        if (!released) return refuse(std::move(released.error()));
        return refuse(error);
    }

    // The same number the claim wrote: a job listed with 0 attempts is now on its first.
    const std::int64_t attempt = job.attempts + 1;
    const std::string text = screening_error_text(error);
    // The two named codes end the job at the first failure. Other errors are retried until the
    // attempt number reaches kScreeningAttempts, and that attempt is the last.
    const bool permanent = error.code == "AI_FORBIDDEN" || error.code == "mailbox_gone" ||
                           attempt >= kScreeningAttempts;
    log_line(fmt::format("[AI] 初筛 {} 失败（第 {} 次）：{}", job.email_message_id, attempt, text));
    // The job is written before the mail. If the mail's update below fails after a final failure,
    // the next rounds find a failed job with a pending mail, and mend_ended_jobs copies last_error
    // over. The new available_at matters only to a job going back to pending.
    auto recorded = update_or_reply(
        request, "email_ai_jobs", this_job,
        nlohmann::json{{"status", permanent ? "failed" : "pending"},
                       {"available_at", format_rfc3339_millis(ended_at + kScreeningRetryDelay)},
                       {"last_error", text},
                       {"updated_at", ended_text}});
    if (!recorded) return refuse(std::move(recorded.error()));
    GatewayQuery mail;
    mail.query_filter("id", "eq", job.email_message_id);
    auto marked = update_or_reply(request, "email_messages", mail,
                                  nlohmann::json{{"processing_status", permanent ? "failed" : "pending"},
                                                 {"ai_error", text}});
    if (!marked) return refuse(std::move(marked.error()));
    // The failure is on record and concerns this mail, so the other jobs carry on.
    return false;
}

bool run_screening_round(const AppState& state, const std::vector<std::string>& mailbox_ids,
                         const ScreeningClock& now) {
    // The gateway is also dereferenced further down for the context load, so this check must stay
    // ahead of it.
    if (!state.access.gateway || mailbox_ids.empty() || !desktop_screening_on(state)) return false;
    // Reports false, as for an idle round, so an error does not make the caller start again at
    // once.
    auto failed = [](const ApiError& error) {
        log_line(fmt::format("[AI] 初筛这一轮没跑成：{}", error.message));
        return false;
    };
    auto request = gateway_request_context(state);
    if (!request) return failed(request.error());
    auto due = collect_due_jobs(*request, mailbox_ids, now);
    if (!due) return failed(due.error());
    if (due->empty()) return false;
    // Loaded after the empty check, so a round with nothing due does not fetch it.
    auto context = load_screening_context(state.access.gateway.get(), *request);
    if (!context) return failed(context.error());

    RoundState round;
    // Remembered before the cut, because the backlog test needs to know how many were due in
    // total.
    const std::size_t due_count = due->size();
    // The list is in mail order, newest first, so the cut drops the oldest. Those jobs were not
    // claimed and stay due for a later round.
    due->resize(std::min(due_count, kScreeningBatch));
    round.batch = std::move(*due);
    const std::size_t threads = std::min(round.batch.size(), kScreeningThreads);
    std::vector<std::thread> workers;
    for (std::size_t i = 0; i < threads; ++i) {
        auto started = spawn_named_thread(fmt::format("ai-screening-{}", i + 1), [&] {
            run_screening_worker(round, *context, state, now);
        });
        // A thread that could not start is simply missing: the others draw its share from the
        // common index.
        if (started) workers.push_back(std::move(*started));
    }
    // Without a thread of its own the batch still runs, on the round's thread.
    if (workers.empty()) run_screening_worker(round, *context, state, now);
    // The workers hold references to `round`, `context` and `now`, so none may still run when this
    // function leaves.
    for (auto& worker : workers) worker.join();
    // Only after the joins: leaving by exception with a joinable thread would terminate the
    // process. The joins also allow reading `crash` without its lock.
    if (round.crash) std::rethrow_exception(round.crash);

    const std::size_t screened = round.screened.load();
    // All three are needed. A paused round would probably meet the same failure again, and one
    // that completed nothing could repeat without end. With one job more than the batch, one
    // success and no pause, the answer is true.
    const bool backlog = due_count > kScreeningBatch && !round.paused.load() && screened > 0;
    if (screened > 0)
        log_line(fmt::format("[AI] 初筛完成 {} 封{}", screened,
                             backlog ? "，还有积压，马上接着跑" : ""));
    return backlog;
}

}  // namespace corvane
